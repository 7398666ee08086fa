/*
 * Moves bytes between a device image in memory and files. The setting-file functions turn a kind
 * into its address range and hand it to the part functions, which check the range and leave the
 * disk work to LoadFileBytes and SaveFileBytes. Both loaders check the size of what was read
 * before copying it, so a failed load never gives a partly filled image.
 */
#include "ImageParts.h"

#include "FileIO.h"

#include <QFileInfo>
#include <algorithm>

namespace {

bool InImage(int address, int count)
{
    // The sum is made in long long because an int sum could overflow for a large address. A count
    // of 0 is accepted, even at address kImageSize.
    return address >= 0 && count >= 0 && static_cast<long long>(address) + count <= kImageSize;
}

} // namespace

bool LoadImagePart(DeviceImage &image, const QString &fileName, int address, int count, QString *why)
{
    // Refused before the file is opened, with `why` left as the caller set it.
    if (!InImage(address, count))
        return false;
    // Read into a buffer first so that a file of a wrong size leaves the
    // image alone; one byte more than needed tells a longer file, most
    // likely one meant for another range.
    const std::optional<QByteArray> bytes = LoadFileBytes(fileName, qint64(count) + 1, why);
    if (!bytes)
        return false;
    if (bytes->size() != count) {
        if (why)
            *why =
                (bytes->size() < count ? QStringLiteral("Файл короче %1 байт") : QStringLiteral("Файл длиннее %1 байт"))
                    .arg(count);
        return false;
    }
    // The size equals count and the range was checked above, so the copy stays inside the image.
    std::copy(bytes->begin(), bytes->end(), image.begin() + address);
    return true;
}

bool SaveImagePart(const DeviceImage &image, const QString &fileName, int address, int count, QString *why)
{
    if (!InImage(address, count))
        return false;
    return SaveFileBytes(fileName, QByteArray(reinterpret_cast<const char *>(image.data() + address), count), why);
}

bool ExtensionMatches(const QString &fileName, const QString &ext)
{
    return QFileInfo(fileName).suffix().compare(ext, Qt::CaseInsensitive) == 0;
}

std::optional<DeviceImage> LoadImageFile(const QString &fileName, QString *why)
{
    // Reading stops at kImageSize bytes, so the copy below cannot overrun the image; the rest of a
    // longer file is ignored.
    const std::optional<QByteArray> data = LoadFileBytes(fileName, kImageSize, why);
    if (!data)
        return std::nullopt;
    if (data->size() < kLowBankSize) {
        if (why)
            *why = QStringLiteral("Файл короче %1 байт").arg(kLowBankSize);
        return std::nullopt;
    }
    DeviceImage image;
    image.fill(0xFF);
    std::copy(data->cbegin(), data->cend(), reinterpret_cast<char *>(image.data()));
    return image;
}

bool SaveImageFile(const DeviceImage &image, const QString &fileName, QString *why)
{
    return SaveFileBytes(fileName, QByteArray(reinterpret_cast<const char *>(image.data()), kImageSize), why);
}

// The result points at one of the header's constants: the caller must not delete it.
const SettingFileKind *SettingFileOf(const QString &fileName)
{
    for (const SettingFileKind *kind : {&kTemplateFile, &kIndicatorFile})
        if (ExtensionMatches(fileName, kind->suffix))
            return kind;
    return nullptr;
}

QString WrongSettingExtension(const QString &fileName, const SettingFileKind &kind)
{
    return ExtensionMatches(fileName, kind.suffix) ? QString()
                                                   : QStringLiteral("Расширение имени файла не .%1").arg(kind.suffix);
}

// The extension is not looked at here; the file's size must equal the kind's range exactly.
bool LoadSettingFile(DeviceImage &image, const QString &fileName, const SettingFileKind &kind, QString *why)
{
    return LoadImagePart(image, fileName, kind.range.first, kind.range.count(), why);
}

bool SaveSettingFile(const DeviceImage &image, const QString &fileName, const SettingFileKind &kind, QString *why)
{
    return SaveImagePart(image, fileName, kind.range.first, kind.range.count(), why);
}
