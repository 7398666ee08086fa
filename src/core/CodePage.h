#pragma once
// Code pages 866 (print template) and 1251 (firmware code, text export).
