/*
 * Implements the archive subcommand of the command-line tool: it moves measurement records from an
 * analyzer's rings or an image file into a database, and queries, exports, acknowledges or copies
 * what is stored there. RunArchive picks an entry of the Actions() table, lets it add its options,
 * parses and checks the command line and then runs it, so the action functions start with a valid
 * timeout and file count. Pull and Import both fill an archive::Batch and end in Store. Pull talks
 * to the device through a DeviceSession and keeps a ring mark per area, so that the next run reads
 * just the slots written since. Messages and exit codes carry each outcome; what the user must
 * correct goes through Usage.
 */
#include "CliArchive.h"

#include "Archive.h"
#include "ArchiveAreas.h"
#include "ArchiveFiles.h"
#include "CliDevice.h"
#include "CliText.h"
#include "DeviceInfo.h"
#include "FileIO.h"
#include "ImageParts.h"
#include "Messages.h"
#include "TextGrid.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace cli {

namespace {

// Overview() fills the three places: %1 takes the action lines, %2 the default database and %3 the
// default wait in seconds.
const QString kUsage =
    QStringLiteral("Использование: varnex archive pull|import|export|statement|list|status|ack|backup [параметры]\n\n"
                   "Архив измерений: записи из колец прибора, которые ещё не сохранены, в базу данных.\n\n"
                   "%1\n"
                   "У всех: --db FILE|postgresql://пользователь@узел[:порт]/база (по умолчанию %2)\n"
                   "и --db-timeout SECONDS (дольше ждать базу действие не будет; по умолчанию %3).\n"
                   "Анализатор - имя (--analyzer; по умолчанию ПОРТ:НОМЕР) и код прошивки.\n"
                   "Области: log, notepad, measurements.\n"
                   "Справка по действию: varnex archive ДЕЙСТВИЕ --help.\n");

// Gives back the exit code, so that a caller can report a mistake in the command line and leave
// with a single return statement.
int Usage(const QString &text)
{
    Message(text);
    Message(QStringLiteral("справка: varnex archive --help"));
    return ExitUsage;
}

// --db as given (its folder must exist), or the default, whose folder is made.
QString DatabaseOf(const QCommandLineParser &p)
{
    // The value is tested, not the presence of the option, so --db with an empty text also falls
    // back to the default.
    if (!p.value(QStringLiteral("db")).isEmpty())
        return p.value(QStringLiteral("db"));
    // SQLite creates a missing file but not a missing folder, so on a first run the default
    // database could not be opened without the mkpath below.
    const QString db = archive::DefaultDatabase();
    QDir().mkpath(QFileInfo(db).absolutePath());
    return db;
}

// --db-timeout, checked before anything runs; 0 when it is no number of seconds.
int WaitSecondsOf(const QCommandLineParser &p)
{
    // RunArchive calls this once before the action starts and rejects a 0, so the later call in
    // OpenArchive gets a usable number.
    if (!p.isSet(QStringLiteral("db-timeout")))
        return archive::kDatabaseWaitSeconds;
    bool ok = false;
    const int seconds = p.value(QStringLiteral("db-timeout")).toInt(&ok);
    // Both ends of the range count: "3600" is taken, while "3601", "0" and "abc" all come back as
    // 0.
    return ok && seconds >= 1 && seconds <= 3600 ? seconds : 0;
}

// Prints the archive's error itself, so callers return ExitFailed without another message.
bool OpenArchive(archive::Archive &a, const QCommandLineParser &p)
{
    if (a.Open(DatabaseOf(p), WaitSecondsOf(p)))
        return true;
    Message(a.Error());
    return false;
}

// The last step of pull and import. The batch is handed over whole, and the archive answers with
// the number of records that were new to it, or with nothing on failure.
int Store(archive::Archive &a, const archive::Batch &batch)
{
    const std::optional<int> stored = a.Store(batch);
    if (!stored) {
        Message(a.Error());
        return ExitFailed;
    }
    // Counts what the batch holds, known records included. If 40 records were read and 37 of them
    // are already in the archive, the line says 40 read and 3 new.
    int read = 0;
    for (const archive::AreaRecords &area : batch.areas)
        read += int(area.records.size());
    Print(QStringLiteral("%1 (%2): прочитано записей %3, сохранено новых %4\n")
              .arg(ShownName(batch.analyzer), ShownName(batch.firmware), QString::number(read),
                   QString::number(*stored)));
    return ExitOk;
}

// Reads an area of a ring already pulled from: the slot count and newest
// index, a few bytes of the marked slot (is it still there?), the slots
// written after it and the newest index again. The letters are the mark's:
// an analyzer is its firmware, and its layout with it. How many slots
// followed the mark (`*readSlots` marks them); -1 when the whole ring must be read
// instead (another layout, or the marked slot overwritten: `*turnedOver`).
// `count` >= 0 reads that many again (the second pass of --verify).
// Nothing after a message.
std::optional<int> ReadSinceMark(DeviceSession &session, const archive::AreaRead &area, const archive::RingMark &mark,
                                 int count, DeviceImage *read, int *newestAfter, archive::SlotMask *readSlots,
                                 bool *turnedOver)
{
    // A reference, not a copy: each session.Read below refreshes these same cells, so the
    // comparisons see what has just come over the line.
    const DeviceImage &image = session.Link().Image;
    // An area starts with the number of letters, then the letters, the slot count, the newest
    // index and the slots. With the area at 100 and 5 letters, the letters are in 101..105, the
    // slot count in 106, the newest index in 107, and slot 0 starts at 108.
    const int n = int(mark.letters.size());
    const int countAddress = area.address + n + 1;
    const int slotSize = int(mark.data.size());
    const int firstSlot = area.address + n + 3;
    // True when the last cell of the slot still belongs to the area. With slot 0 at 108 and 10
    // cells a slot, slot 2 ends at 108 + 3 * 10 - 1 = 137, which must not exceed area.last.
    const auto inRange = [&](int slot) { return firstSlot + (slot + 1) * slotSize - 1 <= area.last; };
    // The letter count is read alone and first, because every address computed above depends on
    // it. If it differs from the mark's, those addresses mean nothing and the whole ring has to be
    // read.
    if (!session.Read(area.address, area.address))
        return std::nullopt;
    if (image[size_t(area.address)] != n)
        return -1;
    if (!session.Read(countAddress, countAddress + 1))
        return std::nullopt;
    const int c = image[size_t(countAddress)];
    const int newest = image[size_t(countAddress + 1)];
    // The test of newest against c also turns away an empty ring: with c = 0 any index is too
    // large. The modulo operations further down therefore never divide by zero. The last slot must
    // fit as well, so no later read leaves the area.
    if (c != mark.slotCount || newest >= c || !inRange(c - 1))
        return -1;
    const int marked = firstSlot + mark.newest * slotSize;
    // The ranges are offsets within a slot, both ends included. Comparing these few cells with the
    // data kept in the mark shows whether the marked record is still in its place.
    for (const auto &[from, to] : archive::ProbeRanges(area.name, mark.letters)) {
        if (!session.Read(marked + from, marked + to))
            return std::nullopt;
        if (QByteArray(reinterpret_cast<const char *>(image.data()) + marked + from, to - from + 1)
            != mark.data.mid(from, to - from + 1)) {
            // The marked slot now holds something else, so the distance from the mark no longer
            // tells how many records were written. The second pass of a verified pull gives no
            // pointer here, since the first pass has settled the question.
            if (turnedOver)
                *turnedOver = true;
            return -1;
        }
    }
    // Distance from the mark to the newest slot around the ring. With 20 slots, the mark at 17 and
    // the newest at 2, it is (2 - 17 + 20) % 20 = 5: slots 18, 19, 0, 1 and 2. A result of 0 means
    // nothing new and not a full turn, because a full turn would have changed the marked slot
    // checked above.
    const int news = count >= 0 ? count : (newest - mark.newest + c) % c;
    *readSlots = archive::SlotMask(size_t(c), false);
    *newestAfter = -1;
    if (news > 0) {
        // One or two runs of readSlots: up to the ring's end, then from its start.
        const int first = (mark.newest + 1) % c;
        // For the same example the first new slot is 18, so this run is min(5, 20 - 18) = 2 slots,
        // 18 and 19. The second read then takes the remaining 3 from the start of the ring.
        const int firstRun = std::min(news, c - first);
        if (!session.Read(firstSlot + first * slotSize, firstSlot + (first + firstRun) * slotSize - 1))
            return std::nullopt;
        if (news > firstRun && !session.Read(firstSlot, firstSlot + (news - firstRun) * slotSize - 1))
            return std::nullopt;
        // Marks exactly the slots just read. The other slots of the image were not refreshed in
        // this pass, and the mask is how the callers' extraction and comparison learn that.
        for (int k = 0; k < news; ++k)
            (*readSlots)[size_t((first + k) % c)] = true;
    }
    *read = image;
    // Just the letter count was read from the device on this path. The letters themselves are put
    // into the copy from the mark, so that the copy describes its own slots. The copy is taken
    // before the newest index is read again and thus keeps the index that belongs to these slots.
    std::copy(mark.letters.begin(), mark.letters.end(), read->begin() + area.address + 1);
    if (news > 0) {
        // Slots the analyzer wrote meanwhile are left to the next pull.
        if (!session.Read(countAddress + 1, countAddress + 1))
            return std::nullopt;
        *newestAfter = image[size_t(countAddress + 1)];
    }
    return news;
}

// "PORT:N"; the demo analyzer is "demo-milk:N" or "demo-beverage:N".
QString DefaultAnalyzerName(const DeviceTarget &target)
{
    // The two-argument arg() puts both texts in at once, so a percent sign in a port name is not
    // taken for a place to fill.
    const QString where = target.demo ? QStringLiteral("demo-") + ModelName(*target.demo) : target.port;
    return QStringLiteral("%1:%2").arg(where, QString::number(target.device));
}

// Checks the command line, opens the archive, reads each area and stores everything as one batch
// at the end. Until Store is reached nothing read from the device is kept, so a broken line or an
// interruption leaves the stored records and marks as they were.
int Pull(const QCommandLineParser &p)
{
    DeviceTarget target;
    // TakeTarget answers with the text of what is wrong with the options; an empty text means that
    // the target is filled in.
    const QString problem = TakeTarget(p, &target);
    if (!problem.isEmpty())
        return Usage(problem);
    archive::Batch batch;
    batch.analyzer =
        p.isSet(QStringLiteral("analyzer")) ? p.value(QStringLiteral("analyzer")) : DefaultAnalyzerName(target);
    // An explicitly empty name is refused instead of being replaced by the default, since the name
    // is the key under which records and marks are found again.
    if (batch.analyzer.isEmpty())
        return Usage(QStringLiteral("--analyzer ждёт имя"));

    // The database first: a pull that cannot be stored is not worth the line time.
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    if (!a.CheckWritable()) {
        Message(a.Error());
        return ExitFailed;
    }
    // A pull that ends without storing leaves its reason for `archive status`.
    struct FailureRecord {
        // References to the archive and the batch's name. Both are declared before this object and
        // therefore outlive it, which its destructor relies on.
        archive::Archive &a;
        const QString &analyzer;
        // Set after Store succeeds. Until then each return below leads to the destructor writing a
        // failure, so a new early return needs no code of its own for that.
        bool stored = false;
        ~FailureRecord()
        {
            // Takes the messages gathered up to the moment of leaving, so the message about a
            // failure has to be given before the return.
            if (!stored)
                a.RecordFailure(analyzer, QDateTime::currentDateTimeUtc(), Messages().join(QStringLiteral("; ")));
        }
    } failure{a, batch.analyzer};

    DeviceSession session;
    if (!session.Open(target))
        return ExitFailed;
    const std::uint8_t version = session.ReadVersion();
    // A version of 0 stands for a read that did not succeed.
    if (version == 0)
        return ExitFailed;
    // The version decides which areas there are and where they lie. No areas means a device whose
    // memory layout is not known here, and the pull stops before reading any of it.
    const std::vector<archive::AreaRead> areas = archive::PullAreas(version);
    if (areas.empty()) {
        Message(QStringLiteral("%1 (код версии %2)").arg(Messages::ErrVersion).arg(version));
        return ExitFailed;
    }
    // Has to come before the areas, because a mark is looked up by analyzer, firmware and area.
    // For a version whose firmware code cannot be read the text stays empty, and the marks are
    // then looked up with that empty text.
    if (archive::FirmwareReadable(version)) {
        if (!session.Read(kFirmwareFirst, kFirmwareLast))
            return ExitFailed;
        batch.firmware = FirmwareCodeText(session.Link().Image);
    }
    const bool verify = p.isSet(QStringLiteral("verify"));
    const DeviceImage &image = session.Link().Image;
    // One pass over a whole area: its cells, then its newest index again.
    const auto readArea = [&](const archive::AreaRead &area, DeviceImage *read, int *newestAfter) {
        // On false the caller ends the pull. The copy is taken only after the whole area has
        // arrived, so it does not hold half of one.
        if (!session.Read(area.first, area.last))
            return false;
        // The analyzer may measure while its ring is read: the newest index
        // read again tells which readSlots changed under the read.
        *read = image;
        *newestAfter = -1;
        // An area without such an index keeps -1 in newestAfter. The copy was made before this
        // extra read, so it still has the index as it was when the slots were read, and the two
        // can be compared.
        if (const std::optional<int> index = archive::NewestIndexAddress(*read, area)) {
            if (!session.Read(*index, *index))
                return false;
            *newestAfter = image[size_t(*index)];
        }
        return true;
    };
    // Set when --verify rejects an area. The loop goes on to the other areas, and the exit code
    // and the stored outcome tell of it at the end.
    bool disagreed = false;
    for (const archive::AreaRead &area : areas) {
        std::optional<archive::RingMark> mark;
        // False means a database error. An analyzer pulled for the first time simply gets no mark,
        // news stays -1, and the whole ring is read.
        if (!a.Mark(batch.analyzer, batch.firmware, area.name, &mark)) {
            Message(a.Error());
            return ExitFailed;
        }
        DeviceImage read{};
        int newestAfter = -1;
        // Stays empty when the whole ring is read: ReadSinceMark fills it only after its last
        // chance to answer -1.
        archive::SlotMask readSlots;
        int news = -1; // readSlots after the mark; -1: the whole ring is read
        bool turnedOver = false;
        if (mark) {
            // The -1 asks for the slots to be counted from the mark. No value at all is a failed
            // transfer and ends the pull, while a found value of -1 only leads to the full read
            // below.
            const std::optional<int> found =
                ReadSinceMark(session, area, *mark, -1, &read, &newestAfter, &readSlots, &turnedOver);
            if (!found)
                return ExitFailed;
            news = *found;
        }
        if (news < 0 && !readArea(area, &read, &newestAfter))
            return ExitFailed;
        // With no new slots there is nothing to build a mark from: only the probed cells of the
        // marked slot were read this time, not its full data. The batch then carries no mark for
        // this area.
        const auto markOf = [&](const DeviceImage &from) {
            return news == 0 ? std::nullopt : archive::MarkOf(from, area);
        };
        // The full read has succeeded by now, but records written and overwritten since the last
        // pull are gone from the device. The flag travels with the area and becomes the gap that
        // status reports until it is acknowledged.
        if (turnedOver)
            Message(QStringLiteral("Область %1: с прошлого чтения кольцо прибора перезаписано целиком, "
                                   "часть записей могла пропасть")
                        .arg(area.name));
        // Without --verify a single pass is enough. newestAfter and the slot mask go along, so
        // that the extraction knows which slots were read and which may have changed meanwhile.
        if (!verify) {
            batch.areas.push_back(archive::ExtractRecords(read, area, newestAfter, readSlots));
            batch.areas.back().mark = markOf(read);
            batch.areas.back().turnedOver = turnedOver;
            continue;
        }
        DeviceImage again{};
        int newestAfterAgain = -1;
        // The second pass must cover the same slots as the first. It is therefore given the number
        // found then and does not count again: if 5 slots followed the mark and a sixth is written
        // between the passes, it still reads those 5.
        if (news >= 0) {
            const std::optional<int> same =
                ReadSinceMark(session, area, *mark, news, &again, &newestAfterAgain, &readSlots, nullptr);
            if (!same)
                return ExitFailed;
            // Between the passes the slot count, the letter count or the marked slot changed, so
            // the same slots can no longer be found from the mark. Only this area is dropped.
            if (*same < 0) {
                Message(QStringLiteral("Проверка не пройдена: область %1, кольцо прибора изменилось между чтениями; "
                                       "записи этой области не сохранены")
                            .arg(area.name));
                disagreed = true;
                continue;
            }
        } else if (!readArea(area, &again, &newestAfterAgain)) {
            return ExitFailed;
        }
        const archive::CheckedRecords checked =
            archive::CompareReads(read, newestAfter, again, newestAfterAgain, area, readSlots);
        // One differing cell rejects the whole area, and its mark is not moved either, so the next
        // pull starts from the same place. The message shows both bytes as two hex digits, for
        // example 0a / 1a.
        if (checked.firstDifference) {
            const int at = *checked.firstDifference;
            Message(QStringLiteral("Проверка не пройдена: область %1, первое расхождение в ячейке %2 "
                                   "(первое / второе чтение, hex: %3 / %4); записи этой области не сохранены")
                        .arg(area.name)
                        .arg(at)
                        .arg(read[size_t(at)], 2, 16, QLatin1Char('0'))
                        .arg(again[size_t(at)], 2, 16, QLatin1Char('0')));
            disagreed = true;
            continue;
        }
        batch.areas.push_back(checked.records);
        // The first pass's newest: what either pass saw written after it is
        // left to the next pull.
        batch.areas.back().mark = markOf(read);
        batch.areas.back().turnedOver = turnedOver;
    }
    // Asked once more before storing, so that an interrupted run saves nothing, not even the areas
    // already read.
    if (Interrupted()) {
        Message(QStringLiteral("%1 (прервано)").arg(Messages::ErrNotDone));
        return ExitFailed;
    }
    // The areas both reads agree on are stored all the same; the run fails.
    if (batch.areas.empty())
        return ExitFailed;
    // One time for the whole batch, taken after the reading has ended.
    batch.seen = QDateTime::currentDateTimeUtc();
    archive::PullOutcome outcome;
    // A pull with a rejected area counts as not good even though its other areas are stored. The
    // message joins everything said during the run, warnings included.
    outcome.ok = !disagreed;
    outcome.message = Messages().join(QStringLiteral("; "));
    // One overwritten ring is enough to mark the entire pull as having a possible gap.
    for (const archive::AreaRecords &area : batch.areas)
        outcome.gap = outcome.gap || area.turnedOver;
    batch.outcome = outcome;
    const int stored = Store(a, batch);
    // Also set when an area was rejected: the outcome stored with the batch already carries that
    // failure, and the destructor must not record it a second time.
    failure.stored = stored == ExitOk;
    return disagreed ? ExitFailed : stored;
}

// Feeds a saved image through the same extraction and Store as a pull. No device is involved, so
// the batch gets neither marks nor a pull outcome, and the next pull continues from the marks it
// had.
int Import(const QCommandLineParser &p, const QString &file)
{
    archive::Batch batch;
    batch.analyzer = p.value(QStringLiteral("analyzer"));
    // There is no default name here: the port and device number that pull would use are not known
    // for a file.
    if (batch.analyzer.isEmpty())
        return Usage(QStringLiteral("нужен --analyzer: имя анализатора, с которого снят образ"));
    const std::optional<DeviceImage> loaded = LoadImageFile(file);
    if (!loaded) {
        Message(QStringLiteral("%1: %2").arg(Messages::ErrReadFile, file));
        return ExitFailed;
    }
    const DeviceImage &image = *loaded;
    // The areas depend on the model, which is worked out from the image itself, so a file that
    // does not tell its model is refused before the database is opened.
    const std::optional<archive::Model> model = archive::ImageModel(image);
    if (!model) {
        Message(QStringLiteral("%1: модель прибора по коду прошивки не определена").arg(file));
        return ExitFailed;
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    batch.firmware = FirmwareCodeText(image);
    // The moment of the import, not the moment the image was taken.
    batch.seen = QDateTime::currentDateTimeUtc();
    // An image on disk does not change while it is read, so the extraction gets no later index and
    // no slot mask.
    for (const archive::AreaRead &area : archive::ImageAreas(image, *model))
        batch.areas.push_back(archive::ExtractRecords(image, area));
    return Store(a, batch);
}

// A date (whole day) or a date and time, local unless it names its zone.
// `end`: a date alone means the end of that day.
std::optional<QDateTime> ParseTime(const QString &text, bool end)
{
    // QDate takes the date part of a longer text too.
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    // A date given as the upper bound becomes midnight of the following day: --to 2024-05-10 gives
    // 2024-05-11 00:00, which takes in the whole of the 10th.
    if (date.isValid())
        return QDateTime(end ? date.addDays(1) : date, QTime(0, 0));
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (t.isValid())
        return t;
    return std::nullopt;
}

// The areas with records of the analyzer (any when empty), by name.
std::optional<QStringList> AreasWithRecords(archive::Archive &a, const QString &analyzer)
{
    // The archive's error is left for the caller to print.
    const std::optional<std::vector<archive::AreaSummary>> list = a.List();
    if (!list)
        return std::nullopt;
    QStringList areas;
    // The summary has separate entries for each analyzer and firmware, so the same area can turn
    // up repeatedly; it is taken once, and only if it has records.
    for (const archive::AreaSummary &s : *list)
        if ((analyzer.isEmpty() || s.analyzer == analyzer) && s.count > 0 && !areas.contains(s.area))
            areas << s.area;
    // Gives the sheets and the names in messages a fixed order.
    areas.sort();
    return areas;
}

// --xlsx or --excel-csv with -o FILE: the writer, or nothing after a
// usage message (*exit set).
std::unique_ptr<archive::TableWriter> SpreadsheetWriter(const QCommandLineParser &p, int *exit)
{
    // The caller has already seen that one of the two options is set, so when this is false the
    // format is the Excel CSV.
    const bool xlsx = p.isSet(QStringLiteral("xlsx"));
    const QString output = p.value(QStringLiteral("output"));
    if (xlsx && p.isSet(QStringLiteral("excel-csv"))) {
        *exit = Usage(QStringLiteral("--xlsx и --excel-csv вместе не бывают"));
        return nullptr;
    }
    // A dash means standard output for the text formats, but here it is refused like a missing
    // name.
    if (output.isEmpty() || output == QLatin1String("-")) {
        *exit = Usage(QStringLiteral("%1 пишет в файл: укажите -o FILE")
                          .arg(xlsx ? QStringLiteral("--xlsx") : QStringLiteral("--excel-csv")));
        return nullptr;
    }
    // "CSV для Excel" follows the desktop's language, as Excel there reads it.
    return xlsx ? archive::XlsxWriter(output) : archive::ExcelCsvWriter(output, QLocale());
}

// Some write errors come to light only when the file is closed, so success is decided here and not
// after the last row.
int FinishWriter(archive::TableWriter &writer)
{
    if (writer.Finish())
        return ExitOk;
    Message(writer.Error());
    return ExitFailed;
}

// The records as a spreadsheet file: a sheet per area, rows streamed.
int ExportSpreadsheet(const QCommandLineParser &p, const archive::RecordQuery &selection)
{
    // Checked before the writer is made, so contradictory options end the run before any file or
    // database is touched.
    if (p.isSet(QStringLiteral("csv")))
        return Usage(QStringLiteral("--csv не сочетается с --xlsx и --excel-csv"));
    int exit = ExitOk;
    std::unique_ptr<archive::TableWriter> writer = SpreadsheetWriter(p, &exit);
    if (!writer)
        return exit;
    // The file is written on a second thread while the next rows are read.
    writer = archive::InBackground(std::move(writer));
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    QStringList areas;
    if (!selection.area.isEmpty()) {
        areas << selection.area;
    } else {
        // Without --area each area that has records gets a sheet of its own. A CSV file has no
        // sheets, so more than one area is then a usage error.
        const std::optional<QStringList> found = AreasWithRecords(a, selection.analyzer);
        if (!found) {
            Message(a.Error());
            return ExitFailed;
        }
        areas = *found;
        if (areas.size() > 1 && p.isSet(QStringLiteral("excel-csv")))
            return Usage(QStringLiteral("в файл CSV входит одна область, а выбраны %1; укажите --area")
                             .arg(areas.join(QStringLiteral(", "))));
        // With no area to show, log stands in, so that the loop below runs once for an empty
        // archive too.
        if (areas.isEmpty())
            areas << QStringLiteral("log");
    }
    qint64 rows = 0;
    for (const QString &area : areas) {
        archive::TableQuery query;
        query.analyzer = selection.analyzer;
        query.area = area;
        query.seenFrom = selection.from;
        query.seenTo = selection.to;
        // One flag per area: the sheet is begun with the first block, because the title and the
        // columns arrive with it, and later blocks only add rows.
        bool begun = false;
        const bool ok = a.StreamTable(
            query, QLocale(),
            [&](archive::Table &block) {
                if (!begun && !writer->Begin(block.title, block.columns))
                    return false;
                begun = true;
                // Counted before the rows are moved into the writer, which leaves the block
                // without them.
                rows += qint64(block.rows.size());
                return writer->Write(std::move(block.rows));
            },
            archive::CellTexts::TextCells);
        if (!ok) {
            // The stream also ends when the callback returns false. In that case the archive has
            // no error of its own, and the writer's text is the one to show.
            Message(a.Error().isEmpty() ? writer->Error() : a.Error());
            // The run has failed already, so the result is not looked at; the call ends the writer
            // in an orderly way.
            writer->Finish();
            return ExitFailed;
        }
    }
    // A notice, not an error: the exit code still depends on the writer alone.
    if (rows == 0)
        Message(QStringLiteral("В архиве нет таких записей"));
    return FinishWriter(*writer);
}

// --analyzer, --area, --from and --to into `query`; the usage exit code
// after a message when one is wrong. `wallTime`: the bounds are the records'
// own times, which have no zone, so they are taken as written.
template<class Query> std::optional<int> ParseRecordFilter(const QCommandLineParser &p, Query *query, bool wallTime)
{
    // Shared by export and statement, whose query types have the same four fields. The result is
    // inverted from what one may expect: no value means all is well, a value is the exit code to
    // return.
    query->analyzer = p.value(QStringLiteral("analyzer"));
    query->area = p.value(QStringLiteral("area"));
    if (!query->area.isEmpty() && !archive::KnownArea(query->area))
        return Usage(QStringLiteral("--area ждёт log, notepad или measurements"));
    // Pairs each option with its field and with the reading of a bare date. Only "to" has the end
    // flag, so a single date given to both options selects that one day.
    for (const auto &[name, end, target] : {std::tuple{QStringLiteral("from"), false, &query->from},
                                            std::tuple{QStringLiteral("to"), true, &query->to}}) {
        if (!p.isSet(name))
            continue;
        const std::optional<QDateTime> t = ParseTime(p.value(name), end);
        if (!t)
            return Usage(QStringLiteral("--%1 ждёт дату ГГГГ-ММ-ДД или дату и время ГГГГ-ММ-ДДTЧЧ:ММ[:СС], а не \"%2\"")
                             .arg(name, p.value(name)));
        *target = wallTime ? archive::WallTime(t->date(), t->time()) : *t;
    }
    return std::nullopt;
}

// Builds the per-group summary for a single area, and sends it either to a spreadsheet writer or
// as tab-separated text to standard output.
int Statement(const QCommandLineParser &p)
{
    archive::TableQuery query;
    // The true asks for wall-clock bounds: the period is compared with the times the device itself
    // wrote into its records, not with the moment they were first seen.
    if (const std::optional<int> wrong = ParseRecordFilter(p, &query, true))
        return *wrong;
    std::unique_ptr<archive::TableWriter> writer;
    // The writer is set up before the archive is opened, so wrong spreadsheet options are reported
    // without waiting for a database. It stays null for text output, which is what the branch
    // further down tests.
    if (p.isSet(QStringLiteral("xlsx")) || p.isSet(QStringLiteral("excel-csv"))) {
        int exit = ExitOk;
        if (!(writer = SpreadsheetWriter(p, &exit)))
            return exit;
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    if (query.area.isEmpty()) {
        // Areas have different columns, so one table cannot hold two. The area may be left out
        // when the archive has just one for this analyzer.
        const std::optional<QStringList> areas = AreasWithRecords(a, query.analyzer);
        if (!areas) {
            Message(a.Error());
            return ExitFailed;
        }
        if (areas->size() > 1)
            return Usage(QStringLiteral("в ведомость входит одна область, а в архиве их %1; укажите --area")
                             .arg(areas->join(QStringLiteral(", "))));
        // The only area found, or log when there is none. The statement is then empty but still
        // has a table to print.
        query.area = areas->value(0, QStringLiteral("log"));
    }
    const std::optional<archive::Statement> statement = a.GroupStatement(query);
    if (!statement) {
        Message(a.Error());
        return ExitFailed;
    }
    // The table is written all the same, with its header and no rows.
    if (statement->rows.empty())
        Message(QStringLiteral("В архиве нет таких записей"));
    const archive::Table table = archive::StatementTable(*statement, QLocale());
    if (writer) {
        if (!archive::WriteTable(*writer, table)) {
            Message(writer->Error());
            writer->Finish();
            return ExitFailed;
        }
        return FinishWriter(*writer);
    }
    // The text form has one header line with the unit after the name, then one line per row, with
    // tabs between the cells.
    QStringList header;
    for (const archive::Column &c : table.columns)
        header << (c.unit.isEmpty() ? c.header : c.header + QStringLiteral(", ") + c.unit);
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const archive::Row &row : table.rows) {
        QStringList cells;
        for (const archive::Cell &cell : row)
            cells << cell.text;
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    Print(text);
    return ExitOk;
}

// Streams the records twice removed from memory limits: a first query finds the kinds of record
// and the table's width, and a second one passes the records through a block decoder to the
// output. Spreadsheet formats branch off early, since they may hold several areas.
int Export(const QCommandLineParser &p)
{
    archive::RecordQuery query;
    // The false keeps the bounds as real moments, because an export is selected by when a record
    // was first seen.
    if (const std::optional<int> wrong = ParseRecordFilter(p, &query, false))
        return *wrong;
    if (p.isSet(QStringLiteral("xlsx")) || p.isSet(QStringLiteral("excel-csv")))
        return ExportSpreadsheet(p, query);
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    // A first pass tells what the selection holds: one table has one layout
    // (one area of one analyzer), and its grid is as wide as the widest
    // letters' among the records.
    const std::optional<std::vector<archive::Archive::RecordKind>> kinds = a.RecordKinds(query);
    if (!kinds) {
        Message(a.Error());
        return ExitFailed;
    }
    // The distinct pairs of analyzer and area in the selection. More than one pair means more than
    // one table, and their sorted names go into the message.
    QSet<QString> groups;
    std::optional<archive::Model> model;
    bool readable = true;
    int columns = 0;
    for (const archive::Archive::RecordKind &k : *kinds) {
        groups.insert(ShownName(k.analyzer) + QStringLiteral(" / ") + ShownName(k.area));
        const std::optional<archive::Model> m = archive::AreaModel(k.area);
        // A width of 0 marks a kind that cannot be laid out, either for an unknown area or for
        // letters that give no columns. It also clears readable, which holds back the message
        // about several groups.
        const int width = m ? archive::RecordsGridColumns(*m, k.letters) : 0;
        readable = readable && width > 0;
        if (m && !model)
            model = m;
        // Kinds of 9 and 12 columns give a table of 12, and the rows of the narrower kind are
        // filled up with empty cells.
        columns = std::max(columns, width);
    }
    // A record that fails its check is the error, named by the pass below.
    if (readable && groups.size() > 1) {
        QStringList names = groups.values();
        names.sort();
        return Usage(QStringLiteral("выборка содержит несколько областей или анализаторов (%1); "
                                    "укажите --analyzer и --area")
                         .arg(names.join(QStringLiteral(", "))));
    }
    if (kinds->empty())
        Message(QStringLiteral("В архиве нет таких записей"));

    const bool csv = p.isSet(QStringLiteral("csv"));
    const QString output = p.value(QStringLiteral("output"));
    OutputStream out;
    // Opened only after the selection has been accepted, so a refused command does not touch an
    // existing output file.
    if (!out.Open(output.isEmpty() ? QStringLiteral("-") : output))
        return ExitFailed;
    // Rows go out a block of the grid at a time, as the whole grid's would:
    // every row `columns` wide, the captions the first block's.
    QByteArray pending;
    bool header = false;
    // Turns false on the first failed write and stays so. The record stream looks at it and stops,
    // and the exit code depends on it.
    bool written = true;
    const auto put = [&](QByteArray bytes, bool last) {
        pending += bytes;
        // Bytes are collected and written out once there are 256 KiB (1 << 18) of them. The final
        // call passes last = true to send whatever is left.
        if (written && (last || pending.size() >= 1 << 18)) {
            written = out.Write(pending);
            pending.clear();
        }
    };
    // CSV: what each row leads with, for the records still in the decoder.
    struct Lead {
        QString analyzer, firmware, area, firstSeen;
    };
    // A queue in step with the decoder: one entry goes in for each record added and one comes out
    // for each row delivered, in the same order. Adding to one without the other would attach rows
    // to the wrong analyzer.
    std::deque<Lead> leads;
    // Four fixed names, then the captions from row 0 of the block. Without a block the caption
    // cells stay empty, but their number is kept, so that the header is as wide as the rows.
    const auto csvHeader = [&](const TextGrid *block) {
        QStringList row = {QStringLiteral("analyzer"), QStringLiteral("firmware"), QStringLiteral("area"),
                           QStringLiteral("first_seen")};
        for (int c = 0; c < columns; ++c)
            row << (block ? block->Cell(c, 0) : QString());
        return row;
    };
    // The windows' format follows the desktop; CSV is read by programs.
    archive::RecordsGridBlocks decoder(
        model.value_or(archive::Model::Milk), csv ? QLocale::c() : QLocale(), [&](const TextGrid *block, int count) {
            if (csv) {
                std::vector<QStringList> rows;
                if (!header)
                    rows.push_back(csvHeader(block));
                // Row 0 of a block holds the captions, so the records are in rows 1 to count.
                // Without a block each record still takes its lead from the queue and becomes a
                // row with empty cells.
                for (int r = 1; r <= count; ++r) {
                    const Lead lead = std::move(leads.front());
                    leads.pop_front();
                    QStringList row = {lead.analyzer, lead.firmware, lead.area, lead.firstSeen};
                    for (int c = 0; c < columns; ++c)
                        row << (block ? block->Cell(c, r) : QString());
                    rows.push_back(std::move(row));
                }
                header = true;
                put(archive::CsvBytes(rows), false);
                return;
            }
            // Only the first block has a caption row to pass on. With 100 records it yields 101
            // rows, and each following block of 100 yields 100.
            TextGrid rows(columns, count + (header ? 0 : 1));
            // Once the header is out, copying starts at row 1 of the block, which lands in row 0
            // here; for the first block the rows keep their numbers.
            const int first = header ? 1 : 0;
            for (int r = first; block && r <= count; ++r)
                for (int c = 0; c < block->ColCount; ++c)
                    rows.SetCell(c, r - first, block->Cell(c, r));
            header = true;
            // The window format is encoded as windows-1251, unlike the CSV branch above.
            put(GridTextBytes(rows, ExportEncoding::Cp1251), false);
        });
    const bool read = a.StreamRecords(query, [&](std::vector<archive::ArchivedRecord> &records) {
        for (archive::ArchivedRecord &r : records) {
            // The lead must be queued before the record is added: Add may complete a block and
            // call back at once, and that block already takes this record's lead.
            if (csv)
                leads.push_back({r.analyzer, r.firmware, r.area, r.firstSeen.toString(Qt::ISODateWithMs)});
            decoder.Add({std::move(r.letters), std::move(r.data)});
        }
        return written;
    });
    // A failed write also ends the stream with false. The archive's error is empty then, and there
    // is nothing of its own to print.
    if (!read) {
        if (!a.Error().isEmpty())
            Message(a.Error());
        return ExitFailed;
    }
    // Delivers the records still waiting in an unfilled block. The tail is flushed only after
    // this, or those rows would be lost.
    decoder.Finish();
    // A CSV file has its header line even when nothing was selected, so a reading program still
    // finds the column names.
    if (csv && !header)
        put(archive::CsvBytes({csvHeader(nullptr)}), false);
    put({}, true);
    // Success needs every write to have worked and the output to be closed without error.
    return written && out.Finish() ? ExitOk : ExitFailed;
}

// An --analyzer given to list, status or ack must name one.
bool AnalyzerFilterGiven(const QCommandLineParser &p)
{
    // An empty name further down means no filter at all. Without this check, --analyzer "" from a
    // script with an unset variable would make ack confirm the gaps of every analyzer.
    return !p.isSet(QStringLiteral("analyzer")) || !p.value(QStringLiteral("analyzer")).isEmpty();
}

int List(const QCommandLineParser &p)
{
    const QString only = p.value(QStringLiteral("analyzer"));
    if (!AnalyzerFilterGiven(p))
        return Usage(QStringLiteral("--analyzer ждёт имя"));
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    const std::optional<std::vector<archive::AreaSummary>> list = a.List();
    if (!list) {
        Message(a.Error());
        return ExitFailed;
    }
    // The table for people shows local time, and a dash where there is no time.
    const auto time = [](const QDateTime &t) {
        return t.isValid() ? t.toLocalTime().toString(Qt::ISODate) : QStringLiteral("-");
    };
    const bool json = p.isSet(QStringLiteral("json"));
    QString text = QStringLiteral("анализатор\tпрошивка\tобласть\tзаписей\tпервая\tпоследняя\n");
    QJsonArray rows;
    // Separates an empty archive from a name that is not in it; only the latter gets a message.
    bool any = false;
    for (const archive::AreaSummary &s : *list) {
        if (!only.isEmpty() && s.analyzer != only)
            continue;
        any = true;
        // JSON escapes what ShownName would: names go as stored.
        rows.append(QJsonObject{{QStringLiteral("analyzer"), s.analyzer},
                                {QStringLiteral("firmware"), s.firmware},
                                {QStringLiteral("area"), s.area.isEmpty() ? QJsonValue::Null : QJsonValue(s.area)},
                                {QStringLiteral("records"), s.count},
                                {QStringLiteral("first_seen"), JsonTime(s.firstSeen)},
                                {QStringLiteral("last_seen"), JsonTime(s.lastSeen)}});
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(ShownName(s.analyzer), ShownName(s.firmware),
                         s.area.isEmpty() ? QStringLiteral("-") : ShownName(s.area), QString::number(s.count),
                         time(s.firstSeen), time(s.lastSeen));
    }
    // An unknown name is reported, but the exit code stays ExitOk and the empty list is printed,
    // so JSON readers still get a document.
    if (!any && !only.isEmpty())
        Message(QStringLiteral("В архиве нет анализатора \"%1\"").arg(ShownName(only)));
    if (json)
        PrintJson({{QStringLiteral("areas"), rows}});
    else
        Print(text);
    return ExitOk;
}

// "90", "90s", "30m", "2h", "1d": seconds; nothing for anything else.
std::optional<qint64> ParseAge(const QString &text)
{
    // At most nine digits are allowed, so the largest product, 999999999 * 86400, or about 8.6e13,
    // fits easily into 64 bits.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd]?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // A bare number and the letter s both mean seconds. "2h" gives 2 * 3600 = 7200.
    const qint64 unit = m.captured(2) == QLatin1String("m")   ? 60
                        : m.captured(2) == QLatin1String("h") ? 3600
                        : m.captured(2) == QLatin1String("d") ? 86400
                                                              : 1;
    return m.captured(1).toLongLong() * unit;
}

// The help text of the status action names these numbers, and scripts that watch the archive
// depend on them, so the two have to change together.
enum StatusExit { ExitStale = 3, ExitGap = 4 };

// Judges each analyzer by two questions, whether its last good pull is recent enough and whether
// gaps are waiting to be acknowledged, and sums the answers up in the exit code.
int Status(const QCommandLineParser &p)
{
    const QString only = p.value(QStringLiteral("analyzer"));
    if (!AnalyzerFilterGiven(p))
        return Usage(QStringLiteral("--analyzer ждёт имя"));
    // Stays unset without --max-age, and then no analyzer is called stale, however old its last
    // pull.
    std::optional<qint64> maxAge;
    if (p.isSet(QStringLiteral("max-age"))) {
        maxAge = ParseAge(p.value(QStringLiteral("max-age")));
        if (!maxAge)
            return Usage(QStringLiteral("--max-age ждёт время: секунды или число с s, m, h, d (30m, 2h), а не \"%1\"")
                             .arg(p.value(QStringLiteral("max-age"))));
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    const std::optional<std::vector<archive::AnalyzerStatus>> list = a.Status();
    if (!list) {
        Message(a.Error());
        return ExitFailed;
    }
    // Taken once, so that each analyzer is measured against the same moment, the one JSON reports
    // as checked_at.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto time = [](const QDateTime &t) { return t.toUTC().toString(Qt::ISODate); };
    QString text;
    QJsonArray analyzers;
    bool any = false;
    bool stale = false;
    bool gap = false;
    for (const archive::AnalyzerStatus &s : *list) {
        if (!only.isEmpty() && s.analyzer != only)
            continue;
        any = true;
        // An analyzer without any good pull counts as too old. With 30m the limit is 1800 seconds:
        // an age of 1800 still passes and 1801 does not.
        const bool old = maxAge && (!s.lastGood.isValid() || s.lastGood.secsTo(now) > *maxAge);
        stale = stale || old;
        gap = gap || s.gaps > 0;
        // The count of new records and the failure text are null when there is no matching time,
        // so a reader can tell "never happened" from zero or an empty text.
        analyzers.append(QJsonObject{{QStringLiteral("analyzer"), s.analyzer},
                                     {QStringLiteral("last_good_pull"), JsonTime(s.lastGood)},
                                     {QStringLiteral("last_good_new_records"),
                                      s.lastGood.isValid() ? QJsonValue(s.lastGoodNew) : QJsonValue::Null},
                                     {QStringLiteral("last_failure"), JsonTime(s.lastFailure)},
                                     {QStringLiteral("last_failure_message"),
                                      s.lastFailure.isValid() ? QJsonValue(s.failure) : QJsonValue::Null},
                                     {QStringLiteral("records"), s.records},
                                     {QStringLiteral("gaps"), s.gaps},
                                     {QStringLiteral("stale"), old},
                                     {QStringLiteral("healthy"), !old && s.gaps == 0}});
        text += ShownName(s.analyzer) + QLatin1Char('\n');
        text +=
            s.lastGood.isValid()
                ? QStringLiteral("  удачное чтение: %1, новых записей %2\n").arg(time(s.lastGood)).arg(s.lastGoodNew)
                : QStringLiteral("  удачное чтение: не было\n");
        text += s.lastFailure.isValid()
                    ? QStringLiteral("  ошибка: %1, %2\n").arg(time(s.lastFailure), ShownName(s.failure))
                    : QStringLiteral("  ошибка: не было\n");
        text += QStringLiteral("  записей в архиве: %1\n").arg(s.records);
        text += QStringLiteral("  возможные пропуски записей: %1\n").arg(s.gaps);
        // Both reasons can apply to one analyzer and are then joined; no reason at all gives the
        // healthy verdict.
        QStringList verdict;
        if (s.gaps > 0)
            verdict << QStringLiteral("возможен пропуск записей (подтвердить: varnex archive ack)");
        if (old)
            verdict << QStringLiteral("нет удачного чтения за %1").arg(p.value(QStringLiteral("max-age")));
        text += QStringLiteral("  итог: %1\n")
                    .arg(verdict.isEmpty() ? QStringLiteral("исправен") : verdict.join(QStringLiteral("; ")));
    }
    const bool missing = !any && !only.isEmpty();
    if (missing)
        Message(QStringLiteral("В архиве нет анализатора \"%1\"").arg(ShownName(only)));
    // A gap outranks staleness, so 4 is returned when both are present. A named analyzer that is
    // not in the archive counts as stale if an age was demanded, since it has no good pull either;
    // without an age there is only the message.
    const int status = missing ? (maxAge ? int(ExitStale) : ExitOk)
                       : gap   ? int(ExitGap)
                       : stale ? int(ExitStale)
                               : ExitOk;
    // The exit code is repeated inside the document for readers that do not see the process end.
    // JSON numbers are doubles here, and the largest age that can be given is still exact in one.
    if (p.isSet(QStringLiteral("json")))
        PrintJson({{QStringLiteral("checked_at"), JsonTime(now)},
                   {QStringLiteral("max_age_seconds"), maxAge ? QJsonValue(double(*maxAge)) : QJsonValue::Null},
                   {QStringLiteral("exit_code"), status},
                   {QStringLiteral("analyzers"), analyzers}});
    else
        Print(text);
    return status;
}

int Ack(const QCommandLineParser &p)
{
    const QString only = p.value(QStringLiteral("analyzer"));
    if (!AnalyzerFilterGiven(p))
        return Usage(QStringLiteral("--analyzer ждёт имя"));
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    // Status supplies the names, so that a run without --analyzer can go through all the analyzers
    // the archive knows.
    const std::optional<std::vector<archive::AnalyzerStatus>> list = a.Status();
    if (!list) {
        Message(a.Error());
        return ExitFailed;
    }
    bool any = false;
    for (const archive::AnalyzerStatus &s : *list) {
        if (!only.isEmpty() && s.analyzer != only)
            continue;
        any = true;
        // Each analyzer is confirmed by a call of its own. A failure stops the loop, and the lines
        // already printed tell which ones were done.
        if (!a.Acknowledge(s.analyzer)) {
            Message(a.Error());
            return ExitFailed;
        }
        Print(QStringLiteral("%1: пропуски подтверждены\n").arg(ShownName(s.analyzer)));
    }
    // Unlike list, an unknown name fails here: nothing was confirmed, and a script should not take
    // that for success.
    if (!any && !only.isEmpty()) {
        Message(QStringLiteral("В архиве нет анализатора \"%1\"").arg(ShownName(only)));
        return ExitFailed;
    }
    return ExitOk;
}

int Backup(const QCommandLineParser &p, const QString &file)
{
    const QString db = DatabaseOf(p);
    // The copy works on an SQLite file. For a PostgreSQL address the command only names the tool
    // to use and opens no connection.
    if (archive::IsPostgresDatabase(db))
        return Usage(QStringLiteral("Копию базы PostgreSQL делает pg_dump: "
                                    "pg_dump -Fc -f ФАЙЛ -d postgresql://пользователь@узел[:порт]/база"));
    // Opening would make an empty archive of a missing file.
    if (!QFileInfo::exists(db)) {
        Message(QStringLiteral("Базы данных нет: %1").arg(db));
        return ExitFailed;
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    // The archive is told whether it may replace an existing target; without --force the flag is
    // false.
    if (!a.Backup(file, p.isSet(QStringLiteral("force")))) {
        Message(a.Error());
        return ExitFailed;
    }
    Print(QStringLiteral("Копия базы %1 сохранена в %2\n").arg(db, file));
    return ExitOk;
}

// One row of the action table. A new action needs only another row: the overview, the help, the
// parsing and the checks are all driven by these fields.
struct Action {
    QString name;
    QString synopsis; // what follows the action's name in the overview
    QString summary;
    // RunArchive compares this with the number of positional arguments before calling run, which
    // is why the import and backup entries can take first() without a check.
    int files = 0; // positional files
    std::function<void(QCommandLineParser &)> addOptions;
    // Called with a parser that has already parsed the command line and passed the common checks.
    std::function<int(const QCommandLineParser &)> run;
};

QCommandLineOption AnalyzerOption(const QString &text)
{
    return {QStringLiteral("analyzer"), text, QStringLiteral("NAME")};
}

// The order of the entries is the order in which the overview prints them. A summary starts with a
// small letter and has no full stop, because ActionHelp adds both; its continuation lines are
// indented to fit the overview.
QList<Action> Actions()
{
    return {
        {QStringLiteral("pull"),
         QStringLiteral(
             "--port PORT|--demo milk|beverage [--device N] [--read-allowance MS] [--analyzer NAME] [--verify]"),
         QStringLiteral("прочитать записи прибора (журнал измерений; блокнот и измерения) и сохранить новые"), 0,
         [](QCommandLineParser &p) {
             AddTargetOptions(p);
             p.addOption(
                 AnalyzerOption(QStringLiteral("Имя анализатора (по умолчанию ПОРТ:НОМЕР,\n"
                                               "у демонстрационного demo-milk:НОМЕР или demo-beverage:НОМЕР).")));
             p.addOption({QStringLiteral("verify"),
                          QStringLiteral("Читать каждую область дважды и сохранять её записи, только если "
                                         "оба чтения совпали (время на линии удваивается). Без него "
                                         "значение, изменённое на линии внутри ответа (линия без чётности, "
                                         "два искажённых бита), или лишний байт, за которым в той же области "
                                         "потерян другой, могут быть сохранены как запись.")});
         },
         [](const QCommandLineParser &p) { return Pull(p); }},
        {QStringLiteral("import"), QStringLiteral("IMAGE --analyzer NAME"),
         QStringLiteral("сохранить новые записи из файла полного образа, как pull"), 1,
         [](QCommandLineParser &p) {
             // Declared for the help text only; the number of files is enforced through the
             // entry's files field.
             p.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("Файл полного образа."));
             p.addOption(AnalyzerOption(QStringLiteral("Имя анализатора, с которого снят образ.")));
         },
         [](const QCommandLineParser &p) { return Import(p, p.positionalArguments().first()); }},
        {QStringLiteral("export"),
         QStringLiteral("[--analyzer NAME] [--area AREA] [--from T] [--to T] [--csv|--xlsx|--excel-csv] [-o FILE]"),
         QStringLiteral("записи одной области одного анализатора как выгрузка окон (TAB, CR LF, windows-1251)\n"
                        "        или --csv (UTF-8, строка заголовков, десятичная точка при любом языке системы),\n"
                        "        или файл для Excel: --xlsx (лист на область) или --excel-csv (CSV для Excel);\n"
                        "        T - дата или дата и время ISO 8601"),
         0,
         [](QCommandLineParser &p) {
             p.addOption(AnalyzerOption(QStringLiteral("Имя анализатора.")));
             p.addOption({QStringLiteral("area"), QStringLiteral("Область записей."),
                          QStringLiteral("log|notepad|measurements")});
             // In export the period is about when a record was first seen by the archive; the
             // options of the same name in statement mean the time of the measurement.
             p.addOption({QStringLiteral("from"),
                          QStringLiteral("Первое появление не раньше: ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTЧЧ:ММ[:СС]."),
                          QStringLiteral("T")});
             p.addOption({QStringLiteral("to"), QStringLiteral("Первое появление не позже (дата - весь этот день)."),
                          QStringLiteral("T")});
             p.addOption(
                 {QStringLiteral("csv"),
                  QStringLiteral("CSV в UTF-8 со строкой заголовков и десятичной точкой при любом языке системы.")});
             p.addOption({QStringLiteral("xlsx"),
                          QStringLiteral("Файл Excel (.xlsx, нужен -o): числа числами, даты датами, строка заголовков "
                                         "с единицами, лист на каждую область.")});
             p.addOption({QStringLiteral("excel-csv"),
                          QStringLiteral("CSV для Excel (нужен -o): UTF-8 с BOM, разделитель \";\", десятичный "
                                         "разделитель и даты как у языка системы; одна область.")});
             p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("Файл выгрузки (иначе стандартный вывод)."),
                          QStringLiteral("FILE")});
         },
         [](const QCommandLineParser &p) { return Export(p); }},
        {QStringLiteral("statement"),
         QStringLiteral("[--analyzer NAME] [--area AREA] [--from T] [--to T] [--xlsx|--excel-csv -o FILE]"),
         QStringLiteral("ведомость по группам: для каждого номера группы число измерений, среднее, минимум\n"
                        "        и максимум каждой величины за период (по дате и времени самих измерений)"),
         0,
         [](QCommandLineParser &p) {
             p.addOption(AnalyzerOption(QStringLiteral("Имя анализатора (по умолчанию все).")));
             p.addOption({QStringLiteral("area"),
                          QStringLiteral("Область записей (нужна, если их в архиве несколько)."),
                          QStringLiteral("log|notepad|measurements")});
             // The text names the device's time because Statement takes the bounds as written,
             // without converting a zone.
             p.addOption({QStringLiteral("from"),
                          QStringLiteral("Измерения не раньше: ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTЧЧ:ММ[:СС] (время прибора)."),
                          QStringLiteral("T")});
             p.addOption({QStringLiteral("to"), QStringLiteral("Измерения не позже (дата - весь этот день)."),
                          QStringLiteral("T")});
             p.addOption({QStringLiteral("xlsx"),
                          QStringLiteral("Файл Excel (.xlsx, нужен -o): числа числами, даты датами, строка заголовков "
                                         "с единицами, лист на каждую область.")});
             p.addOption({QStringLiteral("excel-csv"),
                          QStringLiteral("CSV для Excel (нужен -o): UTF-8 с BOM, разделитель \";\", десятичный "
                                         "разделитель и даты как у языка системы; одна область.")});
             p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                          QStringLiteral("Файл для --xlsx и --excel-csv (иначе ведомость - на стандартный вывод)."),
                          QStringLiteral("FILE")});
         },
         [](const QCommandLineParser &p) { return Statement(p); }},
        {QStringLiteral("list"), QStringLiteral("[--analyzer NAME] [--json]"),
         QStringLiteral("анализаторы, области, число записей, первое и последнее появление"), 0,
         [](QCommandLineParser &p) {
             p.addOption(AnalyzerOption(QStringLiteral("Только этот анализатор.")));
             p.addOption(JsonOption());
         },
         [](const QCommandLineParser &p) { return List(p); }},
        {QStringLiteral("status"), QStringLiteral("[--analyzer NAME] [--max-age AGE] [--json]"),
         QStringLiteral("последнее удачное чтение, последняя ошибка, записей, возможные пропуски и итог;\n"
                        "        код выхода 0 исправен, 3 нет удачного чтения за AGE, 4 возможен пропуск записей"),
         0,
         [](QCommandLineParser &p) {
             p.addOption(AnalyzerOption(QStringLiteral("Только этот анализатор.")));
             p.addOption({QStringLiteral("max-age"),
                          QStringLiteral("Удачное чтение должно быть не старше: секунды или 30m, 2h, 1d."),
                          QStringLiteral("AGE")});
             p.addOption(JsonOption());
         },
         [](const QCommandLineParser &p) { return Status(p); }},
        {QStringLiteral("ack"), QStringLiteral("[--analyzer NAME]"),
         QStringLiteral("подтвердить замеченные возможные пропуски записей (status снова исправен)"), 0,
         [](QCommandLineParser &p) { p.addOption(AnalyzerOption(QStringLiteral("Только этот анализатор."))); },
         [](const QCommandLineParser &p) { return Ack(p); }},
        {QStringLiteral("backup"), QStringLiteral("FILE [--force]"),
         QStringLiteral("целая копия базы SQLite в FILE, пока в неё пишут другие (база PostgreSQL - pg_dump)"), 1,
         [](QCommandLineParser &p) {
             p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Файл копии."));
             // Read by Backup as a plain switch; it takes no value.
             p.addOption({QStringLiteral("force"), QStringLiteral("Заменить FILE, если он уже есть.")});
         },
         [](const QCommandLineParser &p) { return Backup(p, p.positionalArguments().first()); }},
    };
}

QString Overview(const QList<Action> &actions)
{
    QString lines;
    // The summary goes on its own line, eight spaces in, and the line breaks inside longer
    // summaries use the same indent.
    for (const Action &a : actions)
        lines += QStringLiteral("  %1 %2\n        %3\n").arg(a.name, a.synopsis, a.summary);
    // All three texts are put in by one arg() call, so a percent sign in a path is not mistaken
    // for a place to fill.
    return kUsage.arg(lines, archive::DefaultDatabase(), QString::number(archive::kDatabaseWaitSeconds));
}

// The parser's help with the tool's own usage line and headings.
QString ActionHelp(const QCommandLineParser &p, const Action &a)
{
    // Qt's text begins with its own usage line, which knows nothing of the archive action. That
    // first line is replaced, and the option list below it is kept.
    QStringList lines = p.helpText().split(QLatin1Char('\n'));
    lines[0] =
        QStringLiteral("Использование: varnex archive %1 %2 [--db DB] [--db-timeout SECONDS]").arg(a.name, a.synopsis);
    lines.insert(1, QString());
    lines.insert(2, a.summary.left(1).toUpper() + a.summary.mid(1) + QLatin1Char('.'));
    return cli::JoinHelpLines(lines);
}

} // namespace

// Expects the full argument list of the process: the program at 0, the word archive at 1, the
// action at 2 and its options after that.
int RunArchive(const QStringList &arguments)
{
    const QList<Action> actions = Actions();
    // value() gives an empty string when the list is too short, so a missing action needs no
    // separate length check.
    const QString sub = arguments.value(2);
    if (sub.isEmpty())
        return Usage(QStringLiteral("не указано действие архива"));
    // Recognised before the table is searched, because these words stand where the action's name
    // would be.
    if (sub == QLatin1String("--help") || sub == QLatin1String("-h") || sub == QLatin1String("help")) {
        Print(Overview(actions));
        return ExitOk;
    }
    const auto action = std::find_if(actions.begin(), actions.end(), [&](const Action &a) { return a.name == sub; });
    if (action == actions.end())
        return Usage(QStringLiteral("неизвестное действие архива \"%1\"").arg(sub));
    QCommandLineParser p;
    // Added by hand, since help is printed by ActionHelp below and the parser's own help would not
    // show the action's usage line.
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Эта справка.")});
    p.addOption({QStringLiteral("db"),
                 QStringLiteral("База данных: файл SQLite или postgresql://пользователь@узел[:порт]/база "
                                "(по умолчанию %1).")
                     .arg(archive::DefaultDatabase()),
                 QStringLiteral("DB")});
    p.addOption({QStringLiteral("db-timeout"),
                 QStringLiteral("Дольше ждать базу данных (соединение, блокировку, ответ) действие не будет, "
                                "секунд: 1..3600 (по умолчанию %1).")
                     .arg(archive::kDatabaseWaitSeconds),
                 QStringLiteral("SECONDS")});
    // The action's options have to be known before parse(), which reports any unknown option as an
    // error.
    action->addOptions(p);
    QStringList args = arguments.mid(3);
    // QCommandLineParser skips the first entry as the program's name. Putting it back in front of
    // the options keeps the first real option from being lost, and leaving out the action keeps it
    // from counting as a file.
    args.prepend(arguments.value(0));
    if (!p.parse(args))
        return Usage(p.errorText());
    // Comes before the remaining checks, so that "import --help" works without a file.
    if (p.isSet(QStringLiteral("help"))) {
        Print(ActionHelp(p, *action));
        return ExitOk;
    }
    if (WaitSecondsOf(p) == 0)
        return Usage(QStringLiteral("--db-timeout ждёт число секунд от 1 до 3600, а не \"%1\"")
                         .arg(p.value(QStringLiteral("db-timeout"))));
    // Covers too few and too many files alike. An action that takes none names the surplus
    // arguments instead.
    if (p.positionalArguments().size() != action->files)
        return Usage(action->files
                         ? (action->name == QLatin1String("backup") ? QStringLiteral("нужен один файл копии")
                                                                    : QStringLiteral("нужен один файл образа"))
                         : QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(' ')));
    return action->run(p);
}

} // namespace cli
