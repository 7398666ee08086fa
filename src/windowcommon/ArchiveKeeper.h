#pragma once
// Stores what the windows read in the measurement archive on a thread of its
// own: a slow or locked database never holds up the window.
#include "Archive.h"

#include <QObject>
#include <QString>

class QThread;

class TArchiveKeeper : public QObject {
    Q_OBJECT
public:
    // `database`: a file name or a postgresql:// URL, opened on first use
    // (and again after a failure).
    explicit TArchiveKeeper(const QString &database, QObject *parent = nullptr);
    // Waits for a store under way: the records of the last read are kept.
    ~TArchiveKeeper() override;

    // Returns at once; Kept or Failed follows on this object's thread.
    void Keep(const archive::Batch &batch);
    // Batches handed over and not yet answered.
    int Pending() const { return m_pending; }

signals:
    // `stored` of the batch were new; `total`: the analyzer's records in the archive now.
    void Kept(const QString &analyzer, int stored, qint64 total);
    void Failed(const QString &message);

private:
    class Worker;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
    int m_pending = 0;
};
