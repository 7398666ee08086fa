#include "ImageParts.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

bool InImage(int address, int count)
{
    return address >= 0 && count >= 0 && static_cast<long long>(address) + count <= kImageSize;
}

} // namespace

bool LoadImagePart(DeviceImage &image, const QString &fileName, int address, int count)
{
    if (!InImage(address, count))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read into a buffer first so that a short file leaves the image alone.
    const QByteArray bytes = file.read(count);
    if (bytes.size() != count || file.error() != QFileDevice::NoError)
        return false;
    std::copy(bytes.begin(), bytes.end(), image.begin() + address);
    return true;
}

bool SaveImagePart(const DeviceImage &image, const QString &fileName, int address, int count)
{
    if (!InImage(address, count))
        return false;
    QSaveFile file(fileName);
    // Unbuffered: a short write (full disk) then shows in write()'s count;
    // a buffered flush at commit() can drop it unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(reinterpret_cast<const char *>(image.data() + address), count) != count) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ExtensionMatches(const QString &fileName, const QString &ext)
{
    return QFileInfo(fileName).suffix().compare(ext, Qt::CaseInsensitive) == 0;
}
