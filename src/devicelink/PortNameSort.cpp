/*
 * Orders and deduplicates port names under one case-insensitive comparison, so that what counts as
 * equal when dropping duplicates is also what counts as equal when sorting.
 */
#include "PortNameSort.h"

#include <algorithm>

namespace {

// Lower case, as Qt's case-insensitive comparison folds: '_' sorts before
// the letters, not after them.
char16_t Fold(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

int CompareNoCase(const std::u16string &a, const std::u16string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]);
        const char16_t y = Fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With a common prefix the shorter name comes first: COM1 before COM10.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::vector<std::u16string> SortPortNameList(const std::vector<std::u16string> &names)
{
    std::vector<std::u16string> sorted;
    for (const std::u16string &name : names) {
        if (name.empty())
            continue;
        // Checked against the names kept so far, so the first spelling survives. Without equal
        // names left, the unstable sort below still gives one definite order.
        const bool present = std::any_of(sorted.begin(), sorted.end(),
                                         [&](const std::u16string &s) { return CompareNoCase(s, name) == 0; });
        if (!present)
            sorted.push_back(name);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const std::u16string &a, const std::u16string &b) { return CompareNoCase(a, b) < 0; });
    return sorted;
}
