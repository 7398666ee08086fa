// Writes the seed corpus of every fuzz target from the simulator's default
// memories and a few hand-made answers: fuzz_seedgen <corpus folder>.
#include "Indicator.h"
#include "PrintTemplate.h"
#include "Protocol.h"
#include "RecordArea.h"
#include "SimAnalyzer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

// Set once by main before the first Seed call, which builds every output path from it.
QString g_root;

// Creates the target's folder if needed and writes one file there. WriteOnly truncates, so a
// second run refreshes the corpus, and a name used twice for one target keeps only the later
// bytes. A failed open or short write ends the program with code 1, leaving the seeds already
// written.
void Seed(const char *target, const char *name, const QByteArray &bytes)
{
    const QString dir = g_root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
        std::exit(1);
    }
}

// Copies the bytes out, so the result does not depend on the image afterwards. Nothing is checked
// here: address and count must stay inside the image.
QByteArray Slice(const DeviceImage &image, int address, int count)
{
    return QByteArray(reinterpret_cast<const char *>(image.data() + address), count);
}

// Low byte first, whatever the host's order: Le(0x1234, 2) gives 34 12. Higher bytes that do not
// fit are dropped, and bytes may be at most 4, the width of v.
QByteArray Le(std::uint32_t v, int bytes)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}

// Area bytes from the header to the end of the last slot.
QByteArray RecordArea(const DeviceImage &image, int address, const FieldTable &table)
{
    // The address must hold a header that the given field table can read, since h is used at once.
    const auto h = ReadRecordHeader(image, address, table);
    // One past the last slot. firstSlot is an image address, not an offset from the header, so the
    // header's address is subtracted for the length.
    const int end = h->firstSlot + h->slotSize * h->slotCount;
    return Slice(image, address, end - address);
}

// device, address, value, head selector, double, device float word, answer.
QByteArray WireInput(std::uint16_t device, std::uint16_t address, std::uint8_t value, std::uint8_t selector,
                     double number, std::uint32_t word, const QByteArray &answer)
{
    // With bit 7 of the selector clear this is the order in which fuzz_wire reads its input: 2 + 2
    // + 1 + 1 + 8 + 4 = 18 bytes, then the answer. A change here must be matched there.
    QByteArray b = Le(device, 2) + Le(address, 2);
    b.append(static_cast<char>(value));
    b.append(static_cast<char>(selector));
    char d[8];
    // Raw bytes in host order, because the target also restores the double with memcpy.
    std::memcpy(d, &number, 8);
    b.append(d, 8);
    return b + Le(word, 4) + answer;
}

} // namespace

// Returns 2 when the argument count is wrong, before anything is written; Seed exits with 1 on a
// file error.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seedgen <corpus folder>\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    const DeviceImage milk = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    const DeviceImage beverage = SimAnalyzer::defaultImage(SimAnalyzer::Model::Beverage);

    // Wire: proper answers for device 0x1234, as the analyzer gives them.
    const std::uint16_t dev = 0x1234;
    // Four device bytes and the command. Answers echo only the first four, hence head.left(4)
    // below.
    const QByteArray head = wire::requestHead(dev, wire::CmdVersion);
    Seed("fuzz_wire", "version",
         WireInput(dev, kLowBankSize - 1, 0xA5, wire::CmdVersion, 1028.75, 0x0A5A0000u, char(0x41) + head.left(4)));
    // Sixteen bytes with the 0x80 mark, then the echo at offset 16. CheckAnswers requires both,
    // and at least 20 bytes, of any answer that decodes to a nonzero time.
    const QByteArray clock = QByteArray::fromHex("89808580818287808680818085818080") + head.left(4);
    // kLowBankSize is the first address served by the high-bank commands, and the seed before uses
    // the last low one. -0.005 lies at the edge of rounding to "-0.00", a text CheckFloatText
    // rejects.
    Seed("fuzz_wire", "clock", WireInput(dev, kLowBankSize, 0x5A, wire::CmdReadClock, -0.005, 0x01600000u, clock));
    Seed("fuzz_wire", "cell",
         WireInput(dev, kWholeImage.last, 0xA5, 0x80 | 5, 999999999.5, 0x7F400000u, QByteArray::fromHex("858a")));
    Seed("fuzz_wire", "raw_head", WireInput(0, 0, 0, 0x80 | 4, 1e300, 0x80C00001u, QByteArray::fromHex("0090a0a0a0")));

    // Record areas: flags, placement parameter, bytes at the header.
    const auto records = [](std::uint8_t flags, std::uint16_t param, const QByteArray &area) {
        return QByteArray(1, static_cast<char>(flags)) + Le(param, 2) + area;
    };
    const QByteArray log = RecordArea(milk, kMilkLogAddress, MilkLogFields());
    const QByteArray notepad = RecordArea(beverage, kUsrPadAddress, BeverageFields());
    const QByteArray measurements = RecordArea(beverage, kPadAddress, BeverageFields());
    Seed("fuzz_records", "milk_log", records(0x04, 0, log));
    Seed("fuzz_records", "milk_log_comma_repeat", records(0x10, 0, log));
    Seed("fuzz_records", "milk_log_at_end", records(0x05, 200, log));
    Seed("fuzz_records", "notepad", records(0x04, 0, notepad));
    Seed("fuzz_records", "measurements", records(0x24, 0, measurements));
    Seed("fuzz_records", "measurements_at_end", records(0x29, 700, measurements));
    Seed("fuzz_records", "outside", records(0x03, 1, log.left(16)));

    // Archive rows: flags (area), id, letters and data lengths, seed sizes, seeds.
    const auto row = [](std::uint8_t flags, std::uint8_t id, const QByteArray &letters, const QByteArray &data,
                        int lettersSize = -1, int dataSize = -1) {
        // The declared lengths are two bytes each and independent of the seed sizes, which get one
        // byte each, so a seed must stay below 256 bytes. A size of -1 declares the seed's real
        // length.
        return QByteArray(1, static_cast<char>(flags)) + static_cast<char>(id)
               + Le(std::uint32_t(lettersSize < 0 ? letters.size() : lettersSize), 2)
               + Le(std::uint32_t(dataSize < 0 ? data.size() : dataSize), 2) + static_cast<char>(letters.size())
               + static_cast<char>(data.size()) + letters + data;
    };
    // A stored row as a pull keeps it: the header's letters and one slot.
    const auto stored = [&row](std::uint8_t flags, std::uint8_t id, const DeviceImage &image, int address,
                               const FieldTable &table, int slot) {
        const auto h = ReadRecordHeader(image, address, table);
        // Slots count from 0 and must stay below slotCount; slot 1 starts one slotSize after
        // firstSlot.
        return row(flags, id, h->letters, Slice(image, h->firstSlot + slot * h->slotSize, h->slotSize));
    };
    Seed("fuzz_archive_rows", "milk_log",
         stored(0x00, 1, milk, kMilkLogAddress, MilkLogFields(), 0)
             + stored(0x00, 2, milk, kMilkLogAddress, MilkLogFields(), 1));
    Seed("fuzz_archive_rows", "beverage",
         stored(0x02, 3, beverage, kUsrPadAddress, BeverageFields(), 0)
             + stored(0x04, 4, beverage, kPadAddress, BeverageFields(), 0));
    // Declares far more bytes than it carries: the first row is 00 05, 40 9c (40000), 02 00, 01
    // 01, then "W" and 0x11.
    Seed("fuzz_archive_rows", "past_the_image",
         row(0x00, 5, "W", "\x11", 40000, 2) + row(0x00, 6, "BW", "\x11", 2, 34814));

    // Print template: flags, then the area from 192.
    const QByteArray area = Slice(milk, kTemplateFirst, kTemplateSize);
    // Flag value 2 selects Fill::PadZero in the target, and 1 in the next seed selects
    // Fill::PadFF.
    Seed("fuzz_template_decode", "default", char(0x02) + area);
    Seed("fuzz_template_decode", "erased", char(0x01) + area.left(kTemplateBody - kTemplateFirst));
    // Keeps only the bytes ahead of the body, so the lines appended next start exactly at
    // kTemplateBody.
    QByteArray many = area.left(kTemplateBody - kTemplateFirst);
    // L0 to L49 is one line more than the 49 rows a view can show. fromHex is needed because a
    // plain C string would end at the 00 byte.
    for (int i = 0; i < 50; ++i)
        many += QByteArray("L") + QByteArray::number(i) + QByteArray::fromHex("00070d0a");
    Seed("fuzz_template_decode", "fifty_lines", char(0x02) + many);
    QByteArray unended = area.left(kTemplateBody - kTemplateFirst);
    // Fills the body through kTemplateLast, which is inclusive, hence the + 1. No control byte is
    // left in it to end a row.
    unended += QByteArray(kTemplateLast - kTemplateBody + 1, 'A');
    Seed("fuzz_template_decode", "no_stop_byte", char(0x02) + unended);

    // Template views are built by FuzzedDataProvider: any bytes make one.
    Seed("fuzz_template_encode", "template_bytes", area);
    // These bytes only steer the provider's picks; the letters do not reach the view as this text.
    Seed("fuzz_template_encode", "cyrillic",
         QString::fromUtf8("Протокол анализа: жир, белок, СОМО, плотность № 12 °C").toUtf8().repeated(3));
    // The provider takes integers from the end: 0x10 becomes the version, the odd 0x0f picks the
    // short range, and 0x0e gives copies = 1 + 14 % 15 = 15.
    Seed("fuzz_template_encode", "small", QByteArray::fromHex("03ff0102030405060708090a0b0c0d0e0f10"));

    Seed("fuzz_indicator", "default",
         QByteArray::fromHex("0003010203000102") + Slice(milk, kIndicatorFirst, kIndicatorRange.count()));
    Seed("fuzz_indicator", "near_end",
         QByteArray::fromHex("01ff05ff7f00ff0701") + Slice(milk, kIndicatorFirst - 10, 30));

    // Image files: mode, address, count, stretch length, file bytes.
    const auto files = [](std::uint8_t mode, std::uint32_t a, std::uint32_t c, std::uint16_t length,
                          const QByteArray &bytes) {
        // Eleven bytes of numbers, low byte first, precede the file's content.
        return QByteArray(1, static_cast<char>(mode)) + Le(a, 4) + Le(c, 4) + Le(length, 2) + bytes;
    };
    Seed("fuzz_image_files", "print_file", files(0x03, 0, 0, 0, area));
    Seed("fuzz_image_files", "indicator_file",
         files(0x03, 1, 0, 0, Slice(milk, kIndicatorFirst, kIndicatorRange.count())));
    // One byte short of the full template area stored by "print_file".
    Seed("fuzz_image_files", "short_print_file", files(0x03, 0, 0, 0, area.left(kTemplateSize - 1)));
    Seed("fuzz_image_files", "stretched_2047", files(0x13, 2, 0, 2047, Slice(beverage, 0, 512)));
    Seed("fuzz_image_files", "end_of_image", files(0x01, 10, 20, 0, Slice(beverage, kFirmwareFirst, 16)));
    Seed("fuzz_image_files", "missing", files(0x04, 0, 8, 0, QByteArray("x")));
    Seed("fuzz_image_files", "folder", files(0x08, 0, 8, 0, QByteArray("x")));
    Seed("fuzz_image_files", "full_beverage_image", files(0x02, 0, kImageSize, 0, Slice(beverage, 0, kImageSize)));
    return 0;
}
