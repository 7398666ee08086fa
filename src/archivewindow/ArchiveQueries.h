#pragma once
// Everything the archive window asks its database, on a thread of its own:
// a query over a million records never holds up the window. Each answer
// carries the number of the request it answers; the window drops answers
// to requests it has replaced.
#include "Archive.h"
#include "ArchiveTable.h"

#include <QMetaType>
#include <QObject>
#include <QPointF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

class QThread;

// One line of the trend chart: the group (nothing: all together, or the
// records without a group), points as (milliseconds since the epoch of the
// wall time read as local time, as the chart's time axis shows it, value).
struct TrendSeries {
    std::optional<int> group;
    bool together = false;
    std::vector<QPointF> points;
};
using TrendSeriesList = std::vector<TrendSeries>;
using AreaSummaryList = std::vector<archive::AreaSummary>;

// The most points a line keeps; longer ones keep the lowest and the highest
// value of each stretch of time, so peaks stay in sight (archive::Archive::Trend).
constexpr int kTrendPointsPerSeries = 2000;

class TArchiveQueries : public QObject {
    Q_OBJECT
public:
    explicit TArchiveQueries(const QString &database, QObject *parent = nullptr);
    // Waits for the query under way.
    ~TArchiveQueries() override;

    // Each returns its request number at once; the answer follows as a signal.
    int Summary();
    int Count(const archive::TableQuery &query);
    int Page(const archive::TableQuery &query);
    // The field's values over the records' own time (records without a time left out).
    int Trend(const archive::TableQuery &query, const QString &field, bool byGroup);
    int Statement(const archive::TableQuery &query);
    // The whole selection into a file, streamed: .xlsx or CSV for Excel.
    int ExportTable(const archive::TableQuery &query, const QString &file, bool xlsx);
    int ExportStatement(const archive::TableQuery &query, const QString &file, bool xlsx);

signals:
    void SummaryReady(int request, const AreaSummaryList &areas);
    void CountReady(int request, qint64 count);
    void PageReady(int request, qint64 offset, const archive::Table &table);
    void TrendReady(int request, const TrendSeriesList &series, const QString &unit);
    void StatementReady(int request, const archive::Statement &statement);
    void Exported(int request, const QString &file);
    void Failed(int request, const QString &message);

private:
    class Worker;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
    int m_next = 0;
};

Q_DECLARE_METATYPE(AreaSummaryList)
Q_DECLARE_METATYPE(TrendSeriesList)
Q_DECLARE_METATYPE(archive::Table)
Q_DECLARE_METATYPE(archive::Statement)
