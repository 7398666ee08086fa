#pragma once
// The measurement archive in a window: what it holds per analyzer and area,
// the records filtered and sorted, a field's trend over the analyzer's own
// time, and the group statement; files for spreadsheets, pictures and print.
// Every database question runs on TArchiveQueries' thread.
#include "ArchiveQueries.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSet>
#include <map>

class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPagedPaintDevice;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;

// The records of a query, fetched a page at a time as the view shows them.
class TArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 200;
    TArchiveTableModel(TArchiveQueries *queries, QObject *parent = nullptr);

    void SetQuery(const archive::TableQuery &query);
    const archive::TableQuery &Query() const { return m_query; }
    const std::vector<archive::Column> &Columns() const { return m_columns; }
    qint64 Count() const { return m_count; }
    // No page or count asked and not answered yet.
    bool Settled() const { return m_waiting.empty() && m_countRequest == 0; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // By the column's own order in the database; columns without one keep the order.
    void sort(int column, Qt::SortOrder order) override;

signals:
    void CountKnown(qint64 count);
    void ColumnsKnown();

private:
    void AskPage(qint64 page) const;
    void TakeCount(int request, qint64 count);
    void TakePage(int request, qint64 offset, const archive::Table &table);

    TArchiveQueries *m_queries;
    archive::TableQuery m_query;
    std::vector<archive::Column> m_columns;
    qint64 m_count = 0; // rows shown (0 until the columns are known)
    qint64 m_total = 0; // what the count query said
    int m_countRequest = 0;
    mutable std::map<qint64, std::vector<archive::Row>> m_pages;
    mutable std::map<int, qint64> m_waiting; // request → page
};

class TArchiveWindow : public QDialog {
    Q_OBJECT
public:
    // `analyzer`: chosen at first (empty: all).
    explicit TArchiveWindow(const QString &database, const QString &analyzer = {}, QWidget *parent = nullptr);
    ~TArchiveWindow() override;

    QTableWidget *SummaryGrid = nullptr;
    QComboBox *cmbAnalyzer = nullptr, *cmbArea = nullptr, *cmbField = nullptr;
    QDateEdit *dateFrom = nullptr, *dateTo = nullptr;
    QSpinBox *spinGroup = nullptr;
    QTabWidget *Tabs = nullptr;
    QWidget *TabRecords = nullptr, *TabChart = nullptr, *TabStatement = nullptr;
    QTableView *RecordsView = nullptr;
    QCheckBox *chkByGroup = nullptr;
    QChartView *ChartView = nullptr;
    QLabel *PointText = nullptr;
    QPushButton *btnResetZoom = nullptr, *btnSavePng = nullptr, *btnSavePdf = nullptr;
    QPushButton *btnTableXlsx = nullptr, *btnTableCsv = nullptr;
    QTableWidget *StatementGrid = nullptr;
    QLabel *StatementHead = nullptr;
    QPushButton *btnPrint = nullptr, *btnStatementPdf = nullptr, *btnStatementXlsx = nullptr,
                *btnStatementCsv = nullptr;
    QLabel *StatusText = nullptr;
    TArchiveTableModel *Model = nullptr;

    // What the filters select now.
    archive::TableQuery Query() const;
    // Nothing asked of the database is still unanswered.
    bool Settled() const;
    QChart *Chart() const;

    // Files by what the user names; false (told on the status line) on failure.
    bool SaveChart(const QString &file, bool pdf);
    bool SaveStatementPdf(const QString &file);
    // The statement page: heading (area, analyzer, period, date) and table.
    void RenderStatement(QPagedPaintDevice *device) const;

private:
    void BuildLayout();
    void Reload();
    void FillAreas();
    void ShowSummary(int request, const AreaSummaryList &areas);
    void ShowTrend(int request, const TrendSeriesList &series, const QString &unit);
    void ShowStatement(int request, const archive::Statement &statement);
    void ShowFailure(int request, const QString &message);
    void FillFields();
    void AskTrend();
    void AskStatement();
    void AskExport(bool statement, bool xlsx);
    void AskChartFile(bool pdf);
    void AskStatementPdf();
    void Print();
    QString PeriodText() const;

    TArchiveQueries *m_queries = nullptr;
    AreaSummaryList m_areas;
    QString m_wantedAnalyzer;
    int m_summaryRequest = 0, m_trendRequest = 0, m_statementRequest = 0;
    QSet<int> m_exports;
    bool m_trendStale = true, m_statementStale = true;
    bool m_filling = false;
    archive::Table m_statement;
    QString m_lastDir;
};
