#pragma once
// Windows only, without Qt: the serial port names the system registers under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM. The value names there
// are device paths such as \Device\Serial0; the port names are the values'
// text. The key is opened for reading only and never created.
#include <string>
#include <vector>

// In the registry's order, unsorted; empty when the key cannot be opened.
std::vector<std::u16string> SerialCommPortNames();
