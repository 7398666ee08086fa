// Rows read back from the archive database, of any content, through the
// check every reader applies and the decoding that export does: the database
// may be shared, so its rows are as untrusted as a line's answers.
//
// Input: rows, each an 8-byte head and its bytes. Head: flags (bit 0 an
// unreadable time; bits 1-2 the area: log, notepad, measurements or a name
// from the row's data), the id (a signed byte), the letters' and the data's
// length (16 bits each, low byte first), then how many of the following
// bytes seed the letters and the data: each is its seed repeated to its
// length, so that rows larger than the image come from short inputs.
#include "FuzzCommon.h"

#include "Archive.h"
#include "ArchiveAreas.h"
#include "RecordArea.h"

#include <QLocale>

#include <vector>

namespace {

QByteArray Stretch(const std::uint8_t *seed, std::size_t seedSize, int size)
{
    if (seedSize == 0)
        return QByteArray(size, '\0');
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(seed[std::size_t(i) % seedSize]);
    return out;
}

QString AreaName(std::uint8_t selector, const QByteArray &bytes)
{
    switch (selector >> 1 & 3) {
    case 0:
        return QStringLiteral("log");
    case 1:
        return QStringLiteral("notepad");
    case 2:
        return QStringLiteral("measurements");
    default:
        return QString::fromUtf8(bytes.left(12));
    }
}

// A record the check passed is one the analyzers could have kept.
void CheckPassed(const archive::ArchivedRecord &r)
{
    const std::optional<archive::Model> model = archive::AreaModel(r.area);
    FUZZ_CHECK(model && r.id > 0 && r.firstSeen.isValid());
    FUZZ_CHECK(r.letters.size() >= 1 && r.letters.size() <= 254, "%d letters", int(r.letters.size()));
    const int size = SlotSize(*model == archive::Model::Milk ? MilkLogFields() : BeverageFields(), r.letters);
    FUZZ_CHECK(size > 0 && r.data.size() == size, "%d bytes, slot %d", int(r.data.size()), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QDateTime seen = QDateTime::fromString(QStringLiteral("2026-01-02T12:00:00.000Z"), Qt::ISODateWithMs);
    std::vector<archive::ArchivedRecord> rows;
    std::size_t p = 0;
    while (p + 8 <= size && rows.size() < 64) {
        const std::uint8_t *h = data + p;
        p += 8;
        const int lettersSize = h[2] | h[3] << 8;
        const int dataSize = h[4] | h[5] << 8;
        const std::size_t lettersSeed = std::min<std::size_t>(h[6], size - p);
        const std::size_t dataSeed = std::min<std::size_t>(h[7], size - p - lettersSeed);
        archive::ArchivedRecord r;
        r.analyzer = QStringLiteral("lab");
        r.letters = Stretch(data + p, lettersSeed, lettersSize);
        r.data = Stretch(data + p + lettersSeed, dataSeed, dataSize);
        p += lettersSeed + dataSeed;
        r.area = AreaName(h[0], r.data);
        r.id = static_cast<std::int8_t>(h[1]);
        r.firstSeen = (h[0] & 1) ? QDateTime() : seen;
        rows.push_back(std::move(r));
    }

    // What a reader hands on: the rows up to the first one the check refuses.
    std::vector<archive::StoredRecord> passed;
    QString area;
    for (const archive::ArchivedRecord &r : rows) {
        const QString problem = archive::RecordProblem(r);
        if (!problem.isEmpty()) {
            FUZZ_CHECK(problem.contains(QStringLiteral("запись %1").arg(r.id)), "%s", fuzz::Utf8(problem));
            break;
        }
        CheckPassed(r);
        // Export takes one area at a time.
        if (!area.isEmpty() && r.area != area)
            break;
        area = r.area;
        passed.push_back({r.letters, r.data});
    }
    if (!passed.empty()) {
        const TextGrid grid = archive::RecordsGrid(*archive::AreaModel(area), passed, QLocale::c());
        FUZZ_CHECK(grid.RowCount == int(passed.size()) + 1, "%d rows for %d records", grid.RowCount,
                   int(passed.size()));
    }

    // The decoder alone, given every row however bad: bounded, and each row
    // in its place.
    for (const archive::Model model : {archive::Model::Milk, archive::Model::Beverage}) {
        std::vector<archive::StoredRecord> all;
        for (const archive::ArchivedRecord &r : rows)
            all.push_back({r.letters, r.data});
        const TextGrid grid = archive::RecordsGrid(model, all, QLocale::c());
        FUZZ_CHECK(all.empty() ? grid.RowCount == 0 : grid.RowCount == int(all.size()) + 1);
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (archive::StoredRecordProblem(model, all[i].letters, all[i].data).isEmpty())
                continue;
            for (int c = 0; c < grid.ColCount; ++c)
                FUZZ_CHECK(grid.Cell(c, int(i) + 1).isEmpty(), "refused row %d shows text", int(i) + 1);
        }
    }
    return 0;
}
