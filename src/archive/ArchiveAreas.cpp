/*
 * Maps version codes, area names and saved images to the address ranges that hold record rings,
 * takes the records out of such a ring, and turns stored records back into a table or CSV bytes.
 * Extraction starts from the area's header, which must lie inside the range that was read, and
 * then drops slots that were unread, rewritten during the read or erased. The way back mirrors it:
 * records of one layout are packed into a ring at address 0, which the window decoders read. The
 * field letters fix the slot size in both directions, so they are checked against the data before
 * a record is packed.
 */
#include "ArchiveAreas.h"

#include "DeviceInfo.h"
#include "RecordArea.h"

#include <algorithm>

namespace archive {

namespace {

const QString kLog = QStringLiteral("log");
const QString kNotepad = QStringLiteral("notepad");
const QString kMeasurements = QStringLiteral("measurements");

std::vector<AreaRead> BeverageAreas()
{
    return {{kNotepad, kUsrPadAddress, kUsrPadRange.first, kUsrPadRange.last},
            {kMeasurements, kPadAddress, kPadRange.first, kPadRange.last}};
}

const FieldTable &FieldsOf(Model model)
{
    return model == Model::Milk ? MilkLogFields() : BeverageFields();
}

// Empty bytes count as erased too, since all_of over nothing is true. The cast to char matters
// where char is signed: there the stored byte compares as -1 and would not equal the int 0xFF,
// which is 255. A slot that mixes the two values is not erased.
bool Erased(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == char(0xFF); })
           || std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
}

// One ring holding `records` (same letters, each passed by
// StoredRecordProblem), newest last, at address 0.
DeviceImage RingImage(const QByteArray &letters, const StoredRecord *records, int count)
{
    // Letter count, letters, slot count, newest index, then the slots. With 4 letters and 2
    // records, byte 0 is 4, bytes 1 to 4 are the letters, byte 5 is 2, byte 6 is 1 and the first
    // record starts at 7.
    DeviceImage image{};
    int p = 0;
    image[p++] = std::uint8_t(letters.size());
    for (char l : letters)
        image[p++] = std::uint8_t(l);
    // RecordsGridBlocks keeps a block to between 1 and 255 records, so both the count and the
    // index fit in one byte; 256 would wrap to 0.
    image[p++] = std::uint8_t(count);
    image[p++] = std::uint8_t(count - 1);
    for (int i = 0; i < count; ++i)
        for (char b : records[i].data)
            image[p++] = std::uint8_t(b);
    return image;
}

} // namespace

bool ErasedSlot(const QByteArray &bytes)
{
    return Erased(bytes);
}

std::optional<Model> AreaModel(const QString &area)
{
    if (area == kLog)
        return Model::Milk;
    if (area == kNotepad || area == kMeasurements)
        return Model::Beverage;
    return std::nullopt;
}

bool KnownArea(const QString &area)
{
    return AreaModel(area).has_value();
}

std::optional<Model> PullModel(std::uint8_t version)
{
    // The beverage model is enough by itself, while a milk code must also have a log range, so a
    // code without one yields nothing here and no areas in PullAreas.
    if (ModelOfVersion(version) == Model::Beverage)
        return Model::Beverage;
    if (MilkLogLast(version))
        return Model::Milk;
    return std::nullopt;
}

std::vector<AreaRead> PullAreas(std::uint8_t version)
{
    if (ModelOfVersion(version) == Model::Beverage)
        return BeverageAreas();
    if (const std::optional<int> last = MilkLogLast(version))
        return {{kLog, kMilkLogAddress, kMilkLogAddress, *last}};
    return {};
}

std::vector<AreaRead> SnapshotAreas(std::uint8_t version)
{
    std::vector<AreaRead> areas = PullAreas(version);
    // Clips only the end: an area ending at 1000 under a snapshot ending at 900 ends at 900, and
    // KeptSlots later drops the slot that straddles the new end. Without a snapshot range the
    // pull's areas stay as they are.
    if (const std::optional<MemRange> read = CapabilitiesOf(version).snapshot) {
        for (AreaRead &area : areas)
            area.last = std::min(area.last, read->last);
    }
    return areas;
}

bool FirmwareReadable(std::uint8_t version)
{
    // Gate::Go alone counts as readable; whatever else the gate says is a no.
    return CapabilitiesOf(version).readMain == Gate::Go;
}

std::vector<AreaRead> ImageAreas(const DeviceImage &image, Model model)
{
    if (model == Model::Beverage)
        return BeverageAreas();
    // The snapshot leaves the rest of the file zero; half a slot of zeros
    // would be stored as a record.
    const int shortLast = kSnapshotMiddle.last;
    // Starts one past shortLast because the ranges are inclusive. A single nonzero byte there
    // makes the image a long one, and the log is taken up to kMilkLogImageLast.
    const bool shortSnapshot =
        std::all_of(image.begin() + shortLast + 1, image.end(), [](std::uint8_t b) { return b == 0; });
    return {{kLog, kMilkLogAddress, kMilkLogAddress, shortSnapshot ? shortLast : kMilkLogImageLast}};
}

std::optional<Model> ImageModel(const DeviceImage &image)
{
    return ModelOfFirmware(image);
}

namespace {

// The header, when it lies wholly inside the read range.
std::optional<RecordAreaHeader> HeaderInRange(const DeviceImage &image, const AreaRead &area)
{
    const std::optional<Model> model = AreaModel(area.name);
    if (!model)
        return std::nullopt;
    std::optional<RecordAreaHeader> header = ReadRecordHeader(image, area.address, FieldsOf(*model));
    // The newest index is the header's last byte, fieldCount + 2 past its start: a header at 100
    // with 4 letters ends at 106, so area.last must be at least 106. Callers use the slot count
    // and newest index without checking again that they were read.
    if (!header || area.address < area.first || area.address + header->fieldCount + 2 > area.last)
        return std::nullopt;
    return header;
}

} // namespace

std::optional<RecordAreaHeader> AreaHeader(const DeviceImage &image, const AreaRead &area)
{
    return HeaderInRange(image, area);
}

std::optional<int> NewestIndexAddress(const DeviceImage &image, const AreaRead &area)
{
    const std::optional<RecordAreaHeader> header = HeaderInRange(image, area);
    if (!header)
        return std::nullopt;
    return area.address + header->fieldCount + 2;
}

namespace {

// Slots the analyzer wrote after `from` up to `to` (the newest index read
// later); nothing when it was not read again or did not move.
void MarkMoved(std::vector<bool> &moved, int from, int to)
{
    // Walks forward round the ring from the slot after `from` to `to` inclusive: with 10 slots, 8
    // to 1 marks 9, 0 and 1. `to` must be below the slot count because reaching it is what ends
    // the loop; `from` needs no check, as the first step wraps a too large one to 0.
    const int count = int(moved.size());
    if (to < 0 || to >= count || to == from)
        return;
    int k = from;
    do {
        k = k + 1 >= count ? 0 : k + 1;
        moved[size_t(k)] = true;
    } while (k != to);
}

// The slots of the ring, oldest first, that lie wholly inside the read
// range, were read and are not marked moved.
std::vector<int> KeptSlots(const RecordAreaHeader &header, const AreaRead &area, const std::vector<bool> &moved,
                           const SlotMask &read)
{
    std::vector<int> out;
    // The order is that of header.rowSlots. The index divides by slotSize, so callers turn away a
    // size of 0 first. With slots of 20 bytes starting at 50, address 90 has index 2.
    for (const int slot : header.rowSlots) {
        const int end = slot + header.slotSize - 1;
        const size_t index = size_t((slot - header.firstSlot) / header.slotSize);
        // An empty mask filters nothing, but a slot past the end of a non-empty mask counts as
        // unread. The image size is tested besides area.last, since CollectRecords copies the slot
        // without a bound of its own.
        if (slot < area.first || end > area.last || end >= kImageSize || moved[index]
            || (!read.empty() && (index >= read.size() || !read[index])))
            continue;
        out.push_back(slot);
    }
    return out;
}

void CollectRecords(const DeviceImage &image, const std::vector<int> &kept, int size, AreaRecords &out)
{
    for (const int slot : kept) {
        // QByteArray copies the bytes, so the records do not depend on the image staying alive.
        const QByteArray bytes(reinterpret_cast<const char *>(image.data()) + slot, size);
        if (!Erased(bytes))
            out.records.push_back(bytes);
    }
}

} // namespace

std::optional<RingMark> MarkOf(const DeviceImage &image, const AreaRead &area)
{
    const std::optional<RecordAreaHeader> header = HeaderInRange(image, area);
    // A newest index at or past the slot count points at no slot, so there is nothing to mark.
    // Otherwise first slot 7, newest 2 and size 10 give address 27, and its last byte, 36, must
    // lie inside both the read range and the image.
    if (!header || header->slotSize == 0 || header->newest >= header->slotCount)
        return std::nullopt;
    const int slot = header->firstSlot + header->newest * header->slotSize;
    if (slot + header->slotSize - 1 > area.last || slot + header->slotSize > kImageSize)
        return std::nullopt;
    return RingMark{header->slotCount, header->newest, header->letters,
                    QByteArray(reinterpret_cast<const char *>(image.data()) + slot, header->slotSize)};
}

std::vector<std::pair<int, int>> ProbeRanges(const QString &area, const QByteArray &letters)
{
    std::vector<std::pair<int, int>> out;
    const std::optional<Model> model = AreaModel(area);
    if (!model)
        return out;
    const FieldTable &fields = FieldsOf(*model);
    // Offsets add up the letters' widths, and touching fields are joined into one range: widths 2
    // and 1, an 'F' of 4, then a width of 1 give {0, 2} and {7, 7}. A letter of width 0 adds no
    // range and does not break a run.
    int offset = 0;
    for (const char letter : letters) {
        const int width = FieldWidth(fields, std::uint8_t(letter));
        if (width > 0 && letter != 'F') {
            if (!out.empty() && out.back().second + 1 == offset)
                out.back().second = offset + width - 1;
            else
                out.push_back({offset, offset + width - 1});
        }
        offset += width;
    }
    const int size = SlotSize(fields, letters);
    if (out.empty() && size > 0)
        out.push_back({0, size - 1});
    // Past a slot size that wrapped at 256 nothing is read.
    out.erase(std::remove_if(out.begin(), out.end(), [size](const auto &r) { return r.second >= size; }), out.end());
    return out;
}

AreaRecords ExtractRecords(const DeviceImage &image, const AreaRead &area, int newestAfter, const SlotMask &read)
{
    AreaRecords out;
    out.area = area.name;
    const std::optional<RecordAreaHeader> header = HeaderInRange(image, area);
    if (!header || header->slotSize == 0)
        return out;
    out.letters = header->letters;
    // Slots written while they were read: after the newest up to the new one.
    std::vector<bool> moved(size_t(header->slotCount), false);
    // `moved` is indexed by a slot's place in the ring, not by its age, the same way KeptSlots
    // looks it up.
    MarkMoved(moved, header->newest, newestAfter);
    CollectRecords(image, KeptSlots(*header, area, moved, read), header->slotSize, out);
    return out;
}

CheckedRecords CompareReads(const DeviceImage &first, int newestAfterFirst, const DeviceImage &second,
                            int newestAfterSecond, const AreaRead &area, const SlotMask &read)
{
    CheckedRecords out;
    out.records.area = area.name;
    const auto differs = [&](int a) { return first[size_t(a)] != second[size_t(a)]; };
    const auto note = [&](int a) {
        if (!out.firstDifference || a < *out.firstDifference)
            out.firstDifference = a;
    };
    const std::optional<RecordAreaHeader> h1 = HeaderInRange(first, area);
    const std::optional<RecordAreaHeader> h2 = HeaderInRange(second, area);
    // The header but its newest index, which the analyzer moves as it measures.
    const int headerEnd = std::max(h1 ? h1->address + h1->fieldCount + 1 : area.address,
                                   h2 ? h2->address + h2->fieldCount + 1 : area.address);
    // A difference in the header ends the comparison at once, because the slots' places follow
    // from it. The longer of the two headers is covered, so a byte that only one pass counts as
    // header is compared too.
    if (h1 || h2) {
        for (int a = area.address; a <= headerEnd && a <= area.last; ++a)
            if (differs(a)) {
                note(a);
                return out;
            }
    }
    // From here on both passes agree on letters and slot count, so h2's slot places hold for the
    // first image as well; only the newest indexes may differ.
    if (!h1 || !h2 || h2->slotSize == 0)
        return out;
    // Whatever either pass's indexes say the analyzer wrote since the first
    // pass began is left to the next pull; a wrong index only leaves out more.
    std::vector<bool> moved(size_t(h2->slotCount), false);
    // With 10 slots, say the newest is 5 in the first image, 6 after it, 6 in the second image and
    // 7 after that. The walks mark 6, then 6 and 7, then 7, so slots 6 and 7 are left out. A later
    // index of -1 or past the ring marks nothing.
    MarkMoved(moved, h1->newest, newestAfterFirst);
    MarkMoved(moved, h1->newest, newestAfterSecond);
    MarkMoved(moved, h2->newest, newestAfterSecond);
    const std::vector<int> kept = KeptSlots(*h2, area, moved, read);
    // The scan goes on after a mismatch because slots come by age, not by address: the first
    // difference met need not be the lowest one, which `note` keeps.
    for (const int slot : kept)
        for (int a = slot; a < slot + h2->slotSize; ++a)
            if (differs(a))
                note(a);
    // One differing byte withholds the whole area, not just its slot.
    if (out.firstDifference)
        return out;
    out.records.letters = h2->letters;
    CollectRecords(second, kept, h2->slotSize, out.records);
    return out;
}

QString StoredRecordProblem(Model model, const QByteArray &letters, const QByteArray &data)
{
    // A header's count byte: 0 and 255 say there is no area.
    if (letters.isEmpty() || letters.size() > 254)
        return QStringLiteral("букв полей %1, а в заголовке области их от 1 до 254").arg(letters.size());
    const int size = SlotSize(FieldsOf(model), letters);
    // Tested before the length, since empty data would match a size of 0, and
    // RecordsGridBlocks::Add divides by the data's size.
    if (size == 0)
        return QStringLiteral("по буквам полей в записи нет ни одного байта");
    if (data.size() != size)
        return QStringLiteral("длина записи %1 байт, а по буквам полей %2").arg(data.size()).arg(size);
    return {};
}

RecordsGridBlocks::RecordsGridBlocks(Model model, const QLocale &locale, Each each)
    : m_model(model), m_locale(locale), m_each(std::move(each))
{
}

void RecordsGridBlocks::Add(StoredRecord record)
{
    // The open block comes out before the refused record's row; the other way round, rows would no
    // longer follow the order of the records.
    if (!StoredRecordProblem(m_model, record.letters, record.data).isEmpty()) {
        Finish();
        m_each(nullptr, 1);
        return;
    }
    // A block is one ring of one layout: same letters, same slot size.
    if (!m_block.empty()
        && (int(m_block.size()) == m_fit || record.letters != m_block.front().letters
            || record.data.size() != m_block.front().data.size()))
        Finish();
    // The 3 bytes besides the letters are the letter count, the slot count and the newest index
    // that RingImage writes, and 255 is the most a one-byte slot count can say. Set once per
    // block, from its first record.
    if (m_block.empty())
        // At most 254 letters and 255 bytes a slot: a block always holds one.
        m_fit = std::min<int>(255, (kImageSize - int(record.letters.size()) - 3) / int(record.data.size()));
    m_block.push_back(std::move(record));
}

void RecordsGridBlocks::Finish()
{
    // The last block comes out only through this call, so whoever adds records must end with it. A
    // second call finds the block empty and does nothing.
    if (m_block.empty())
        return;
    const int count = int(m_block.size());
    const DeviceImage image = RingImage(m_block.front().letters, m_block.data(), count);
    TextGrid block = m_model == Model::Milk ? InitialLogGrid() : InitialPadGrid();
    if (m_model == Model::Milk)
        ShowLogInto(block, image, 0, m_locale);
    else
        ShowRecordsInto(block, image, 0, m_locale);
    // Emptied before the callback, so the next record starts a new block. The grid is a local of
    // this method: `each` has to copy what it wants to keep, as RecordsGrid does.
    m_block.clear();
    m_each(&block, count);
}

TextGrid RecordsGrid(Model model, const std::vector<StoredRecord> &records, const QLocale &locale)
{
    // The blocks as decoded (nothing: a refused record's row), then laid out at once.
    std::vector<std::pair<std::optional<TextGrid>, int>> blocks;
    int cols = 0;
    int rows = 1;
    RecordsGridBlocks decoder(model, locale, [&](const TextGrid *block, int count) {
        blocks.emplace_back(block ? std::optional<TextGrid>(*block) : std::nullopt, count);
        // Blocks with other letters may have other widths; the widest one sets the table's.
        if (block)
            cols = std::max(cols, block->ColCount);
        rows += count;
    });
    for (const StoredRecord &r : records)
        decoder.Add(r);
    decoder.Finish();
    TextGrid out;
    if (blocks.empty())
        return out;
    out.Resize(cols, rows);
    // The header row is the first decoded block's.
    bool first = true;
    // A block of 2 records, a refused one and a block of 1 make 5 rows: captions in 0, the first
    // block in 1 and 2, row 3 left empty, the last record in 4. Captions of later blocks are not
    // copied.
    int row = 1;
    for (const auto &[block, count] : blocks) {
        if (block && first) {
            for (int c = 0; c < block->ColCount; ++c)
                out.SetCell(c, 0, block->Cell(c, 0));
            first = false;
        }
        for (int r = 1; block && r <= count; ++r)
            for (int c = 0; c < block->ColCount; ++c)
                out.SetCell(c, row + r - 1, block->Cell(c, r));
        row += count;
    }
    return out;
}

int RecordsGridColumns(Model model, const QByteArray &letters)
{
    // Decodes one zero-filled record, so the count comes from the same decoder as the table and
    // cannot drift from it. Letters that add up to no bytes give empty data, which is refused.
    const QByteArray data(SlotSize(FieldsOf(model), letters), '\0');
    if (!StoredRecordProblem(model, letters, data).isEmpty())
        return 0;
    return RecordsGrid(model, {{letters, data}}, QLocale::c()).ColCount;
}

QByteArray CsvBytes(const std::vector<QStringList> &rows)
{
    QByteArray out;
    for (const QStringList &row : rows) {
        QStringList fields;
        for (const QString &cell : row) {
            if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n'))
                || cell.contains(QLatin1Char('\r'))) {
                QString quoted = cell;
                // Inner quotes are doubled before the outer pair goes on, or the outer ones would
                // be doubled too: a"b,c becomes "a""b,c".
                quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
                fields << QLatin1Char('"') + quoted + QLatin1Char('"');
            } else {
                fields << cell;
            }
        }
        out += fields.join(QLatin1Char(',')).toUtf8();
        out += "\r\n";
    }
    return out;
}

} // namespace archive
