#pragma once
// Which record areas the archive reads, and the pure steps between an image
// and stored records: taking the records out of a ring, and turning stored
// records back into the windows' table through the same decoders.
#include "Capabilities.h"
#include "DeviceImage.h"
#include "MemoryMap.h"
#include "RecordArea.h"
#include "TextGrid.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace archive {

using Model = ::Model;

// The milk log range of the newest firmware, for images of unknown version.
constexpr int kMilkLogImageLast = kMilkLogLong.last;

// One area as the archive reads it: its name in the database, the address of
// its header and the inclusive range the windows read for it.
struct AreaRead {
    QString name; // "log", "notepad", "measurements"
    int address = 0;
    int first = 0;
    int last = 0;
};

// The model an area name belongs to; nothing for an unknown name.
std::optional<Model> AreaModel(const QString &area);
bool KnownArea(const QString &area);

// What a pull reads for a version code: a milk analyzer's log (its range by
// the capability table), a beverage analyzer's both areas; nothing for codes
// the windows do not read records from.
std::optional<Model> PullModel(std::uint8_t version);
std::vector<AreaRead> PullAreas(std::uint8_t version);
// What a full snapshot of this version code holds of those areas: a milk
// snapshot that ends inside the log (version 3) holds only the slots up to
// its end.
std::vector<AreaRead> SnapshotAreas(std::uint8_t version);
// Whether the windows read the firmware code for this version code.
bool FirmwareReadable(std::uint8_t version);
// The areas of a saved full image of a model. A milk snapshot whose bytes
// after the version-3 snapshot range are all zero was saved from such an
// analyzer: its log is taken only up to that range's end.
std::vector<AreaRead> ImageAreas(const DeviceImage &image, Model model);
// The model a full image belongs to, by the first firmware character
// ('v' milk, 'r' / 's' beverage); nothing for any other.
std::optional<Model> ImageModel(const DeviceImage &image);

// Where a pull left a ring: its slot count, the index of the newest slot it
// took, that slot's bytes and the area's letters. The next pull reads only
// the slots after it.
struct RingMark {
    int slotCount = 0;
    int newest = 0;
    QByteArray letters;
    QByteArray data;
};

struct AreaRecords {
    QString area;
    QByteArray letters;              // the field letters of the header
    std::vector<QByteArray> records; // slot bytes, oldest first
    std::optional<RingMark> mark;    // kept with the records; nothing: the mark stays as it was
    bool turnedOver = false;         // the ring overwrote the marked slot: records may be lost
};

// The mark of a ring read whole; nothing without an area or when the newest
// slot was not read.
std::optional<RingMark> MarkOf(const DeviceImage &image, const AreaRead &area);
// The bytes of a slot (first, last offsets) that tell one record from the
// next cheaply: every field but the measured values (ids, groups, counters,
// time, date); the whole slot when there are none.
std::vector<std::pair<int, int>> ProbeRanges(const QString &area, const QByteArray &letters);

// Address of the area's newest-slot index, when the image holds a header
// there inside the read range.
std::optional<int> NewestIndexAddress(const DeviceImage &image, const AreaRead &area);

// Which slots of an area's ring a pull has read, by slot index; empty: all
// that lie inside the read range.
using SlotMask = std::vector<bool>;

// All 0xFF or all 0x00: a slot never written.
bool ErasedSlot(const QByteArray &bytes);

// The area's header, when the image holds it inside the read range.
std::optional<RecordAreaHeader> AreaHeader(const DeviceImage &image, const AreaRead &area);

// The records of one area in ring order, oldest first. Left out: slots that
// do not lie wholly inside the read range (their bytes were never read),
// erased slots (all 0xFF or all 0x00) and records of size 0. No area (n 0 or
// 255, or a header outside the range) gives no records.
// `newestAfter` is the newest index read again after the slots: when the
// analyzer measured during the read, the slots after the header's newest up
// to it may hold half old, half new bytes and are left out too (the next
// pull finds them whole). -1: not read again.
// `read` leaves out the slots it does not mark.
AreaRecords ExtractRecords(const DeviceImage &image, const AreaRead &area, int newestAfter = -1,
                           const SlotMask &read = {});

// One area read twice, compared before anything is taken from it.
struct CheckedRecords {
    AreaRecords records;                // empty when the reads differ
    std::optional<int> firstDifference; // the lowest address read two ways
};

// The records of one area only where both reads agree on every byte they
// are taken from and on the header. Slots the analyzer may have written
// between the first pass and the second's index read (after either pass's
// newest up to `newestAfterSecond`) are not compared and not taken: the
// next pull finds them.
CheckedRecords CompareReads(const DeviceImage &first, int newestAfterFirst, const DeviceImage &second,
                            int newestAfterSecond, const AreaRead &area, const SlotMask &read = {});

// A stored record with what export needs to decode it.
struct StoredRecord {
    QByteArray letters;
    QByteArray data;
};

// Why stored bytes cannot be a record of the model's areas: letters that no
// header holds (1 to 254 of them), or data that is not one slot of those
// letters. Empty when they can. What comes back from a database is checked
// with this before anything decodes it.
QString StoredRecordProblem(Model model, const QByteArray &letters, const QByteArray &data);

// The records of one area as the window's table: decoded in blocks that fit
// one ring (up to 255 records, and the image), each by the window's own
// decoder; row r + 1 is record r. The header row is the first block's;
// no records give an empty grid. A record that StoredRecordProblem refuses
// is not decoded: its row stays empty.
TextGrid RecordsGrid(Model model, const std::vector<StoredRecord> &records, const QLocale &locale = QLocale());

// RecordsGrid a block at a time, for selections too large to hold: records
// go in in order, and each block of the grid comes out as soon as it is
// complete, as `each(block, rows)`: its captions in row 0 and its records in
// rows 1..rows; a null block stands for a record StoredRecordProblem refuses
// (rows 1, left empty).
class RecordsGridBlocks {
public:
    using Each = std::function<void(const TextGrid *block, int rows)>;
    RecordsGridBlocks(Model model, const QLocale &locale, Each each);
    void Add(StoredRecord record);
    // The block still open comes out.
    void Finish();

private:
    Model m_model;
    QLocale m_locale;
    Each m_each;
    std::vector<StoredRecord> m_block;
    int m_fit = 0; // records the open block may hold
};

// The columns RecordsGrid gives records with these letters; 0 where
// StoredRecordProblem refuses the letters.
int RecordsGridColumns(Model model, const QByteArray &letters);

// RFC 4180 text: fields with a comma, quote or line end in quotes, quotes
// doubled, CR LF line ends, UTF-8.
QByteArray CsvBytes(const std::vector<QStringList> &rows);

} // namespace archive
