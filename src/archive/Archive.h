#pragma once
// The measurement archive database through Qt SQL: a SQLite file, or a
// PostgreSQL server named by a postgresql:// URL. The tool creates the
// schema and upgrades it (table schema_version); every pull is stored in one
// transaction.
#include "ArchiveAreas.h"
#include "ArchiveTable.h"

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace archive {

// The schema this program writes.
// 3: the values table (one row per record and numeric field) and each
// record's own date and time and group number.
// 4: an index of the values by field, group and time, for trends.
constexpr int kSchemaVersion = 4;

// The longest the archive waits on its database for one action (connecting,
// a lock, a statement, a frozen server); then the action fails.
constexpr int kDatabaseWaitSeconds = 30;

// varnex/archive.sqlite under the user's data folder, for the tool and the
// windows alike.
QString DefaultDatabase();

// Whether `database` names a PostgreSQL server (postgresql:// or postgres://).
bool IsPostgresDatabase(const QString &database);

// How a pull ended, kept in the database for `archive status`.
struct PullOutcome {
    bool ok = true;
    QString message;  // why it failed, or what it noticed
    bool gap = false; // a ring turned over since the last pull: records may be lost
};

// What `archive status` tells of one analyzer (by name).
struct AnalyzerStatus {
    QString analyzer;
    QDateTime lastGood;    // invalid: never
    int lastGoodNew = 0;   // records the last good pull stored
    QDateTime lastFailure; // invalid: never
    QString failure;
    qint64 records = 0;
    int gaps = 0; // pulls with a possible gap since the last acknowledgement
};

// One pull or import: the analyzer's identity (its name and firmware code),
// when it was read and the records of each area, oldest first.
struct Batch {
    QString analyzer;
    QString firmware;
    QDateTime seen;
    std::vector<AreaRecords> areas;
    std::optional<PullOutcome> outcome; // a pull's, stored with its records
};

struct AreaSummary {
    QString analyzer;
    QString firmware;
    QString area; // empty for an analyzer without records
    qint64 count = 0;
    QDateTime firstSeen;
    QDateTime lastSeen;
};

struct RecordQuery {
    QString analyzer; // empty: any
    QString area;     // empty: any
    QDateTime from;   // invalid: open; inclusive
    QDateTime to;     // invalid: open; exclusive
};

// One line of a field's trend: a group's values (nothing: the records
// without a group, or all records together) over the records' own time, as
// (milliseconds since the epoch of the WallTime, value), oldest first.
struct TrendLine {
    std::optional<int> group;
    std::vector<QPointF> points;
};

struct ArchivedRecord {
    QString analyzer;
    QString firmware;
    QString area;
    QDateTime firstSeen;
    QByteArray letters;
    QByteArray data;
    qint64 id = 0; // the row's id
};

// The check every record read back from a database passes before anything
// decodes it (the database may be shared, its rows written by anyone): an
// id, a known area, a readable time and bytes that StoredRecordProblem
// takes. Empty when the record passes, else a message naming the analyzer,
// the area and the id.
QString RecordProblem(const ArchivedRecord &record);

class Archive {
public:
    Archive();
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    // A file name (SQLite: in a folder that exists; a file that is empty,
    // new or an archive) or a postgresql:// URL
    // (user, password, host, port, database; PGPASSWORD and ~/.pgpass are
    // honoured by the client library). Creates or upgrades the schema.
    // Every later wait on the database ends after waitSeconds.
    // False with a message in Error().
    bool Open(const QString &database, int waitSeconds = kDatabaseWaitSeconds);
    QString Error() const { return m_error; }

    // Stores every record that is not in the archive yet, in ring order, and
    // the areas' marks, in one transaction; the number stored, or nothing (and nothing stored)
    // after an error.
    std::optional<int> Store(const Batch &batch);
    // Where the last stored pull left an analyzer's area (nothing when no
    // pull has been stored for it). False after an error.
    bool Mark(const QString &analyzer, const QString &firmware, const QString &area, std::optional<RingMark> *mark);
    // A pull that stored nothing, in a transaction of its own.
    bool RecordFailure(const QString &analyzer, const QDateTime &at, const QString &message);
    // Every analyzer known by its records or its pulls, by name.
    std::optional<std::vector<AnalyzerStatus>> Status();
    // The possible gaps recorded so far are seen to; false after an error.
    bool Acknowledge(const QString &analyzer);
    // Whether a batch could be stored now (the file or the server takes
    // writes, no other program holds the tables past the bound); nothing is
    // kept. A pull asks before it spends line time.
    bool CheckWritable();

    // A query that stops early, or a row that fails its check, is an error:
    // nothing comes back, never part of the answer.
    std::optional<std::vector<AreaSummary>> List();
    // Records in the order they were stored, each passed by RecordProblem.
    std::optional<std::vector<ArchivedRecord>> Records(const RecordQuery &query);
    // The same records in blocks as the query reads them, each block checked
    // whole before `block` gets it (and may take its records); `block`
    // returns false to stop. Memory does not grow with the archive. False
    // after an error (or a stop: Error() empty).
    bool StreamRecords(const RecordQuery &query, const std::function<bool(std::vector<ArchivedRecord> &block)> &block);
    // Which analyzers, areas and letters the query's records have, each
    // once, in no particular order (the records themselves are not checked).
    struct RecordKind {
        QString analyzer;
        QString area;
        QByteArray letters;
    };
    std::optional<std::vector<RecordKind>> RecordKinds(const RecordQuery &query);

    // A consistent copy of an open SQLite archive in `file`: the database as
    // it was when the copy began, however many pulls store meanwhile (they
    // wait for it at most the wait bound, as for each other). The copy is
    // written beside `file` and renamed to it once complete and on disk, so
    // `file` is never half written; an existing `file` is replaced only with
    // `replace`. False with a message in Error(); a PostgreSQL archive is
    // refused (pg_dump copies it).
    bool Backup(const QString &file, bool replace);

    // The table of one area (TableQuery::area required): its columns and the
    // rows from offset, at most limit, sorted by sortKey (then stored order).
    std::optional<Table> TablePage(const TableQuery &query, const QLocale &locale = QLocale());
    // How many records the query selects (offset and limit aside).
    std::optional<qint64> TableCount(const TableQuery &query);
    // The whole selection in blocks of rows as the query reads them; `block`
    // gets the columns each time and returns false to stop. Memory does not
    // grow with the archive (`block` may take the rows). False after an
    // error (or a stop: Error() empty).
    bool StreamTable(const TableQuery &query, const QLocale &locale, const std::function<bool(Table &block)> &block,
                     CellTexts texts = CellTexts::All);
    // The group statement of the query's analyzer, area and date range (group,
    // sort and paging aside), computed in SQL over the values table.
    std::optional<Statement> GroupStatement(const TableQuery &query);

    // A values field over the records' own time (records without a time or
    // a value left out): one line per group number with `byGroup`, the
    // records without one last, else one line of all. A line of more than
    // `most` points keeps the lowest and the highest value of each of
    // most / 2 equal stretches of its time, so peaks stay in sight; the
    // database does the thinning.
    std::optional<std::vector<TrendLine>> Trend(const TableQuery &query, const QString &field, bool byGroup, int most);

    // The schema version found in the database (0 for none).
    std::optional<int> SchemaVersion();

private:
    class Watchdog;
    class Watch;

    bool Fail(const QString &what, const QString &detail);
    bool Upgrade();

    std::unique_ptr<Watchdog> m_watchdog;
    int m_waitSeconds = kDatabaseWaitSeconds;
    QString m_connection;
    QString m_driver;
    QString m_error;
};

} // namespace archive
