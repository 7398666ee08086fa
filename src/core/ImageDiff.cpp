/*
 * Compares two device images byte by byte and puts the differences into words. DiffImages picks
 * the named areas for the model, cuts each area's differing bytes into runs and lets a decoder add
 * lines on what the change means; differing bytes that no area claimed go into a last entry
 * without a range. A shared map of claimed addresses puts each differing byte into exactly one
 * entry. The decoders work from the two images again, not from the runs, so an area can have
 * changed bytes and no decoded line. ImageDiffText formats the finished result and compares
 * nothing itself.
 */
#include "ImageDiff.h"

#include "DeviceInfo.h"
#include "PrintTemplate.h"
#include "RecordArea.h"
#include "SettingText.h"
#include "TextGrid.h"

#include <algorithm>
#include <optional>

namespace {

constexpr int kBytesPerLine = 16;

enum class Decoder { None, DeviceNumber, Firmware, Indicator, Template, MilkLog, BeverageRecords };

struct NamedArea {
    QString name;
    MemRange range;
    Decoder decoder;
};

// The notepad's last address is the measurements' header byte: it belongs
// to the measurements.
constexpr MemRange kNotepadOwn{kUsrPadRange.first, kPadAddress - 1};

// Without a model the list holds just the device number and the firmware code, and all other
// differences end up in the entry without a range.
std::vector<NamedArea> AreasOf(std::optional<Model> model)
{
    std::vector<NamedArea> areas{
        {QStringLiteral("Номер прибора"), {kDeviceNumberLow, kDeviceNumberHigh}, Decoder::DeviceNumber},
        {QStringLiteral("Код прошивки"), kFirmwareRange, Decoder::Firmware},
    };
    if (model == Model::Milk) {
        areas.push_back({QStringLiteral("Внешняя индикация"), kIndicatorRange, Decoder::Indicator});
        areas.push_back({QStringLiteral("Шаблон печати"), kTemplateRange, Decoder::Template});
        areas.push_back({QStringLiteral("Журнал измерений"), kMilkLogLong, Decoder::MilkLog});
    } else if (model == Model::Beverage) {
        areas.push_back({QStringLiteral("Блокнот"), kNotepadOwn, Decoder::BeverageRecords});
        areas.push_back({QStringLiteral("Измерения"), kPadRange, Decoder::BeverageRecords});
    }
    // DiffImages claims bytes in this order, so where two ranges overlap, the one that starts
    // lower gets the shared bytes. It is also the order of the output.
    std::sort(areas.begin(), areas.end(),
              [](const NamedArea &x, const NamedArea &y) { return x.range.first < y.range.first; });
    return areas;
}

// Runs of differing bytes among the addresses `inside` accepts.
template<class Inside>
std::vector<ByteRun> Runs(const DeviceImage &a, const DeviceImage &b, int first, int last, Inside inside, int *count)
{
    std::vector<ByteRun> runs;
    bool open = false;
    for (int i = first; i <= last; ++i) {
        // An equal byte or a rejected address closes the run: differences at 5, 6 and 8 give two
        // runs, 5..6 and 8. An address claimed by another area splits a run in the same way.
        if (!inside(i) || a[size_t(i)] == b[size_t(i)]) {
            open = false;
            continue;
        }
        if (!open)
            runs.push_back({i, {}, {}});
        open = true;
        runs.back().before.append(char(a[size_t(i)]));
        runs.back().after.append(char(b[size_t(i)]));
        // Added to, not set: the caller starts the count at 0.
        ++*count;
    }
    return runs;
}

QString Quoted(const QString &text)
{
    return QStringLiteral("«%1»").arg(text);
}

QString WasBecame(const QString &what, const QString &before, const QString &after)
{
    // The three-argument arg() fills all places in one pass, so a "%1" inside decoded text stays
    // as it is; chained calls would replace it.
    return QStringLiteral("%1: было %2, стало %3").arg(what, before, after);
}

// Compares decoded values, not bytes: a changed byte that leaves the counts and the row texts the
// same gives no line.
void DecodeTemplate(const DeviceImage &a, const DeviceImage &b, QStringList &lines)
{
    const PrintTemplateView va = DecodePrintTemplate(a);
    const PrintTemplateView vb = DecodePrintTemplate(b);
    const auto count = [&](const QString &what, int x, int y) {
        if (x != y)
            lines << WasBecame(what, QString::number(x), QString::number(y));
    };
    count(QStringLiteral("копий"), va.copies, vb.copies);
    count(QStringLiteral("пустых строк в начале"), va.linesBefore, vb.linesBefore);
    count(QStringLiteral("пустых строк в конце"), va.linesAfter, vb.linesAfter);
    for (int r = 1; r < kTemplateRows; ++r) {
        const QString x = TemplateRowText(va, r);
        const QString y = TemplateRowText(vb, r);
        if (x != y)
            lines << WasBecame(QStringLiteral("строка %1").arg(r), Quoted(x), Quoted(y));
    }
}

void DecodeIndicator(const DeviceImage &a, const DeviceImage &b, QStringList &lines)
{
    for (int slot = 0; slot < int(kIndicatorSlotAddress.size()); ++slot) {
        const QString x = IndicatorSlotText(a, slot);
        const QString y = IndicatorSlotText(b, slot);
        // Slots count from 0 in the code and from 1 in the text.
        if (x != y)
            lines << WasBecame(QStringLiteral("место %1").arg(slot + 1), x, y);
    }
}

// A grid row as the table shows it, cells joined by TAB.
QString RowText(const TextGrid &grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid.ColCount; ++c)
        cells << grid.Cell(c, row);
    return cells.join(QLatin1Char('\t'));
}

// The grid row that shows the slot at `address`; 0 when none does.
int RowOfSlot(const RecordAreaHeader &h, int address)
{
    const auto it = std::find(h.rowSlots.begin(), h.rowSlots.end(), address);
    // Position 0 in rowSlots is grid row 1, which leaves row 0 free to mean "not shown".
    return it == h.rowSlots.end() ? 0 : int(it - h.rowSlots.begin()) + 1;
}

// `milk` must agree with the field table DecodeRecords reads the headers with, because grid rows
// are found through those headers.
TextGrid RecordGrid(const DeviceImage &image, int address, bool milk, const QLocale &locale)
{
    TextGrid grid = milk ? InitialLogGrid() : InitialPadGrid();
    if (milk)
        ShowLogInto(grid, image, address, locale);
    else
        ShowRecordsInto(grid, image, address, locale);
    return grid;
}

bool SlotDiffers(const DeviceImage &a, const DeviceImage &b, int address, int size)
{
    // The second bound keeps a slot that runs past the end of the image from being read beyond it.
    for (int i = address; i < address + size && i < kImageSize; ++i)
        if (a[size_t(i)] != b[size_t(i)])
            return true;
    return false;
}

// The newest index as a slot, -1 for an empty ring (an index past the slots).
int NewestSlot(const RecordAreaHeader &h)
{
    return h.newest < h.slotCount ? h.newest : -1;
}

// Tells added records, found from how far the newest index moved, from changed ones, found by
// comparing slot bytes. Both need the two headers to describe the same ring, so a different slot
// count or different letters end the work with a single line.
void DecodeRecords(const DeviceImage &a, const DeviceImage &b, int address, bool milk, const QLocale &locale,
                   QStringList &lines)
{
    const FieldTable &table = milk ? MilkLogFields() : BeverageFields();
    const std::optional<RecordAreaHeader> ha = ReadRecordHeader(a, address, table);
    const std::optional<RecordAreaHeader> hb = ReadRecordHeader(b, address, table);
    if (!ha && !hb)
        return;
    // A header that can be read in one image alone counts as changed too.
    if (!ha || !hb || ha->letters != hb->letters || ha->slotCount != hb->slotCount) {
        lines << QStringLiteral("заголовок области записей изменён: записи не сравниваются");
        return;
    }
    const int c = hb->slotCount;
    const int size = hb->slotSize;
    // The slot numbers below are remainders by c, which must not be 0; slots of size 0 would all
    // lie at one address.
    if (c == 0 || size == 0)
        return;
    // The slots the newest index moved over hold new records, oldest first.
    const int from = NewestSlot(*ha);
    const int to = NewestSlot(*hb);
    // With c = 10, a move from 8 to 1 runs s through 9, 10, 11 and gives slots 9, 0, 1; a move
    // from an empty ring (-1) to 2 gives 0, 1, 2. The stop test follows the push, so the newest
    // slot itself is included. An index that did not move adds nothing, and differing slots are
    // then listed as changed.
    std::vector<int> added;
    if (to != from)
        for (int s = from + 1;; ++s) {
            added.push_back(s % c);
            if (s % c == (to + c) % c)
                break;
        }
    const TextGrid ga = RecordGrid(a, address, milk, locale);
    const TextGrid gb = RecordGrid(b, address, milk, locale);
    if (!added.empty())
        lines << QStringLiteral("добавлено записей: %1").arg(added.size());
    for (int s : added)
        lines << QStringLiteral("добавлена: %1").arg(RowText(gb, RowOfSlot(*hb, hb->firstSlot + s * size)));
    std::vector<int> changedRows;
    for (int s = 0; s < c; ++s) {
        const int slot = hb->firstSlot + s * size;
        // A slot listed as added is skipped, or its record would be reported a second time as a
        // change.
        if (std::find(added.begin(), added.end(), s) == added.end() && SlotDiffers(a, b, slot, size))
            changedRows.push_back(RowOfSlot(*hb, slot));
    }
    // The loop above goes in slot order; sorting puts the lines in the order of the table's rows.
    std::sort(changedRows.begin(), changedRows.end());
    for (int row : changedRows) {
        // Each image's header has its own order of rows, so the same slot can stand in different
        // rows of the two tables. The row is turned back into a slot address, which the older
        // header then looks up.
        const int slot = hb->rowSlots[size_t(row - 1)];
        lines << QStringLiteral("изменена: было «%1», стало «%2»")
                     .arg(RowText(ga, RowOfSlot(*ha, slot)), RowText(gb, row));
    }
}

// DiffImages calls this after it has found a changed byte in the area, so the number and firmware
// lines are added without a comparison. For records, the area's first address is where the record
// header is read.
void Decode(const NamedArea &area, const DeviceImage &a, const DeviceImage &b, const QLocale &locale,
            QStringList &lines)
{
    switch (area.decoder) {
    case Decoder::DeviceNumber:
        lines << WasBecame(QStringLiteral("номер прибора"), QString::number(ImageDeviceNumber(a)),
                           QString::number(ImageDeviceNumber(b)));
        break;
    case Decoder::Firmware:
        lines << WasBecame(QStringLiteral("код прошивки"), Quoted(FirmwareCodeText(a)), Quoted(FirmwareCodeText(b)));
        break;
    case Decoder::Indicator:
        DecodeIndicator(a, b, lines);
        break;
    case Decoder::Template:
        DecodeTemplate(a, b, lines);
        break;
    case Decoder::MilkLog:
        DecodeRecords(a, b, area.range.first, true, locale, lines);
        break;
    case Decoder::BeverageRecords:
        DecodeRecords(a, b, area.range.first, false, locale, lines);
        break;
    case Decoder::None:
        break;
    }
}

QString Hex(const QByteArray &bytes)
{
    // Bytes 0x0A and 0xFF give "0A FF".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

ImageDiff DiffImages(const DeviceImage &before, const DeviceImage &after, const QLocale &locale)
{
    std::optional<Model> model = ModelOfFirmware(after);
    if (!model)
        model = ModelOfFirmware(before);
    const std::vector<NamedArea> named = AreasOf(model);

    ImageDiff diff;
    std::vector<bool> claimed(size_t(kImageSize), false);
    for (const NamedArea &area : named) {
        AreaDiff d{area.name, area.range, 0, {}, {}};
        d.runs = Runs(
            before, after, area.range.first, area.range.last, [&](int i) { return !claimed[size_t(i)]; },
            &d.changedBytes);
        // Marked after Runs, which would otherwise reject the area's own bytes.
        for (int i = area.range.first; i <= area.range.last; ++i)
            claimed[size_t(i)] = true;
        if (d.changedBytes == 0)
            continue;
        Decode(area, before, after, locale, d.decoded);
        diff.areas.push_back(std::move(d));
    }
    // The range {0, -1} counts no addresses, so ImageDiffText prints none after the name.
    AreaDiff rest{QStringLiteral("Прочие области"), {0, -1}, 0, {}, {}};
    rest.runs = Runs(
        before, after, 0, kImageSize - 1, [&](int i) { return !claimed[size_t(i)]; }, &rest.changedBytes);
    if (rest.changedBytes > 0)
        diff.areas.push_back(std::move(rest));
    return diff;
}

QString ImageDiffText(const ImageDiff &diff)
{
    if (diff.equal())
        return QStringLiteral("Образы совпадают\n");
    QString text;
    for (const AreaDiff &area : diff.areas) {
        const QString where =
            area.range.count() > 0 ? QStringLiteral(" (%1..%2)").arg(area.range.first).arg(area.range.last) : QString();
        text += QStringLiteral("%1%2, изменено байт: %3\n").arg(area.name, where).arg(area.changedBytes);
        for (const ByteRun &run : area.runs)
            for (int at = 0; at < run.before.size(); at += kBytesPerLine) {
                // A run of 33 bytes from address 100 is printed as 100..115, 116..131 and the
                // single address 132.
                const int first = run.first + at;
                const int n = std::min(kBytesPerLine, int(run.before.size()) - at);
                const QString where = n == 1 ? QStringLiteral("адрес %1").arg(first)
                                             : QStringLiteral("адреса %1..%2").arg(first).arg(first + n - 1);
                text += QStringLiteral("  %1: было %2, стало %3\n")
                            .arg(where, Hex(run.before.mid(at, n)), Hex(run.after.mid(at, n)));
            }
        for (const QString &line : area.decoded)
            text += QStringLiteral("  %1\n").arg(line);
    }
    return text;
}
