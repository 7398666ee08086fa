// Prints the port list as the program builds it on Windows: the registry's
// serial port names, sorted and de-duplicated, joined by commas. Cross-built
// with mingw-w64 and run under Wine by `scripts/varnex.sh windows-check`.
#include "PortNameSort.h"
#include "SerialCommRegistry.h"

#include <cstdio>

int main()
{
    std::string line;
    for (const std::u16string &name : SortPortNameList(SerialCommPortNames())) {
        if (!line.empty())
            line += ',';
        for (const char16_t c : name)
            line += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
