/*
 * Runs the archive window's queries on a worker thread with its own database connection, and sends
 * the answers back as signals. A public call takes the next request number, posts a copy of its
 * arguments to the worker and returns the number. The worker runs the requests one after another
 * in the order posted and emits either the answer or Failed with that number. Its signals are
 * queued to the owner's thread, so an answer cannot arrive before a caller on that thread has
 * stored the number. The worker alone touches the database, closing included.
 */
#include "ArchiveQueries.h"

#include "ArchiveFiles.h"

#include <QThread>

#include <memory>

class TArchiveQueries::Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(const QString &database) : m_database(database) {}

    // The database, opened on first use and again after a failure.
    archive::Archive *Db(int request)
    {
        // The pointer stays the worker's and is valid until Fail() or Close() resets it. On
        // nullptr Failed has already been emitted, so callers just return and the request gets one
        // answer.
        if (m_archive)
            return m_archive.get();
        // Kept only once it is open: after a failed attempt m_archive is still null, and the next
        // request tries again.
        auto opened = std::make_unique<archive::Archive>();
        if (!opened->Open(m_database)) {
            emit Failed(request, opened->Error());
            return nullptr;
        }
        m_archive = std::move(opened);
        return m_archive.get();
    }
    void Fail(int request)
    {
        // The message is read before the reset, which destroys the archive that holds it. Any
        // pointer from Db() dangles afterwards, so callers must not use theirs again.
        const QString why = m_archive ? m_archive->Error() : QString();
        m_archive.reset();
        emit Failed(request, why);
    }
    void Close() { m_archive.reset(); }

    void Summary(int request)
    {
        if (archive::Archive *a = Db(request)) {
            if (const auto list = a->List())
                emit SummaryReady(request, *list);
            else
                Fail(request);
        }
    }
    void Count(int request, const archive::TableQuery &query)
    {
        if (archive::Archive *a = Db(request)) {
            if (const auto n = a->TableCount(query))
                emit CountReady(request, *n);
            else
                Fail(request);
        }
    }
    void Page(int request, const archive::TableQuery &query)
    {
        if (archive::Archive *a = Db(request)) {
            if (const auto table = a->TablePage(query))
                emit PageReady(request, query.offset, *table);
            else
                Fail(request);
        }
    }
    void Trend(int request, const archive::TableQuery &query, const QString &field, bool byGroup)
    {
        // The archive thins each line to at most kTrendPointsPerSeries points; what is left here
        // is to move the times from the analyzer's clock to local time.
        archive::Archive *a = Db(request);
        if (!a)
            return;
        const auto lines = a->Trend(query, field, byGroup, kTrendPointsPerSeries);
        if (!lines) {
            Fail(request);
            return;
        }
        TrendSeriesList series;
        for (const archive::TrendLine &line : *lines) {
            // The time axis and the point's text show local time: 08:00 on
            // the analyzer's clock stays 08:00 in any time zone.
            std::vector<QPointF> points = line.points;
            for (QPointF &p : points) {
                // The point's x is a wall time counted as if it were UTC. Its date and time are
                // taken apart and read again as local time: three hours ahead of UTC, 08:00
                // arrives as 8 h past midnight UTC and leaves as 5 h, which the axis shows as
                // 08:00.
                const QDateTime wall = QDateTime::fromMSecsSinceEpoch(qint64(p.x()), Qt::UTC);
                p.setX(double(QDateTime(wall.date(), wall.time()).toMSecsSinceEpoch()));
            }
            // Without grouping the line is marked as all records together; with it, an empty group
            // means the records without one.
            series.push_back({line.group, !byGroup, std::move(points)});
        }
        emit TrendReady(request, series, archive::FieldUnit(field));
    }
    void Statement(int request, const archive::TableQuery &query)
    {
        if (archive::Archive *a = Db(request)) {
            if (const auto statement = a->GroupStatement(query))
                emit StatementReady(request, *statement);
            else
                Fail(request);
        }
    }
    // Writes the whole selection, or its group statement, to a file. Two things can fail: the
    // database, reported through Fail(), which also drops the connection, and the writer, whose
    // own error is reported while the connection stays open.
    void Export(int request, const archive::TableQuery &query, const QString &file, bool xlsx, bool statement)
    {
        archive::Archive *a = Db(request);
        if (!a)
            return;
        std::unique_ptr<archive::TableWriter> writer = xlsx ? archive::XlsxWriter(file) : archive::ExcelCsvWriter(file);
        bool ok = true;
        bool begun = false;
        if (statement) {
            const auto figures = a->GroupStatement(query);
            if (!figures) {
                Fail(request);
                return;
            }
            ok = archive::WriteTable(*writer, archive::StatementTable(*figures));
        } else {
            // Rows pass block by block from the database to the writer, so the selection is never
            // held whole. Returning false from the callback reports that the writer failed.
            ok = a->StreamTable(
                query, QLocale(),
                [&](const archive::Table &block) {
                    if (!begun) {
                        begun = true;
                        if (!writer->Begin(block.title, block.columns))
                            return false;
                    }
                    return writer->Write(block.rows);
                },
                archive::CellTexts::TextCells);
            // No block came, so Begin() has not run: the file still gets its title, with no
            // columns.
            if (ok && !begun)
                ok = writer->Begin(archive::AreaTitle(query.area), {});
            // An error text in the archive tells a failed query from a failed writer. It has to be
            // looked at before Fail() resets the archive.
            if (!ok && !a->Error().isEmpty()) {
                writer->Finish();
                Fail(request);
                return;
            }
        }
        // Finish() stands first so that it runs even when writing has already failed.
        if (!writer->Finish() || !ok) {
            emit Failed(request, writer->Error());
            return;
        }
        emit Exported(request, file);
    }

signals:
    void SummaryReady(int request, const AreaSummaryList &areas);
    void CountReady(int request, qint64 count);
    void PageReady(int request, qint64 offset, const archive::Table &table);
    void TrendReady(int request, const TrendSeriesList &series, const QString &unit);
    void StatementReady(int request, const archive::Statement &statement);
    void Exported(int request, const QString &file);
    void Failed(int request, const QString &message);

private:
    const QString m_database;
    std::unique_ptr<archive::Archive> m_archive;
};

TArchiveQueries::TArchiveQueries(const QString &database, QObject *parent)
    : QObject(parent), m_thread(new QThread), m_worker(new Worker(database))
{
    // Signals queued between threads copy their arguments, which needs these types known to the
    // meta-object system before the first one is emitted.
    qRegisterMetaType<AreaSummaryList>();
    qRegisterMetaType<TrendSeriesList>();
    qRegisterMetaType<archive::Table>();
    qRegisterMetaType<archive::Statement>();
    m_thread->setObjectName(QStringLiteral("archive queries"));
    // Only an object without a parent can change threads, so the worker has none and the
    // destructor deletes it.
    m_worker->moveToThread(m_thread);
    connect(m_worker, &Worker::SummaryReady, this, &TArchiveQueries::SummaryReady);
    connect(m_worker, &Worker::CountReady, this, &TArchiveQueries::CountReady);
    connect(m_worker, &Worker::PageReady, this, &TArchiveQueries::PageReady);
    connect(m_worker, &Worker::TrendReady, this, &TArchiveQueries::TrendReady);
    connect(m_worker, &Worker::StatementReady, this, &TArchiveQueries::StatementReady);
    connect(m_worker, &Worker::Exported, this, &TArchiveQueries::Exported);
    connect(m_worker, &Worker::Failed, this, &TArchiveQueries::Failed);
    m_thread->start();
}

TArchiveQueries::~TArchiveQueries()
{
    // From here on no answer reaches the owner. Requests already queued still run before Close(),
    // because the worker takes its events in order.
    disconnect(m_worker, nullptr, this, nullptr);
    Worker *worker = m_worker;
    // Closes the database on the thread that opened it and blocks until that is done, so the
    // thread must still be running: quit() comes after. The worker is deleted only when its thread
    // has ended.
    QMetaObject::invokeMethod(
        m_worker, [worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

int TArchiveQueries::Summary()
{
    // Numbers start at 1, which leaves 0 free to mean that no request is pending.
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r] { w->Summary(r); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::Count(const archive::TableQuery &query)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    // The query is captured by value: the caller's object may be gone by the time the worker gets
    // to it.
    QMetaObject::invokeMethod(
        m_worker, [w, r, query] { w->Count(r, query); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::Page(const archive::TableQuery &query)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r, query] { w->Page(r, query); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::Trend(const archive::TableQuery &query, const QString &field, bool byGroup)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r, query, field, byGroup] { w->Trend(r, query, field, byGroup); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::Statement(const archive::TableQuery &query)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r, query] { w->Statement(r, query); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::ExportTable(const archive::TableQuery &query, const QString &file, bool xlsx)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r, query, file, xlsx] { w->Export(r, query, file, xlsx, false); }, Qt::QueuedConnection);
    return r;
}

int TArchiveQueries::ExportStatement(const archive::TableQuery &query, const QString &file, bool xlsx)
{
    const int r = ++m_next;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [w, r, query, file, xlsx] { w->Export(r, query, file, xlsx, true); }, Qt::QueuedConnection);
    return r;
}

#include "ArchiveQueries.moc"
