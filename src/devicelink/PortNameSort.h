#pragma once
// The order of the port list, without Qt, so that the Windows registry
// reader and this rule can be cross-built and run on their own.
#include <string>
#include <vector>

// Sorted as text with case ignored (so COM10 before COM2); a name equal to
// an earlier one, case ignored, is dropped, as are empty names. Case is
// folded for ASCII letters only: port names are ASCII.
std::vector<std::u16string> SortPortNameList(const std::vector<std::u16string> &names);
