#pragma once
// Setting files: slices of the device image, byte for byte, no header.
#include "DeviceImage.h"

#include <QString>

// Fills image[address .. address + count - 1] from the start of the file.
// False (image untouched) for a range outside the image, a missing or
// unreadable file, or a file of any size but count: the one size rule for the
// windows and the command-line tool. `why` (when given) says what went wrong.
bool LoadImagePart(DeviceImage &image, const QString &fileName, int address, int count,
                   QString *why = nullptr);
// Writes image[address .. address + count - 1] as the whole file. False for a
// range outside the image or any write failure; an existing file is then
// left as it was.
bool SaveImagePart(const DeviceImage &image, const QString &fileName, int address, int count,
                   QString *why = nullptr);
// Whether the file name's extension (after the last dot) equals ext, letter
// case ignored; ext is given without the dot.
bool ExtensionMatches(const QString &fileName, const QString &ext);
