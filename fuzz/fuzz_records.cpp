// Record areas (milk log and beverage tables) over whole images of any
// content, with the header at the usual addresses, near the image end,
// anywhere, or outside the image.
//
// Input: flags (bits 0-1 where the header goes, bits 2-3 how the image is
// filled, bit 4 the decimal comma), a 16-bit placement parameter (low byte
// first), then the bytes laid over the image and again at the header.
// Each input is decoded twice: into a fresh grid, and into a grid that
// already shows another area (the second half of the bytes at the header).
#include "FuzzCommon.h"

#include "FPConvert.h"
#include "RecordArea.h"

#include <QLocale>

#include <climits>
#include <unordered_map>

namespace {

enum class Kind { MilkLog, Beverage };

int Placement(std::uint8_t flags, std::uint16_t param, int usual)
{
    switch (flags & 3) {
    case 0:
        return usual;
    case 1: // the last KB: slots, letters or the header itself run off the end
        return kImageSize - 1 - param % 1024;
    case 2:
        return param % kImageSize;
    default: {
        static const int outside[] = {-1, -300, kImageSize, kImageSize + 5, INT_MIN, INT_MAX, INT_MAX - 2, -2};
        return outside[param % 8];
    }
    }
}

fuzz::Fill FillOf(std::uint8_t flags)
{
    switch ((flags >> 2) & 3) {
    case 1:
        return fuzz::Fill::PadFF;
    case 2:
        return fuzz::Fill::PadZero;
    default:
        return fuzz::Fill::Repeat;
    }
}

bool Inside(long long p, int width)
{
    return p >= 0 && p + width <= kImageSize;
}

// What the grid must hold after a decode, given what it held before.
void CheckGrid(Kind kind, const TextGrid &before, const TextGrid &grid, const DeviceImage &image, int address,
               const QLocale &locale, bool shown)
{
    const FieldTable &table = kind == Kind::MilkLog ? MilkLogFields() : BeverageFields();
    const auto header = ReadRecordHeader(image, address, table);
    if (kind == Kind::MilkLog)
        FUZZ_CHECK(shown == header.has_value());
    if (!header) {
        // No area: same size, fixed cells kept, the rest empty.
        FUZZ_CHECK(grid.ColCount == before.ColCount && grid.RowCount == before.RowCount);
        for (int col = 0; col < grid.ColCount; ++col)
            for (int row = 0; row < grid.RowCount; ++row)
                FUZZ_CHECK(grid.Cell(col, row) == ((col == 0 || row == 0) ? before.Cell(col, row) : QString()));
        return;
    }

    const int n = header->fieldCount;
    const int c = header->slotCount;
    FUZZ_CHECK(n >= 1 && n <= 254 && address >= 0 && address + n + 3 <= kImageSize);
    FUZZ_CHECK(header->letters.size() == n && header->firstSlot == address + n + 3);
    FUZZ_CHECK(grid.ColCount == (kind == Kind::MilkLog ? n + 1 : n) && grid.RowCount == c + 1, "%d x %d for n %d c %d",
               grid.ColCount, grid.RowCount, n, c);
    FUZZ_CHECK(static_cast<int>(header->rowSlots.size()) == c);

    // Rows run from the slot after the newest round to the newest; a newest
    // index past the slots starts at slot 0.
    for (int r = 1; r <= c; ++r) {
        const int slot = header->newest >= c ? r - 1 : (header->newest + r) % c;
        FUZZ_CHECK(header->rowSlots[static_cast<std::size_t>(r - 1)] == header->firstSlot + header->slotSize * slot,
                   "row %d newest %d c %d", r, header->newest, c);
    }

    const int firstCol = kind == Kind::MilkLog ? 1 : 0;
    std::unordered_map<std::uint32_t, QString> texts;
    for (int r = 1; r <= c; ++r) {
        long long p = header->rowSlots[static_cast<std::size_t>(r - 1)];
        bool possible = true;
        std::vector<QString> expected(static_cast<std::size_t>(n));
        std::vector<bool> exact(static_cast<std::size_t>(n), false);
        for (int k = 0; k < n; ++k) {
            const auto letter = static_cast<std::uint8_t>(header->letters[k]);
            const int width = FieldWidth(table, letter);
            if (width == 0 || !Inside(p, width)) {
                // Unknown letters and fields off the image show nothing.
                expected[static_cast<std::size_t>(k)] = QString();
                exact[static_cast<std::size_t>(k)] = true;
            } else {
                const std::uint8_t *b = image.data() + p;
                switch (letter) {
                case 'B':
                    expected[static_cast<std::size_t>(k)] = QString::number(b[0]);
                    exact[static_cast<std::size_t>(k)] = true;
                    break;
                case 'W':
                    expected[static_cast<std::size_t>(k)] = QString::number(b[0] | (b[1] << 8));
                    exact[static_cast<std::size_t>(k)] = true;
                    break;
                case 'F': {
                    const std::uint32_t word = DeviceFloatWord(b);
                    const auto value = DecodeDeviceFloat(word);
                    if (value) {
                        // Repeated words are common in filled images; their text is costly.
                        auto known = texts.find(word);
                        if (known == texts.end())
                            known = texts.emplace(word, FloatText(*value, locale)).first;
                        expected[static_cast<std::size_t>(k)] = known->second;
                    } else if (kind == Kind::MilkLog)
                        expected[static_cast<std::size_t>(k)] = QStringLiteral("?");
                    else
                        possible = false;
                    exact[static_cast<std::size_t>(k)] = true;
                    break;
                }
                case 'T':
                    if (kind == Kind::Beverage && b[1] > 23)
                        possible = false;
                    break;
                case 'D':
                    if (kind == Kind::Beverage && (b[1] == 0 || b[1] > 12))
                        possible = false;
                    break;
                default: // beverage 'I': skipped
                    exact[static_cast<std::size_t>(k)] = true;
                    break;
                }
            }
            p += width;
        }
        for (int k = 0; k < n; ++k) {
            const int col = firstCol + k;
            const QString cell = grid.Cell(col, r);
            if (kind == Kind::Beverage && col == 0) {
                // The row number unless the first field wrote its text; never blanked.
                if (exact[0]) {
                    const QString want = expected[0].isEmpty() ? QString::number(r) : expected[0];
                    FUZZ_CHECK(cell == want, "row %d col 0 \"%s\" expected \"%s\"", r, fuzz::Utf8(cell),
                               fuzz::Utf8(want));
                }
                continue;
            }
            if (kind == Kind::Beverage && !possible) {
                FUZZ_CHECK(cell.isEmpty(), "impossible row %d col %d shows \"%s\"", r, col, fuzz::Utf8(cell));
                continue;
            }
            if (exact[static_cast<std::size_t>(k)])
                FUZZ_CHECK(cell == expected[static_cast<std::size_t>(k)], "row %d col %d \"%s\" expected \"%s\"", r,
                           col, fuzz::Utf8(cell), fuzz::Utf8(expected[static_cast<std::size_t>(k)]));
        }
        if (kind == Kind::MilkLog)
            FUZZ_CHECK(grid.Cell(0, r) == QString::number(r));
    }
}

// Decodes `image` at `address` into `grid` and checks the result.
void Decode(Kind kind, TextGrid &grid, const DeviceImage &image, int address, const QLocale &locale, bool check = true)
{
    const TextGrid before = grid;
    bool shown = true;
    if (kind == Kind::MilkLog)
        shown = ShowLogInto(grid, image, address, locale);
    else
        ShowRecordsInto(grid, image, address, locale);
    if (check)
        CheckGrid(kind, before, grid, image, address, locale, shown);
}

// Rows below the captions do not depend on what the grid showed before.
void CheckSameRows(const TextGrid &a, const TextGrid &b)
{
    FUZZ_CHECK(a.ColCount == b.ColCount && a.RowCount == b.RowCount);
    for (int row = 1; row < a.RowCount; ++row)
        for (int col = 0; col < a.ColCount; ++col)
            FUZZ_CHECK(a.Cell(col, row) == b.Cell(col, row), "cell %d,%d", col, row);
}

void Run(Kind kind, int usual, std::uint8_t flags, std::uint16_t param, const std::uint8_t *bytes, std::size_t size,
         const QLocale &locale)
{
    const int address = Placement(flags, param, usual);
    auto first = fuzz::NewImage();
    fuzz::FillImage(*first, bytes, size, FillOf(flags));
    fuzz::PlaceAt(*first, address, bytes, size);
    // Another area for the grid to show first: the second half at the header.
    auto other = fuzz::NewImage();
    fuzz::FillImage(*other, bytes, size, fuzz::Fill::PadFF);
    fuzz::PlaceAt(*other, address, bytes + size / 2, size - size / 2);

    const TextGrid initial = kind == Kind::MilkLog ? InitialLogGrid() : InitialPadGrid();
    TextGrid fresh = initial;
    Decode(kind, fresh, *first, address, locale);

    TextGrid reused = initial;
    Decode(kind, reused, *other, address, locale, false);
    Decode(kind, reused, *first, address, locale);
    if (ReadRecordHeader(*first, address, kind == Kind::MilkLog ? MilkLogFields() : BeverageFields()))
        CheckSameRows(fresh, reused);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    const auto param = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    static const QLocale comma(QLocale::Russian, QLocale::Russia);
    const QLocale &locale = (flags & 0x10) ? comma : QLocale::c();
    const std::uint8_t *bytes = data + 3;
    const std::size_t n = size - 3;

    Run(Kind::MilkLog, kMilkLogAddress, flags, param, bytes, n, locale);
    Run(Kind::Beverage, (flags & 0x20) ? kPadAddress : kUsrPadAddress, flags, param, bytes, n, locale);
    return 0;
}
