// Full image files and setting-file slices of any length and content, with
// any address and count: a failed load leaves the image as it was, a
// successful one holds the file's bytes.
//
// Input: mode (bits 0-1 how address and count are chosen, bits 2-3 what the
// name points at: the file, a missing file or a folder; bit 4 stretches the
// file to a given length), address (4 bytes), count (4), length (2), then
// the file's bytes.
#include "FuzzCommon.h"

#include "EEP.h"
#include "ImageParts.h"

#include <QDir>
#include <QTemporaryDir>

#include <climits>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
};

// The file lives in memory; the loaders open it by name like any other.
class MemFile {
public:
    explicit MemFile(const QByteArray &bytes) : m_fd(memfd_create("varnex-fuzz", 0))
    {
        FUZZ_CHECK(m_fd >= 0);
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(bytes.size())) {
            const ssize_t n = write(m_fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size()) - done);
            FUZZ_CHECK(n > 0);
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemFile() { close(m_fd); }
    QString name() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd;
};

const QString &FolderName()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void Pattern(DeviceImage &image, std::uint8_t seed)
{
    for (int a = 0; a < kImageSize; ++a)
        image[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a * 131 + seed);
}

void CheckPart(const QString &name, const QByteArray &file, bool exists, int address, int count, std::uint8_t seed)
{
    auto image = fuzz::NewImage();
    Pattern(*image, seed);
    const DeviceImage before = *image;
    const bool ok = LoadImagePart(*image, name, address, count);
    const bool inImage = address >= 0 && count >= 0 && static_cast<long long>(address) + count <= kImageSize;
    FUZZ_CHECK(ok == (exists && inImage && file.size() == count), "address %d count %d file %d: %d", address, count,
               static_cast<int>(file.size()), ok);
    if (!ok) {
        FUZZ_CHECK(*image == before, "a failed load changed the image");
        return;
    }
    for (int a = 0; a < kImageSize; ++a) {
        const bool inSlice = a >= address && a < address + count;
        const std::uint8_t want =
            inSlice ? static_cast<std::uint8_t>(file[a - address]) : before[static_cast<std::size_t>(a)];
        FUZZ_CHECK((*image)[static_cast<std::size_t>(a)] == want, "address %d", a);
    }
}

void CheckFull(const QString &name, const QByteArray &file, bool exists, std::uint8_t seed)
{
    static TEEP *link = new TEEP; // kept for the whole run, like the window's
    Pattern(link->Image, seed);
    const DeviceImage before = link->Image;
    const bool ok = link->LoadImage(name);
    FUZZ_CHECK(ok == (exists && file.size() >= kLowBankSize), "file %d: %d", static_cast<int>(file.size()), ok);
    if (!ok) {
        FUZZ_CHECK(link->Image == before, "a failed load changed the image");
        return;
    }
    // The file from address 0, erased memory past a short file.
    for (int a = 0; a < kImageSize; ++a) {
        const std::uint8_t want = a < file.size() ? static_cast<std::uint8_t>(file[a]) : 0xFF;
        FUZZ_CHECK(link->Image[static_cast<std::size_t>(a)] == want, "address %d", a);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in{data, size};
    const std::uint8_t mode = in.byte();
    const std::uint32_t a = in.u32();
    const std::uint32_t c = in.u32();
    const int length = in.byte() | (in.byte() << 8);
    QByteArray file(reinterpret_cast<const char *>(data + in.pos), static_cast<int>(size - in.pos));
    if ((mode & 0x10) && !file.isEmpty()) {
        // Big files from small inputs: the bytes repeated to 0..65535 bytes.
        QByteArray stretched;
        while (stretched.size() < length)
            stretched += file;
        file = stretched.left(length);
    }

    int address = 0;
    int count = 0;
    switch (mode & 3) {
    case 0:
        address = static_cast<int>(a % kImageSize);
        count = static_cast<int>(c % 2100);
        break;
    case 1: // the end of the image
        address = kImageSize - static_cast<int>(a % 64);
        count = static_cast<int>(c % 128);
        break;
    case 2:
        address = static_cast<int>(a);
        count = static_cast<int>(c);
        break;
    default: { // the ranges the windows use
        static const MemRange ranges[] = {kTemplateRange, kIndicatorRange, kWholeImage, kFirmwareRange};
        address = ranges[a % 4].first;
        count = ranges[a % 4].count();
        break;
    }
    }

    const MemFile mem(file);
    QString name = mem.name();
    bool exists = true;
    switch ((mode >> 2) & 3) {
    case 1:
        name = FolderName() + QStringLiteral("/missing.bin");
        exists = false;
        break;
    case 2:
        name = FolderName();
        exists = false;
        break;
    default:
        break;
    }
    const auto seed = static_cast<std::uint8_t>(a ^ c);
    CheckPart(name, file, exists, address, count, seed);
    CheckFull(name, file, exists, seed);
    return 0;
}
