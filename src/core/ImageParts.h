#pragma once
// The program's image files: full snapshots and setting files, slices of the
// device image, byte for byte, no header. One rule each for the windows, the
// command-line tool and the simulator.
#include "Capabilities.h"
#include "DeviceImage.h"
#include "MemoryMap.h"

#include <QString>

// Fills image[address .. address + count - 1] from the start of the file.
// False (image untouched) for a range outside the image, a missing or
// unreadable file, or a file of any size but count: the one size rule for the
// windows and the command-line tool. `why` (when given) says what went wrong.
bool LoadImagePart(DeviceImage &image, const QString &fileName, int address, int count, QString *why = nullptr);
// Writes image[address .. address + count - 1] as the whole file. False for a
// range outside the image or any write failure; an existing file is then
// left as it was.
bool SaveImagePart(const DeviceImage &image, const QString &fileName, int address, int count, QString *why = nullptr);
// Whether the file name's extension (after the last dot) equals ext, letter
// case ignored; ext is given without the dot.
bool ExtensionMatches(const QString &fileName, const QString &ext);

// A full image file: at most the whole image from the start of the file; a
// shorter one (at least the low bank) leaves the rest 0xFF. Nothing, with the
// reason in `why`, for anything else.
std::optional<DeviceImage> LoadImageFile(const QString &fileName, QString *why = nullptr);
// The whole image as the file.
bool SaveImageFile(const DeviceImage &image, const QString &fileName, QString *why = nullptr);

// A kind of setting file: the slice of the image it holds, its extension and
// the file dialog's filter for it, and the model whose windows use it.
struct SettingFileKind {
    MemRange range;
    QString suffix; // without the dot
    QString filter;
    Model model;
};
inline const SettingFileKind kTemplateFile{kTemplateRange, QStringLiteral("prn"),
                                           QStringLiteral("файлы для печати (*.prn)"), Model::Milk};
inline const SettingFileKind kIndicatorFile{kIndicatorRange, QStringLiteral("ind"),
                                            QStringLiteral("файлы внешней индикации (*.ind)"), Model::Milk};
// The kind a file's name says by its extension; nothing for another.
const SettingFileKind *SettingFileOf(const QString &fileName);
// Why a setting file's name is refused for `kind`; empty when its extension fits.
QString WrongSettingExtension(const QString &fileName, const SettingFileKind &kind);
// The kind's slice of the file into the image, and out of it.
bool LoadSettingFile(DeviceImage &image, const QString &fileName, const SettingFileKind &kind, QString *why = nullptr);
bool SaveSettingFile(const DeviceImage &image, const QString &fileName, const SettingFileKind &kind,
                     QString *why = nullptr);
