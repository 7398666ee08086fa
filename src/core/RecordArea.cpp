/*
 * Turns a record area of the device image into rows of a text grid, once for milk logs and once
 * for beverage records. ReadRecordHeader takes the layout from the area itself and works out where
 * each row's slot starts; WalkRow then steps through one slot field by field and hands the bytes
 * of each readable field to a lambda that formats them. The two field tables decide which letters
 * are known and how far each moves the walk. The header only proves that its own bytes exist, so
 * slot bytes are checked during the walk, just before they are used.
 */
#include "RecordArea.h"

#include "FPConvert.h"
#include "ListStrings.h"

namespace {

// Whether the `width` bytes from p all lie inside the image.
bool Inside(long long p, int width)
{
    // The wide type keeps p + width from overflowing even for an address near the int limit.
    return p >= 0 && p + width <= kImageSize;
}

QString Nibbles(std::uint8_t byte)
{
    // Each half is printed as a decimal number: 0x59 gives "59", but 0x1A gives "110", three
    // characters.
    return QString::number(byte >> 4) + QString::number(byte & 0x0F);
}

QString TwoDigits(int value)
{
    // Pads only: 5 gives "05", while 100 stays "100".
    return value < 10 ? QLatin1Char('0') + QString::number(value) : QString::number(value);
}

} // namespace

const FieldTable &MilkLogFields()
{
    static const FieldTable table = {{'B', 1}, {'W', 2}, {'T', 2}, {'D', 3}, {'F', 4}};
    return table;
}

const FieldTable &BeverageFields()
{
    static const FieldTable table = {{'B', 1}, {'W', 2}, {'T', 2}, {'D', 3}, {'F', 4}, {'I', 4}};
    return table;
}

int FieldWidth(const FieldTable &table, std::uint8_t letter)
{
    for (const FieldType &type : table)
        if (static_cast<std::uint8_t>(type.letter) == letter)
            return type.width;
    // An unknown letter takes no room in the slot, so the field after it is read from the same
    // address.
    return 0;
}

int SlotSize(const FieldTable &table, const QByteArray &letters)
{
    int size = 0;
    for (char letter : letters)
        size += FieldWidth(table, static_cast<std::uint8_t>(letter));
    // 65 letters F make 260 bytes, which gives a slot size of 4; exactly 64 make 256, which gives
    // 0, and then all rows start at the same address.
    return size & 0xFF;
}

std::optional<RecordAreaHeader> ReadRecordHeader(const DeviceImage &image, int address, const FieldTable &table)
{
    if (!Inside(address, 1))
        return std::nullopt;
    const int n = image[static_cast<size_t>(address)];
    if (n == 0 || n == 255)
        return std::nullopt;
    // Letters, slot count and newest index must all be there.
    if (!Inside(address, n + 3))
        return std::nullopt;

    RecordAreaHeader h;
    h.address = address;
    h.fieldCount = n;
    // A copy of the letters, so the header does not depend on the image staying alive.
    h.letters = QByteArray(reinterpret_cast<const char *>(image.data() + address + 1), n);
    h.slotCount = image[static_cast<size_t>(address + n + 1)];
    h.newest = image[static_cast<size_t>(address + n + 2)];
    h.slotSize = SlotSize(table, h.letters);
    h.firstSlot = address + n + 3;
    // Starting one past the newest slot puts the oldest first. With 4 slots and newest 1 the rows
    // take slots 2, 3, 0, 1; with newest 9 the first step wraps at once and they take 0, 1, 2, 3.
    int i = h.newest;
    for (int r = 1; r <= h.slotCount; ++r) {
        ++i;
        if (i >= h.slotCount)
            i = 0;
        h.rowSlots.push_back(h.firstSlot + h.slotSize * i);
    }
    return h;
}

namespace {

// Calls field(k, letter, bytes) for each field k = 1..n of grid row r whose
// letter the table knows and whose bytes lie wholly inside the image.
template<typename Field>
void WalkRow(const DeviceImage &image, const RecordAreaHeader &header, const FieldTable &table, int r, Field field)
{
    // r must be 1..slotCount, as rowSlots has one element per slot.
    long long p = header.rowSlots[static_cast<size_t>(r - 1)];
    for (int k = 1; k <= header.fieldCount; ++k) {
        const auto letter = static_cast<std::uint8_t>(header.letters[k - 1]);
        const int width = FieldWidth(table, letter);
        if (width > 0 && Inside(p, width))
            field(k, letter, image.data() + p);
        // Advances for skipped fields too, so that later ones keep their place. Once a field does
        // not fit, p lies past the image end and the rest of the row is skipped as well. The
        // widths add up here without the modulo 256 of slotSize, so a longer record reads on into
        // the bytes of the following slots.
        p += width;
    }
}

// B and W as plain numbers; empty for the other letters.
QString NumberField(std::uint8_t letter, const std::uint8_t *b)
{
    if (letter == 'B')
        return QString::number(b[0]);
    // Low byte first: 0x34, 0x12 gives 4660.
    if (letter == 'W')
        return QString::number(b[0] + 256 * b[1]);
    return QString();
}

} // namespace

bool ShowLogInto(TextGrid &grid, const DeviceImage &image, int address, const QLocale &locale)
{
    grid.Clear();
    const auto header = ReadRecordHeader(image, address, MilkLogFields());
    if (!header)
        return false;
    const int n = header->fieldCount;
    const int c = header->slotCount;
    grid.Resize(n + 1, c + 1);
    for (int r = 1; r <= c; ++r)
        grid.SetCell(0, r, QString::number(r));
    const QStringList captions = LogCaptions();
    for (int i = 0; i < captions.size(); ++i)
        grid.SetCell(2 + i, 0, captions[i]);
    // Runs after the fixed captions, so that a time or date field renames its column wherever the
    // header places it.
    for (int k = 1; k <= n; ++k) {
        switch (header->letters[k - 1]) {
        case 'B':
            if (k == 1)
                grid.SetCell(1, 0, GroupCaption());
            break;
        case 'T':
            grid.SetCell(k, 0, TimeCaption());
            break;
        case 'D':
            grid.SetCell(k, 0, DateCaption());
            break;
        default:
            break;
        }
    }

    for (int r = 1; r <= c; ++r) {
        // Fields reaching past the image end stay empty.
        WalkRow(image, *header, MilkLogFields(), r, [&](int k, std::uint8_t letter, const std::uint8_t *b) {
            switch (letter) {
            case 'B':
            case 'W':
                grid.SetCell(k, r, NumberField(letter, b));
                break;
            case 'T':
                // Hours 00..23 in BCD; nibbles above 9 are shown as they are.
                if (b[1] <= 0x23)
                    grid.SetCell(k, r, Nibbles(b[1]) + QLatin1Char(':') + Nibbles(b[0]));
                break;
            case 'D':
                // Months 01..12 in BCD.
                if (b[1] <= 0x12)
                    grid.SetCell(k, r,
                                 Nibbles(b[0]) + QLatin1Char('/') + Nibbles(b[1]) + QLatin1Char('/') + Nibbles(b[2]));
                break;
            case 'F': {
                const auto value = DecodeDeviceFloat(DeviceFloatWord(b));
                grid.SetCell(k, r, value ? FloatText(*value, locale) : QStringLiteral("?"));
                break;
            }
            default:
                break;
            }
        });
    }
    return true;
}

void ShowRecordsInto(TextGrid &grid, const DeviceImage &image, int address, const QLocale &locale)
{
    grid.Clear();
    const auto header = ReadRecordHeader(image, address, BeverageFields());
    if (!header)
        return;
    const int n = header->fieldCount;
    const int c = header->slotCount;
    // One column fewer than the milk log: field 1 shares column 0 with the row numbers and
    // overwrites them.
    grid.Resize(n, c + 1);
    for (int r = 1; r <= c; ++r)
        grid.SetCell(0, r, QString::number(r));
    const QStringList captions = PadCaptions();
    for (int i = 0; i < captions.size(); ++i)
        grid.SetCell(i + 1, 0, captions[i]);

    for (int r = 1; r <= c; ++r) {
        bool possible = true;
        // Fields reaching past the image end write nothing; field k goes
        // into column k - 1.
        WalkRow(image, *header, BeverageFields(), r, [&](int k, std::uint8_t letter, const std::uint8_t *b) {
            const int j = k - 1;
            switch (letter) {
            case 'B':
            case 'W':
                grid.SetCell(j, r, NumberField(letter, b));
                break;
            case 'T':
                // Plain binary here, not BCD as in the milk log: bytes 5, 14 give "14:05", hence
                // the limit of 23 rather than 0x23.
                grid.SetCell(j, r, QString::number(b[1]) + QLatin1Char(':') + TwoDigits(b[0]));
                if (b[1] > 23)
                    possible = false;
                break;
            case 'D':
                grid.SetCell(j, r,
                             QString::number(b[0]) + QLatin1Char('/') + TwoDigits(b[1]) + QLatin1Char('/')
                                 + TwoDigits(b[2]));
                if (b[1] == 0 || b[1] > 12)
                    possible = false;
                break;
            case 'F':
                if (const auto value = DecodeDeviceFloat(DeviceFloatWord(b)))
                    grid.SetCell(j, r, FloatText(*value, locale));
                else
                    possible = false;
                break;
            default: // 'I': skipped
                break;
            }
        });
        // Blanking waits until the walk is over, since fields after the impossible one would fill
        // their cells again.
        if (!possible)
            for (int col = 1; col < n; ++col)
                grid.SetCell(col, r, QString());
    }
}

TextGrid InitialLogGrid()
{
    TextGrid grid(6, 5);
    grid.SetCell(0, 0, RowNumberCaption());
    return grid;
}

TextGrid InitialPadGrid()
{
    return InitialLogGrid();
}
