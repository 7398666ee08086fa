/*
 * Reads the port names by enumerating the values of one registry key. Buffers are sized from the
 * key's reported maxima and enlarged if the key changes during the walk. A failure partway ends
 * the walk and returns the names gathered until then.
 */
#include "SerialCommRegistry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

} // namespace

std::vector<std::u16string> SerialCommPortNames()
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return names;
    // Closes the key on every return below; it is created only after the open has succeeded.
    const KeyCloser closer{key};

    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                         nullptr, nullptr)
        != ERROR_SUCCESS)
        return names;
    // Room for the terminating NUL, which the data may or may not hold.
    std::vector<wchar_t> name(maxName + 1);
    // The reported size is in bytes. Ten bytes give 5 + 2 = 7 elements, of which 12 bytes are
    // offered to the call; the spare element also covers an odd byte count.
    std::vector<wchar_t> data(maxData / sizeof(wchar_t) + 2);

    for (DWORD index = 0;;) {
        // Both lengths are inputs and outputs of the call, so they are set afresh on each pass.
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD dataLen = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        DWORD type = 0;
        const LONG rc = RegEnumValueW(key, index, name.data(), &nameLen, nullptr, &type,
                                      reinterpret_cast<LPBYTE>(data.data()), &dataLen);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_MORE_DATA) {
            // A value was added or grew since the sizes were taken.
            name.resize(name.size() * 2);
            data.resize(data.size() * 2);
            // Bounds the growth, so the retries cannot go on for ever.
            if (data.size() > 0x100000)
                break;
            // The index has not moved, so the same value is read again.
            continue;
        }
        if (rc != ERROR_SUCCESS)
            break;
        // Advanced before the type check, or a value that is not text would be read endlessly.
        ++index;
        if (type != REG_SZ)
            continue;
        // The text ends at its first NUL or with the data.
        size_t chars = 0;
        while (chars < dataLen / sizeof(wchar_t) && data[chars] != L'\0')
            ++chars;
        const auto *text = reinterpret_cast<const char16_t *>(data.data());
        names.emplace_back(text, text + chars);
    }
    return names;
}
