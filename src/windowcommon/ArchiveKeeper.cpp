/*
 * Hands batches to a worker object living on its own thread, which opens the archive, stores them
 * one after another and answers each with one signal, Kept or Failed. Keep queues a call to the
 * worker; the answer comes back queued to the keeper's thread, where the pending count is lowered
 * and the signal passed on. The archive is touched on the worker's thread alone, the count on the
 * keeper's alone, so neither needs a lock.
 */
#include "ArchiveKeeper.h"

#include <QThread>

#include <memory>

class TArchiveKeeper::Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(const QString &database) : m_database(database) {}
    ~Worker() override = default;

    // On the keeper's thread.
    void Store(const archive::Batch &batch)
    {
        if (!m_archive) {
            auto opened = std::make_unique<archive::Archive>();
            // The archive becomes the member only after a successful Open, so a failure leaves
            // m_archive null and the next batch tries again.
            if (!opened->Open(m_database)) {
                emit Failed(opened->Error());
                return;
            }
            m_archive = std::move(opened);
        }
        const std::optional<int> stored = m_archive->Store(batch);
        if (!stored) {
            // Copied out first, since reset() destroys the archive that holds the message.
            const QString why = m_archive->Error();
            m_archive.reset(); // a server gone away is asked again next time
            emit Failed(why);
            return;
        }
        // Sums the analyzer's areas: counts of 40 and 25 give 65. If the list cannot be read the
        // batch is still reported as kept, with a total of 0.
        qint64 total = 0;
        if (const auto list = m_archive->List()) {
            for (const archive::AreaSummary &s : *list)
                if (s.analyzer == batch.analyzer)
                    total += s.count;
        }
        emit Kept(batch.analyzer, *stored, total);
    }
    // Dropped on the thread that used it: a database connection belongs there.
    void Close() { m_archive.reset(); }

signals:
    void Kept(const QString &analyzer, int stored, qint64 total);
    void Failed(const QString &message);

private:
    const QString m_database;
    std::unique_ptr<archive::Archive> m_archive;
};

TArchiveKeeper::TArchiveKeeper(const QString &database, QObject *parent)
    : QObject(parent), m_thread(new QThread), m_worker(new Worker(database))
{
    m_thread->setObjectName(QStringLiteral("archive keeper"));
    m_worker->moveToThread(m_thread);
    // With this object as context, the lambda runs on its thread and not on the worker's.
    connect(m_worker, &Worker::Kept, this, [this](const QString &analyzer, int stored, qint64 total) {
        --m_pending;
        emit Kept(analyzer, stored, total);
    });
    connect(m_worker, &Worker::Failed, this, [this](const QString &message) {
        --m_pending;
        emit Failed(message);
    });
    m_thread->start();
}

TArchiveKeeper::~TArchiveKeeper()
{
    // Cut first, so that no answer reaches an object being destroyed.
    disconnect(m_worker, nullptr, this, nullptr);
    // After the store under way, if any.
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker] { worker->Close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // The thread has ended by now, so nothing can still be running in the worker.
    delete m_worker;
    delete m_thread;
}

void TArchiveKeeper::Keep(const archive::Batch &batch)
{
    // Raised before the call is queued; each Store emits exactly one signal, which lowers it
    // again.
    ++m_pending;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        m_worker, [worker, batch] { worker->Store(batch); }, Qt::QueuedConnection);
}

#include "ArchiveKeeper.moc"
