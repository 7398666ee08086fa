/*
 * Shows the archive as a paged table, a trend chart and a statement by group, all for one set of
 * filters. The summary arrives first and fills the analyzers, then the areas, and each change of a
 * filter ends in Reload(). The table model asks for the count, then the first page, which brings
 * the columns and so the chart's fields; later pages are fetched as the view draws them. Chart and
 * statement are asked for only while their tab is open. Each kind of answer is matched against the
 * pending request number, where 0 means none, and stale ones are dropped.
 */
#include "ArchiveWindow.h"

#include "ArchiveWindowStrings.h"
#include "WindowCommon.h"

#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QDir>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QValueAxis>

#include <cmath>

namespace S = ArchiveWindowStrings;

namespace {

// A date bound whose "—" (no bound) Tab leaves: QDateTimeEdit would step
// through the day, month and year that text does not have, for ever. A
// digit typed over "—" starts a date: today's, its first field (the day or
// the month, as the format has it) taking the digit.
class TBoundDateEdit : public QDateEdit {
public:
    explicit TBoundDateEdit(QWidget *parent) : QDateEdit(parent)
    {
        // A date other than today is announced by the edit itself. Only today, set with signals
        // blocked, needs dateChanged emitted by hand; clearing m_started afterwards keeps the next
        // editingFinished from repeating it.
        connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
            // Today typed in full changed nothing the edit knows of: it
            // was silently there from the first digit.
            if (m_started.isValid() && date() == m_started)
                emit dateChanged(date());
            m_started = {};
        });
    }

protected:
    // The minimum date doubles as "no bound": the edit shows the special text for it, and there
    // are no date fields to step through.
    bool Unset() const { return date() == minimumDate() && !specialValueText().isEmpty(); }

    bool focusNextPrevChild(bool next) override
    {
        if (Unset())
            return QWidget::focusNextPrevChild(next);
        return QDateEdit::focusNextPrevChild(next);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys that give no single character, such as the arrows, leave this null. They pass
        // through to the edit and also clear m_movedOn below.
        const QChar typed = event->text().size() == 1 ? event->text()[0] : QChar();
        // A separator after a field that filled up (and moved on) ends
        // that field; QDateTimeEdit would skip the next one as well.
        if (m_movedOn && typed.isPrint() && !typed.isLetterOrNumber()) {
            // Only one separator is swallowed. With day, month and year, typing "05" fills the day
            // and moves to the month; the "." typed next belongs to the day and must not move on
            // to the year.
            m_movedOn = false;
            event->accept();
            return;
        }
        if (Unset() && typed.isDigit()) {
            {
                // Not a bound yet: nothing is asked until the date is done.
                const QSignalBlocker quiet(this);
                setDate(QDate::currentDate());
            }
            // Remembered after the silent setDate(), so that finishing the edit can tell whether
            // the date is still the one put there.
            m_started = date();
            // Selects the first field so that the digit, passed on below, replaces its contents
            // instead of being inserted into them.
            setCurrentSectionIndex(0);
            setSelectedSection(currentSection());
        }
        // Taken before the edit handles the key: if a letter or digit changes the section, the
        // field was full and the edit moved on by itself.
        const int section = currentSectionIndex();
        QDateEdit::keyPressEvent(event);
        m_movedOn = typed.isLetterOrNumber() && currentSectionIndex() != section;
    }

private:
    // Today's date while a date begun over "no bound" is being typed; otherwise invalid.
    QDate m_started;
    // The last key filled its field and the edit has already gone to the next one.
    bool m_movedOn = false;
};

// The decimals a step of the value axis needs (0.05: 2), so that its
// labels read "4,35", not "4,350".
int StepDecimals(double step)
{
    // Multiplies by ten until the step is whole within a relative tolerance, which absorbs binary
    // rounding: 0.25, 2.5, 25 gives 2. A step of 0 gives 0, and the loop stops at 6 for steps that
    // never come out whole.
    int decimals = 0;
    for (double scaled = std::abs(step); decimals < 6 && std::abs(scaled - std::round(scaled)) > 1e-6 * scaled;
         scaled *= 10)
        ++decimals;
    return decimals;
}

} // namespace

// ---- the paged table -----------------------------------------------------------

TArchiveTableModel::TArchiveTableModel(TArchiveQueries *queries, QObject *parent)
    : QAbstractTableModel(parent), m_queries(queries)
{
    connect(queries, &TArchiveQueries::CountReady, this, &TArchiveTableModel::TakeCount);
    connect(queries, &TArchiveQueries::PageReady, this, &TArchiveTableModel::TakePage);
    // A failed page is no longer waiting, so the next time the view draws its rows it is asked for
    // again.
    connect(queries, &TArchiveQueries::Failed, this, [this](int request) {
        if (request == m_countRequest)
            m_countRequest = 0;
        m_waiting.erase(request);
    });
}

// Starts over for a new selection. The table stays empty, without rows or columns, until the count
// and then the first page have arrived.
void TArchiveTableModel::SetQuery(const archive::TableQuery &query)
{
    beginResetModel();
    m_query = query;
    // The query is kept without paging; AskPage() puts offset and limit into a copy.
    m_query.offset = 0;
    m_query.limit = -1;
    m_columns.clear();
    m_count = 0;
    m_total = 0;
    m_pages.clear();
    m_waiting.clear(); // answers to the old query are dropped
    // Without an area there is nothing to ask, and 0 matches no answer because request numbers
    // start at 1.
    m_countRequest = query.area.isEmpty() ? 0 : m_queries->Count(m_query);
    endResetModel();
}

void TArchiveTableModel::TakeCount(int request, qint64 count)
{
    if (request != m_countRequest)
        return;
    m_countRequest = 0;
    // Held apart from m_count until the columns are known, so that the view is not told of rows
    // while there are no columns.
    m_total = count;
    // The first page brings the columns.
    AskPage(0);
}

// Called from data() while the view paints, hence const. One repaint asks for many cells of the
// same missing page; the search through the waiting requests turns that into a single query.
void TArchiveTableModel::AskPage(qint64 page) const
{
    for (const auto &[request, p] : m_waiting)
        if (p == page)
            return;
    archive::TableQuery q = m_query;
    q.offset = page * kPageRows;
    q.limit = kPageRows;
    m_waiting[m_queries->Page(q)] = page;
}

void TArchiveTableModel::TakePage(int request, qint64 offset, const archive::Table &table)
{
    // Only requests still in the map count. SetQuery() and sort() empty it, so a page of an
    // earlier selection or order ends here.
    const auto waiting = m_waiting.find(request);
    if (waiting == m_waiting.end())
        return;
    const qint64 page = waiting->second;
    m_waiting.erase(waiting);
    Q_UNUSED(offset);
    // A view scrolled far and back keeps a bounded number of pages.
    if (m_pages.size() > 64)
        m_pages.clear();
    // Stored before the reset or dataChanged below, since either makes the view read the rows at
    // once.
    m_pages[page] = table.rows;
    // The first page after SetQuery(): rows and columns appear together in one reset. After a sort
    // the columns are still there, so its pages take the path below.
    if (m_columns.empty()) {
        beginResetModel();
        m_columns = table.columns;
        m_count = m_total;
        endResetModel();
        emit ColumnsKnown();
        emit CountKnown(m_count);
        return;
    }
    // The last page may be short, so the end is cut at the count. With pages of 200 rows and 450
    // records, page 2 covers rows 400 to 449. A page without rows announces nothing, as its last
    // row would lie before its first.
    const int first = int(page * kPageRows);
    const int last = int(std::min<qint64>(m_count, (page + 1) * kPageRows)) - 1;
    if (last >= first)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

int TArchiveTableModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gives 0. The view counts in int, so a larger
    // count is capped rather than wrapped to a negative one.
    return parent.isValid() ? 0 : int(std::min<qint64>(m_count, std::numeric_limits<int>::max()));
}

int TArchiveTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

// Cells come from the pages held. For a missing page the cell is left blank and the page is
// requested; TakePage() then emits dataChanged, and the view asks again.
QVariant TArchiveTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
        return {};
    const qint64 page = index.row() / kPageRows;
    const auto found = m_pages.find(page);
    if (found == m_pages.end()) {
        // Only the text starts a query: the alignment of a cell not yet there can wait.
        if (role == Qt::DisplayRole)
            AskPage(page);
        return {};
    }
    // The row's place within its page: with pages of 200 rows, row 450 is row 50 of page 2.
    const size_t row = size_t(index.row() - page * kPageRows);
    // A page can hold fewer rows than the count promised, and a row fewer cells than there are
    // columns; such cells stay blank.
    if (row >= found->second.size() || size_t(index.column()) >= found->second[row].size())
        return {};
    const archive::Cell &cell = found->second[row][size_t(index.column())];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(cell.kind == archive::Cell::Kind::Number ? Qt::AlignRight | Qt::AlignVCenter
                                                                            : Qt::AlignLeft | Qt::AlignVCenter);
    return cell.text;
}

QVariant TArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered by their place in the table, from 1, so the numbers stay put when the
    // order changes.
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || size_t(section) >= m_columns.size())
        return {};
    const archive::Column &c = m_columns[size_t(section)];
    // Both values go in with one arg() call, which replaces the markers in a single pass: a unit
    // of "%" is not mistaken for a marker.
    return c.unit.isEmpty() ? c.header : QStringLiteral("%1, %2").arg(c.header, c.unit);
}

void TArchiveTableModel::sort(int column, Qt::SortOrder order)
{
    // The view may call this before the columns are known, or with -1 for no sort column; both
    // leave the order as it is.
    if (column < 0 || size_t(column) >= m_columns.size())
        return;
    archive::TableQuery q = m_query;
    q.sortKey = m_columns[size_t(column)].sortKey;
    q.descending = order == Qt::DescendingOrder;
    // Choosing the order already in force must not throw away the pages held.
    if (q.sortKey == m_query.sortKey && q.descending == m_query.descending)
        return;
    // The columns and the count stay; only the rows come again (one reset:
    // each costs the view a pass over a million rows).
    beginResetModel();
    m_query = q;
    // With the pages gone, the view's next paint asks for the visible ones in the new order.
    // Clearing the waiting list as well keeps pages of the old order from landing among them.
    m_pages.clear();
    m_waiting.clear();
    endResetModel();
}

// ---- the window ------------------------------------------------------------------

TArchiveWindow::TArchiveWindow(const QString &database, const QString &analyzer, QWidget *parent)
    : QDialog(parent), m_queries(new TArchiveQueries(database, this)), m_wantedAnalyzer(analyzer)
{
    setWindowTitle(S::Caption);
    setFont(WindowFont());
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    // The model has to exist before BuildLayout(), which gives it to the records view.
    Model = new TArchiveTableModel(m_queries, this);
    BuildLayout();
    connect(m_queries, &TArchiveQueries::SummaryReady, this, &TArchiveWindow::ShowSummary);
    connect(m_queries, &TArchiveQueries::TrendReady, this, &TArchiveWindow::ShowTrend);
    connect(m_queries, &TArchiveQueries::StatementReady, this, &TArchiveWindow::ShowStatement);
    connect(m_queries, &TArchiveQueries::Failed, this, &TArchiveWindow::ShowFailure);
    // remove() is true only for a number still in the set, so the text is set once for each export
    // asked for here.
    connect(m_queries, &TArchiveQueries::Exported, this, [this](int request, const QString &file) {
        if (m_exports.remove(request))
            StatusText->setText(S::Saved.arg(QDir::toNativeSeparators(file)));
    });
    connect(Model, &TArchiveTableModel::CountKnown, this,
            [this](qint64 n) { StatusText->setText(S::Selected.arg(QLocale().toString(n))); });
    connect(Model, &TArchiveTableModel::ColumnsKnown, this, &TArchiveWindow::FillFields);
    StatusText->setText(S::Loading);
    // Asked last, with the controls built and the signals connected. The answer fills the filters,
    // and that starts the first table query.
    m_summaryRequest = m_queries->Summary();
}

TArchiveWindow::~TArchiveWindow()
{
    // A date typed and not applied applies as the window hides (focus
    // leaves it): no more questions then.
    for (QObject *filter : std::initializer_list<QObject *>{dateFrom, dateTo, spinGroup, cmbAnalyzer, cmbArea})
        disconnect(filter, nullptr, this, nullptr);
    // The queries' thread ends before the controls its answers reach.
    disconnect(m_queries, nullptr, this, nullptr);
    // The model has connections of its own to the queries; they are cut as well, so no answer runs
    // in it during the teardown.
    disconnect(m_queries, nullptr, Model, nullptr);
    // Blocks until the worker has run what was already queued. Deleting a child also takes it off
    // the dialog's list, so the dialog does not delete it again.
    delete m_queries;
    m_queries = nullptr;
}

// Creates the controls, gives them their starting values and connects their signals only after
// that, so that building the window asks the database nothing.
void TArchiveWindow::BuildLayout()
{
    auto *top = new QVBoxLayout(this);

    SummaryGrid = new QTableWidget(0, 5, this);
    SummaryGrid->setObjectName(QStringLiteral("SummaryGrid"));
    SummaryGrid->setHorizontalHeaderLabels({S::ColAnalyzer, S::ColArea, S::ColCount, S::ColFirstSeen, S::ColLastSeen});
    SummaryGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SummaryGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SummaryGrid->verticalHeader()->hide();
    // Tab leaves the tables (read-only) for the next control.
    SummaryGrid->setTabKeyNavigation(false);
    SummaryGrid->horizontalHeader()->setStretchLastSection(true);
    SummaryGrid->setMaximumHeight(120);
    top->addWidget(SummaryGrid);

    auto *filters = new QHBoxLayout;
    cmbAnalyzer = new QComboBox(this);
    cmbAnalyzer->setObjectName(QStringLiteral("cmbAnalyzer"));
    cmbArea = new QComboBox(this);
    cmbArea->setObjectName(QStringLiteral("cmbArea"));
    // Names and areas show whole.
    cmbAnalyzer->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmbArea->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The minimum, 1 January 2000, is the "no bound" value and therefore cannot itself serve as a
    // bound. Query() and PeriodText() test for a date above it.
    const auto dateEdit = [this](const char *name) {
        auto *edit = new TBoundDateEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setCalendarPopup(true);
        edit->setMinimumDate(QDate(2000, 1, 1));
        edit->setSpecialValueText(S::NoDate); // the minimum: no bound
        edit->setDate(edit->minimumDate());
        // A typed date applies on Enter or when the field is left, not at
        // every digit (each would query a million records).
        edit->setKeyboardTracking(false);
        return edit;
    };
    dateFrom = dateEdit("dateFrom");
    dateTo = dateEdit("dateTo");
    spinGroup = new QSpinBox(this);
    spinGroup->setObjectName(QStringLiteral("spinGroup"));
    // -1 lies below the group numbers and stands for any group; 0 is a real group number, so
    // Query() tests for >= 0.
    spinGroup->setRange(-1, 65535);
    spinGroup->setSpecialValueText(S::AnyGroup);
    spinGroup->setValue(-1);
    spinGroup->setKeyboardTracking(false);
    const auto labelled = [&](const QString &text, QWidget *w) {
        auto *label = new QLabel(text, this);
        label->setBuddy(w);
        filters->addWidget(label);
        filters->addWidget(w);
    };
    labelled(S::Analyzer, cmbAnalyzer);
    labelled(S::Area, cmbArea);
    labelled(S::From, dateFrom);
    labelled(S::To, dateTo);
    labelled(S::Group, spinGroup);
    filters->addStretch(1);
    top->addLayout(filters);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    top->addWidget(Tabs, 1);

    const auto button = [this](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // In a dialog, push buttons are auto-default and Enter would press one; here Enter has to
        // apply a typed date or group without starting a file dialog.
        b->setAutoDefault(false);
        return b;
    };

    TabRecords = new QWidget;
    auto *records = new QVBoxLayout(TabRecords);
    RecordsView = new QTableView(TabRecords);
    RecordsView->setObjectName(QStringLiteral("RecordsView"));
    RecordsView->setModel(Model);
    RecordsView->setSortingEnabled(true);
    // No column is marked as sorted at first: the rows come in the order stored until a header is
    // clicked.
    RecordsView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Fixed heights spare the view from measuring row contents, which would make it fetch pages
    // only to size them. The height is that of one text line plus 6 pixels.
    RecordsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    RecordsView->verticalHeader()->setDefaultSectionSize(RecordsView->fontMetrics().height() + 6);
    RecordsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordsView->setTabKeyNavigation(false);
    records->addWidget(RecordsView, 1);
    auto *recordFiles = new QHBoxLayout;
    btnTableXlsx = button(S::SaveXlsx, "btnTableXlsx");
    btnTableCsv = button(S::SaveCsv, "btnTableCsv");
    recordFiles->addStretch(1);
    recordFiles->addWidget(btnTableXlsx);
    recordFiles->addWidget(btnTableCsv);
    records->addLayout(recordFiles);
    Tabs->addTab(TabRecords, S::TabRecords);

    TabChart = new QWidget;
    auto *chart = new QVBoxLayout(TabChart);
    auto *chartControls = new QHBoxLayout;
    cmbField = new QComboBox(TabChart);
    cmbField->setObjectName(QStringLiteral("cmbField"));
    cmbField->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    chkByGroup = new QCheckBox(S::ByGroup, TabChart);
    chkByGroup->setObjectName(QStringLiteral("chkByGroup"));
    chkByGroup->setChecked(true);
    auto *fieldLabel = new QLabel(S::Field, TabChart);
    fieldLabel->setBuddy(cmbField);
    chartControls->addWidget(fieldLabel);
    chartControls->addWidget(cmbField);
    chartControls->addWidget(chkByGroup);
    chartControls->addStretch(1);
    btnResetZoom = button(S::ResetZoom, "btnResetZoom");
    btnSavePng = button(S::SavePng, "btnSavePng");
    btnSavePdf = button(S::SavePdf, "btnSavePdf");
    chartControls->addWidget(btnResetZoom);
    chartControls->addWidget(btnSavePng);
    chartControls->addWidget(btnSavePdf);
    chart->addLayout(chartControls);
    // The view takes ownership of the chart; later code reaches it through ChartView->chart().
    ChartView = new QChartView(new QChart, TabChart);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing);
    // A dragged rectangle zooms in; the button shows the whole period again.
    ChartView->setRubberBand(QChartView::RectangleRubberBand);
    ChartView->chart()->legend()->setAlignment(Qt::AlignBottom);
    // Axis numbers as the user's language writes them (4,40 under Russian),
    // not in the C library's form the axis would use otherwise.
    ChartView->chart()->setLocalizeNumbers(true);
    ChartView->setMinimumHeight(160);
    chart->addWidget(ChartView, 1);
    PointText = new QLabel(TabChart);
    PointText->setObjectName(QStringLiteral("PointText"));
    chart->addWidget(PointText);
    Tabs->addTab(TabChart, S::TabChart);

    TabStatement = new QWidget;
    auto *statement = new QVBoxLayout(TabStatement);
    StatementHead = new QLabel(TabStatement);
    StatementHead->setObjectName(QStringLiteral("StatementHead"));
    StatementHead->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statement->addWidget(StatementHead);
    StatementGrid = new QTableWidget(TabStatement);
    StatementGrid->setObjectName(QStringLiteral("StatementGrid"));
    StatementGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StatementGrid->verticalHeader()->hide();
    StatementGrid->setTabKeyNavigation(false);
    statement->addWidget(StatementGrid, 1);
    auto *statementFiles = new QHBoxLayout;
    btnPrint = button(S::Print, "btnPrint");
    btnStatementPdf = button(S::SavePdf, "btnStatementPdf");
    btnStatementXlsx = button(S::SaveXlsx, "btnStatementXlsx");
    btnStatementCsv = button(S::SaveCsv, "btnStatementCsv");
    statementFiles->addStretch(1);
    for (QPushButton *b : {btnPrint, btnStatementPdf, btnStatementXlsx, btnStatementCsv})
        statementFiles->addWidget(b);
    statement->addLayout(statementFiles);
    Tabs->addTab(TabStatement, S::TabStatement);

    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(StatusText);

    // A new analyzer changes which areas exist, so this goes through FillAreas(), which ends in
    // Reload(). m_filling is set while code refills the lists, when index changes are not the
    // user's.
    connect(cmbAnalyzer, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            FillAreas();
    });
    connect(cmbArea, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            Reload();
    });
    connect(dateFrom, &QDateEdit::dateChanged, this, &TArchiveWindow::Reload);
    connect(dateTo, &QDateEdit::dateChanged, this, &TArchiveWindow::Reload);
    connect(spinGroup, &QSpinBox::valueChanged, this, &TArchiveWindow::Reload);
    // Reload() only marks a hidden tab as stale; its query is made here, when the tab is opened.
    connect(Tabs, &QTabWidget::currentChanged, this, [this] {
        if (Tabs->currentWidget() == TabChart && m_trendStale)
            AskTrend();
        if (Tabs->currentWidget() == TabStatement && m_statementStale)
            AskStatement();
    });
    connect(cmbField, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            AskTrend();
    });
    connect(chkByGroup, &QCheckBox::toggled, this, &TArchiveWindow::AskTrend);
    connect(btnResetZoom, &QPushButton::clicked, this, [this] { ChartView->chart()->zoomReset(); });
    connect(btnSavePng, &QPushButton::clicked, this, [this] { AskChartFile(false); });
    connect(btnSavePdf, &QPushButton::clicked, this, [this] { AskChartFile(true); });
    connect(btnTableXlsx, &QPushButton::clicked, this, [this] { AskExport(false, true); });
    connect(btnTableCsv, &QPushButton::clicked, this, [this] { AskExport(false, false); });
    connect(btnStatementXlsx, &QPushButton::clicked, this, [this] { AskExport(true, true); });
    connect(btnStatementCsv, &QPushButton::clicked, this, [this] { AskExport(true, false); });
    connect(btnStatementPdf, &QPushButton::clicked, this, &TArchiveWindow::AskStatementPdf);
    connect(btnPrint, &QPushButton::clicked, this, &TArchiveWindow::Print);

    resize(900, 600);
    ScrollWhenScreenTooSmall(this, {StatusText});
}

// Turns the filters into a query. The table, chart, statement and exports all start from it, so
// they select by the same rules; offset and limit keep their defaults, meaning everything.
archive::TableQuery TArchiveWindow::Query() const
{
    archive::TableQuery q;
    q.analyzer = cmbAnalyzer->currentData().toString();
    q.area = cmbArea->currentData().toString();
    if (dateFrom->date() > dateFrom->minimumDate())
        q.from = archive::WallTime(dateFrom->date(), QTime(0, 0));
    // The upper bound is exclusive, so the chosen last day counts whole by ending at the next
    // midnight: "to the 31st" becomes before 00:00 on the 1st.
    if (dateTo->date() > dateTo->minimumDate())
        q.to = archive::WallTime(dateTo->date().addDays(1), QTime(0, 0));
    if (spinGroup->value() >= 0)
        q.group = spinGroup->value();
    // The order lives in the model, where a header click puts it. Copying it keeps the user's sort
    // over a reload and gives files the order seen in the table.
    q.sortKey = Model->Query().sortKey;
    q.descending = Model->Query().descending;
    return q;
}

bool TArchiveWindow::Settled() const
{
    // Nothing is awaited: each request number goes back to 0 and each export leaves the set when
    // its answer or failure arrives.
    return m_summaryRequest == 0 && m_trendRequest == 0 && m_statementRequest == 0 && m_exports.isEmpty()
           && Model->Settled();
}

QChart *TArchiveWindow::Chart() const
{
    return ChartView->chart();
}

void TArchiveWindow::ShowSummary(int request, const AreaSummaryList &areas)
{
    if (request != m_summaryRequest)
        return;
    m_summaryRequest = 0;
    m_areas = areas;
    SummaryGrid->setRowCount(0);
    QStringList analyzers;
    const QLocale locale;
    for (const archive::AreaSummary &s : areas) {
        // The list keeps the order of the summary and takes each analyzer once, although it has an
        // entry for each of its areas.
        if (!analyzers.contains(s.analyzer))
            analyzers << s.analyzer;
        // An entry without an area gets no row in the grid, but its analyzer is already in the
        // list for the filter.
        if (s.area.isEmpty())
            continue;
        const int row = SummaryGrid->rowCount();
        SummaryGrid->insertRow(row);
        // First and last seen are moments in time and are shown in the local zone, unlike a
        // record's own date and time, which has none.
        const QStringList texts{s.analyzer, archive::AreaTitle(s.area), locale.toString(s.count),
                                locale.toString(s.firstSeen.toLocalTime(), QLocale::ShortFormat),
                                locale.toString(s.lastSeen.toLocalTime(), QLocale::ShortFormat)};
        for (int c = 0; c < texts.size(); ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            if (c == 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            SummaryGrid->setItem(row, c, item);
        }
    }
    SummaryGrid->resizeColumnsToContents();
    // Clearing and filling the list changes its index several times. The flag holds those signals
    // back, and FillAreas() below then runs once for the final choice.
    m_filling = true;
    cmbAnalyzer->clear();
    // The empty value is what the query takes as any analyzer.
    cmbAnalyzer->addItem(S::Any, QString());
    for (const QString &a : analyzers)
        cmbAnalyzer->addItem(a, a);
    // The analyzer the window was opened for is chosen if the archive has it. findData() gives -1
    // otherwise, and the first entry, any analyzer, is used.
    const int wanted = cmbAnalyzer->findData(m_wantedAnalyzer);
    cmbAnalyzer->setCurrentIndex(wanted >= 0 ? wanted : 0);
    m_filling = false;
    // This text survives the calls below: with no area to query, Reload() returns before it writes
    // to the status line.
    if (analyzers.isEmpty())
        StatusText->setText(S::Empty);
    FillAreas();
}

// Offers the areas that the chosen analyzer has, each once, or those of all analyzers when none is
// chosen.
void TArchiveWindow::FillAreas()
{
    const QString analyzer = cmbAnalyzer->currentData().toString();
    const QString before = cmbArea->currentData().toString();
    QStringList areas;
    for (const archive::AreaSummary &s : m_areas)
        if (!s.area.isEmpty() && (analyzer.isEmpty() || s.analyzer == analyzer) && !areas.contains(s.area))
            areas << s.area;
    m_filling = true;
    cmbArea->clear();
    for (const QString &a : areas)
        cmbArea->addItem(archive::AreaTitle(a), a);
    // The area chosen before stays if it is still offered, else the first is taken. With no areas
    // the index is -1, whose data reads as an empty area.
    const int kept = cmbArea->findData(before);
    cmbArea->setCurrentIndex(kept >= 0 ? kept : (areas.isEmpty() ? -1 : 0));
    m_filling = false;
    Reload();
}

// The one place where a changed filter takes effect. The table is always asked again, the chart
// and the statement only if their tab is open; otherwise they stay marked stale until it is.
void TArchiveWindow::Reload()
{
    if (m_filling)
        return;
    m_trendStale = m_statementStale = true;
    archive::TableQuery q = Query();
    // A query without an area empties the table and asks nothing, so the status line must not say
    // that something is loading.
    if (q.area.isEmpty()) {
        Model->SetQuery(q);
        return;
    }
    StatusText->setText(S::Loading);
    Model->SetQuery(q);
    if (Tabs->currentWidget() == TabChart)
        AskTrend();
    if (Tabs->currentWidget() == TabStatement)
        AskStatement();
}

// Runs when the table's columns become known and offers for the chart those that are fields of the
// values table. The field chosen before is kept if the new columns have it.
void TArchiveWindow::FillFields()
{
    const QString before = cmbField->currentData().toString();
    m_filling = true;
    cmbField->clear();
    for (const archive::Column &c : Model->Columns()) {
        // Values fields sort by their own name; the others by a ":" key.
        if (c.sortKey.isEmpty() || c.sortKey.startsWith(QLatin1Char(':')))
            continue;
        cmbField->addItem(c.unit.isEmpty() ? c.header : QStringLiteral("%1, %2").arg(c.header, c.unit), c.sortKey);
    }
    const int kept = cmbField->findData(before);
    cmbField->setCurrentIndex(kept >= 0 ? kept : (cmbField->count() > 0 ? 0 : -1));
    m_filling = false;
    // Reload() may already have asked for this trend with the field then chosen. It is asked again
    // only if that could not be done, which leaves the stale mark set, or if the field is now
    // another one.
    if (Tabs->currentWidget() == TabChart && (m_trendStale || cmbField->currentData().toString() != before))
        AskTrend();
}

void TArchiveWindow::AskTrend()
{
    const QString field = cmbField->currentData().toString();
    const archive::TableQuery q = Query();
    // Without a field or an area there is nothing to draw. The number is cleared so that an answer
    // still under way is dropped, and the stale mark stays so that a later chance asks.
    if (field.isEmpty() || q.area.isEmpty()) {
        m_trendRequest = 0;
        return;
    }
    m_trendStale = false;
    // The new number replaces the old one, so if filters change quickly only the last trend asked
    // for is drawn.
    m_trendRequest = m_queries->Trend(q, field, chkByGroup->isChecked());
}

// Rebuilds the chart from nothing in three steps: find the extremes over all lines, set up both
// axes from them, then add the lines and tie them to the axes.
void TArchiveWindow::ShowTrend(int request, const TrendSeriesList &series, const QString &unit)
{
    if (request != m_trendRequest)
        return;
    m_trendRequest = 0;
    QChart *chart = ChartView->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis);
    bool any = false;
    double lo = 0, hi = 0;
    qint64 first = 0, last = 0;
    for (const TrendSeries &s : series)
        for (const QPointF &p : s.points) {
            // The first point sets all four limits. Starting from 0 would pull the axes down to
            // zero and to 1970.
            if (!any) {
                lo = hi = p.y();
                first = last = qint64(p.x());
                any = true;
            }
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
            first = std::min(first, qint64(p.x()));
            last = std::max(last, qint64(p.x()));
        }
    auto *x = new QDateTimeAxis;
    // Within a few days the ticks share their dates: the time as well.
    constexpr qint64 kFewDays = 5LL * 24 * 3600 * 1000;
    x->setFormat(last - first < kFewDays ? QLocale().dateTimeFormat(QLocale::ShortFormat)
                                         : QLocale().dateFormat(QLocale::ShortFormat));
    x->setTitleText(S::TimeAxis);
    auto *y = new QValueAxis;
    const QString field = cmbField->currentText();
    y->setTitleText(field);
    // The axes' ranges before any line: each line is laid out once, not
    // again for every line that widens them.
    if (any) {
        // Five per cent of room above and below: values from 3 to 5 give an axis from 2.9 to 5.1.
        // Equal values would give a range of no height, so they get 1 either side.
        const double margin = hi > lo ? (hi - lo) * 0.05 : 1;
        y->setRange(lo - margin, hi + margin);
        // This rounds the range and may change the number of ticks, so the label format below has
        // to be worked out after it.
        y->applyNiceNumbers();
        // The step is the range divided by the gaps between ticks, one fewer than the ticks. From
        // 4 to 5 with 5 ticks it is 0.25, which needs two decimals: "%.2f". The max() keeps a
        // single tick from dividing by zero.
        y->setLabelFormat(
            QStringLiteral("%.%1f").arg(StepDecimals((y->max() - y->min()) / std::max(1, y->tickCount() - 1))));
        const qint64 span = last > first ? 0 : 3600000; // one point: an hour either side
        x->setRange(QDateTime::fromMSecsSinceEpoch(first - span), QDateTime::fromMSecsSinceEpoch(last + span));
    }
    // Axes and lines must both belong to the chart before attachAxis() can join them.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (const TrendSeries &s : series) {
        auto *line = new QLineSeries;
        line->setName(s.together ? field : s.group ? S::GroupSeries.arg(*s.group) : S::NoGroupSeries);
        // Markers help while points are few; from 200 on they would run together, so only the line
        // is drawn.
        line->setPointsVisible(s.points.size() < 200);
        // One change for the whole line: a point at a time redraws each time.
        line->replace(QList<QPointF>(s.points.begin(), s.points.end()));
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        const QString name = line->name();
        // The texts are captured by value, because the handler runs long after this function has
        // returned. The connection ends with the line, when the next trend removes it.
        connect(line, &QLineSeries::hovered, this, [this, name, unit](const QPointF &p, bool state) {
            if (!state)
                return;
            const QString when =
                QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(p.x())), QLocale::ShortFormat);
            const QString value =
                QLocale().toString(p.y(), 'f', 2) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
            const QString text = S::PointTip.arg(name, when, value);
            // The tooltip has several lines, the label under the chart one, so line breaks become
            // semicolons. The label keeps the last point after the pointer has left it.
            PointText->setText(QString(text).replace(QLatin1Char('\n'), QStringLiteral("; ")));
            QToolTip::showText(QCursor::pos(), text, ChartView);
        });
    }
    // The point named there belonged to the lines just removed.
    PointText->clear();
}

void TArchiveWindow::AskStatement()
{
    const archive::TableQuery q = Query();
    // With no area the statement stays marked stale, so opening the tab later tries again.
    if (q.area.isEmpty())
        return;
    m_statementStale = false;
    m_statementRequest = m_queries->Statement(q);
}

// The period for the statement's heading, by the same test as Query(): a date at the minimum is no
// bound. If only one end is open, that side shows the "no bound" text.
QString TArchiveWindow::PeriodText() const
{
    const QLocale locale;
    const bool from = dateFrom->date() > dateFrom->minimumDate(), to = dateTo->date() > dateTo->minimumDate();
    if (!from && !to)
        return S::WholePeriod;
    return QStringLiteral("%1 – %2").arg(from ? locale.toString(dateFrom->date(), QLocale::ShortFormat) : S::NoDate,
                                         to ? locale.toString(dateTo->date(), QLocale::ShortFormat) : S::NoDate);
}

void TArchiveWindow::ShowStatement(int request, const archive::Statement &statement)
{
    if (request != m_statementRequest)
        return;
    m_statementRequest = 0;
    // Kept as a member because printing and PDF are rendered from this table later, without asking
    // the database again.
    m_statement = archive::StatementTable(statement);
    StatementGrid->clear();
    StatementGrid->setColumnCount(int(m_statement.columns.size()));
    StatementGrid->setRowCount(int(m_statement.rows.size()));
    QStringList headers;
    for (const archive::Column &c : m_statement.columns)
        headers << (c.unit.isEmpty() ? c.header : QStringLiteral("%1, %2").arg(c.header, c.unit));
    StatementGrid->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < int(m_statement.rows.size()); ++r) {
        const archive::Row &row = m_statement.rows[size_t(r)];
        for (int c = 0; c < int(row.size()); ++c) {
            auto *item = new QTableWidgetItem(row[size_t(c)].text);
            // Numbers go to the right so that their decimals line up; the rest keeps the default
            // alignment.
            if (row[size_t(c)].kind == archive::Cell::Kind::Number)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            StatementGrid->setItem(r, c, item);
        }
    }
    StatementGrid->resizeColumnsToContents();
    const QString analyzer = cmbAnalyzer->currentData().toString();
    // One item to a line, the title first: RenderStatement() splits the text at the line breaks to
    // make a heading and paragraphs, and SaveStatementPdf() takes the first line as the document's
    // title.
    StatementHead->setText(QStringList{
        S::StatementTitle.arg(archive::AreaTitle(Query().area)),
        S::StatementAnalyzer.arg(analyzer.isEmpty() ? S::AllAnalyzers : analyzer), S::StatementPeriod.arg(PeriodText()),
        S::StatementDate.arg(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat))}
                               .join(QLatin1Char('\n')));
}

void TArchiveWindow::ShowFailure(int request, const QString &message)
{
    // Whatever was waiting for this request stops waiting, so Settled() can become true again.
    // Failed counts and pages also arrive here for their message; the model clears its own state.
    if (request == m_summaryRequest)
        m_summaryRequest = 0;
    if (request == m_trendRequest)
        m_trendRequest = 0;
    if (request == m_statementRequest)
        m_statementRequest = 0;
    // An export's failure is worded as a file that was not saved, any other as a database error.
    if (m_exports.remove(request)) {
        StatusText->setText(S::ErrSave.arg(message));
        return;
    }
    StatusText->setText(S::ErrDatabase.arg(message));
}

void TArchiveWindow::AskExport(bool statement, bool xlsx)
{
    const QString name =
        AskFileName(this, QFileDialog::AcceptSave, xlsx ? S::FilterXlsx : S::FilterCsv,
                    xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv"), QString(), QFileDialog::AnyFile, &m_lastDir);
    // An empty name means that no file was chosen, and nothing is asked.
    if (name.isEmpty())
        return;
    const archive::TableQuery q = Query();
    // The number joins the set before any answer can be handled, since answers wait for the event
    // loop. It is a set because several exports may be queued at once.
    m_exports.insert(statement ? m_queries->ExportStatement(q, name, xlsx) : m_queries->ExportTable(q, name, xlsx));
    StatusText->setText(S::Loading);
}

void TArchiveWindow::AskChartFile(bool pdf)
{
    const QString name =
        AskFileName(this, QFileDialog::AcceptSave, pdf ? S::FilterPdf : S::FilterPng,
                    pdf ? QStringLiteral("pdf") : QStringLiteral("png"), QString(), QFileDialog::AnyFile, &m_lastDir);
    if (!name.isEmpty())
        SaveChart(name, pdf);
}

// Saves the chart as it stands, zoom included. PDF redraws it through a painter, so it stays sharp
// at any size; PNG is a copy of the view's pixels at its present size.
bool TArchiveWindow::SaveChart(const QString &file, bool pdf)
{
    bool ok = false;
    if (pdf) {
        QPdfWriter writer(file);
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setTitle(S::Caption);
        QPainter painter;
        // begin() fails if the file cannot be opened for writing, and ok then stays false.
        if (painter.begin(&writer)) {
            // The target is the whole landscape page; render() keeps the view's proportions, so
            // the chart is fitted in, not stretched.
            ChartView->render(&painter, QRectF(0, 0, writer.width(), writer.height()));
            ok = painter.end();
        }
    } else {
        ok = ChartView->grab().save(file, "PNG");
    }
    StatusText->setText(ok ? S::Saved.arg(QDir::toNativeSeparators(file))
                           : S::ErrSave.arg(QDir::toNativeSeparators(file)));
    return ok;
}

// Builds the statement as HTML from the heading shown and m_statement, then lets a text document
// lay it out over as many pages as it needs. PDF and printer share it, as both are paged paint
// devices.
void TArchiveWindow::RenderStatement(QPagedPaintDevice *device) const
{
    QString html = QStringLiteral("<html><body>");
    const QStringList head = StatementHead->text().split(QLatin1Char('\n'));
    if (!head.isEmpty())
        html += QStringLiteral("<h3>%1</h3>").arg(head.first().toHtmlEscaped());
    for (int i = 1; i < head.size(); ++i)
        html += QStringLiteral("<p>%1</p>").arg(head[i].toHtmlEscaped());
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\"><tr>");
    for (const archive::Column &c : m_statement.columns)
        html +=
            QStringLiteral("<th>%1</th>")
                .arg((c.unit.isEmpty() ? c.header : QStringLiteral("%1, %2").arg(c.header, c.unit)).toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (const archive::Row &row : m_statement.rows) {
        html += QStringLiteral("<tr>");
        for (const archive::Cell &cell : row)
            html += QStringLiteral("<td%1>%2</td>")
                        .arg(cell.kind == archive::Cell::Kind::Number ? QStringLiteral(" align=\"right\"") : QString(),
                             cell.text.toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table></body></html>");
    QTextDocument doc;
    // The window's font, set before the HTML, so that the pages match the screen.
    doc.setDefaultFont(font());
    doc.setHtml(html);
    doc.print(device);
}

void TArchiveWindow::AskStatementPdf()
{
    const QString name = AskFileName(this, QFileDialog::AcceptSave, S::FilterPdf, QStringLiteral("pdf"), QString(),
                                     QFileDialog::AnyFile, &m_lastDir);
    if (!name.isEmpty())
        SaveStatementPdf(name);
}

bool TArchiveWindow::SaveStatementPdf(const QString &file)
{
    bool ok = false;
    {
        // The inner block ends the writer's life before the size is read: only then is the file
        // complete and closed.
        QPdfWriter writer(file);
        writer.setTitle(StatementHead->text().section(QLatin1Char('\n'), 0, 0));
        RenderStatement(&writer);
    }
    // Rendering returns no result, so the file itself is asked: a missing or empty one has size 0
    // and counts as a failure.
    ok = QFileInfo(file).size() > 0;
    StatusText->setText(ok ? S::Saved.arg(QDir::toNativeSeparators(file))
                           : S::ErrSave.arg(QDir::toNativeSeparators(file)));
    return ok;
}

void TArchiveWindow::Print()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    // The dialog writes the chosen printer and page settings into `printer`; if it is cancelled,
    // nothing is rendered.
    if (dialog.exec() == QDialog::Accepted)
        RenderStatement(&printer);
}
