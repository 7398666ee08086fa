#include "ImageParts.h"

#include "FileIO.h"

#include <QFileInfo>
#include <algorithm>

namespace {

bool InImage(int address, int count)
{
    return address >= 0 && count >= 0 && static_cast<long long>(address) + count <= kImageSize;
}

} // namespace

bool LoadImagePart(DeviceImage &image, const QString &fileName, int address, int count, QString *why)
{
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
            *why = (bytes->size() < count ? QStringLiteral("Файл короче %1 байт")
                                          : QStringLiteral("Файл длиннее %1 байт"))
                       .arg(count);
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), image.begin() + address);
    return true;
}

bool SaveImagePart(const DeviceImage &image, const QString &fileName, int address, int count, QString *why)
{
    if (!InImage(address, count))
        return false;
    return SaveFileBytes(fileName, QByteArray(reinterpret_cast<const char *>(image.data() + address), count),
                         why);
}

bool ExtensionMatches(const QString &fileName, const QString &ext)
{
    return QFileInfo(fileName).suffix().compare(ext, Qt::CaseInsensitive) == 0;
}
