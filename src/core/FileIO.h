#pragma once
// Loading and saving the program's files.
