// The archive window over a database of known records: what the summary,
// the table, the chart and the statement show, and the files it writes read
// back with other programs (openpyxl, Python's csv, pdftotext). On SQLite;
// scripts/varnex.sh archive-pg runs it against a PostgreSQL server through
// VARNEX_ARCHIVE_TEST_DB (the long archive in a database of its own beside it).
#include "../common/GuiAnswerer.h"

#include "Archive.h"
#include "ArchiveWindow.h"
#include "FPConvert.h"
#include "TestLocales.h"
#include "Waiting.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsTextItem>
#include <QValueAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <ctime>
#include <memory>

namespace {

const QString kAnalyzer = QStringLiteral("Пункт приёма №1");
const QString kOther = QStringLiteral("Лаборатория");
// Two groups a day for six days make the 12 records that the tests count on.
constexpr int kDays = 6;

// Two decimal digits in one byte, tens in the high half: 26 becomes 0x26. Values above 99 do not
// fit.
int Bcd(int v)
{
    return (v / 10) * 16 + v % 10;
}

// A milk log record: group, temperature 0, fat as a word, 08:00 on the day.
QByteArray LogRecord(int group, int fat, const QDate &day)
{
    // The size follows the letters "BFWTD": 1 + 4 + 2 + 2 + 3 = 12. Bytes 1..4 stay zero, which is
    // the temperature, so the fat word begins at 5.
    QByteArray r(12, '\0');
    r[0] = char(group);
    r[5] = char(fat & 0xFF);
    r[6] = char(fat >> 8);
    r[7] = char(Bcd(0));
    r[8] = char(Bcd(8));
    r[9] = char(Bcd(day.day()));
    r[10] = char(Bcd(day.month()));
    r[11] = char(Bcd(day.year() % 100));
    return r;
}

// Groups 1 and 2 on 1..6 March 2026: fat 100 × group + day.
bool FillDatabase(const QString &file)
{
    archive::Archive a;
    if (!a.Open(file))
        return false;
    archive::Batch batch;
    batch.analyzer = kAnalyzer;
    batch.firmware = QStringLiteral("v4701");
    batch.seen = QDateTime(QDate(2026, 3, 7), QTime(9, 0), Qt::UTC);
    archive::AreaRecords log;
    log.area = QStringLiteral("log");
    log.letters = "BFWTD";
    // Day outside and group inside sets the stored order to 101, 201, 102, 202 and so on. The
    // expected lists of the filter tests depend on it.
    for (int day = 1; day <= kDays; ++day)
        for (int group = 1; group <= 2; ++group)
            log.records.push_back(LogRecord(group, 100 * group + day, QDate(2026, 3, day)));
    batch.areas.push_back(log);
    if (!a.Store(batch))
        return false;
    // The copy keeps the letters and the area, so both analyzers have the same columns. One record
    // of group 7 in February lies outside what the first analyzer holds.
    archive::Batch other = batch;
    other.analyzer = kOther;
    other.areas[0].records = {LogRecord(7, 700, QDate(2026, 2, 1))};
    return bool(a.Store(other));
}

// More records than a page of the table: the milk analyzer's own log
// layout (group, six quantities as device floats, output signal, time,
// date), record k at 08:00 on 1 March 2026 plus k hours, group k % 3 + 1,
// fat 4.40 + 0.01 (k % 21).
constexpr int kLongRecords = 450;

QDateTime LongRecordTime(int k)
{
    return QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(3600 * qint64(k));
}

bool FillLongDatabase(const QString &file)
{
    archive::Archive a;
    if (!a.Open(file))
        return false;
    archive::Batch batch;
    batch.analyzer = kAnalyzer;
    batch.firmware = QStringLiteral("v4701");
    batch.seen = QDateTime(QDate(2026, 3, 30), QTime(9, 0), Qt::UTC);
    archive::AreaRecords log;
    log.area = QStringLiteral("log");
    log.letters = "BFFFFFFWTD";
    for (int k = 0; k < kLongRecords; ++k) {
        const QDateTime t = LongRecordTime(k);
        // The fat runs from 4.40 to 4.60 and starts over after 21 records: record 1 has 4.41,
        // record 21 has 4.40 again. The temperature grows by 0.001 a record.
        const double quantities[6] = {18.0 + k * 0.001, 4.40 + 0.01 * (k % 21), 8.4, 1028.5, 3.1, 0.0};
        // 32 bytes for "BFFFFFFWTD". Bytes 25 and 26, the output signal, are left at zero.
        QByteArray r(32, '\0');
        r[0] = char(k % 3 + 1);
        for (int q = 0; q < 6; ++q) {
            const std::uint32_t word = EncodeDeviceFloat(quantities[q]);
            for (int i = 0; i < 4; ++i)
                r[1 + 4 * q + i] = char((word >> (8 * i)) & 0xFF);
        }
        r[27] = char(Bcd(t.time().minute()));
        r[28] = char(Bcd(t.time().hour()));
        r[29] = char(Bcd(t.date().day()));
        r[30] = char(Bcd(t.date().month()));
        r[31] = char(Bcd(t.date().year() % 100));
        log.records.push_back(r);
    }
    batch.areas.push_back(log);
    return bool(a.Store(batch));
}

// The PostgreSQL database `url` names emptied, and `other` on its server
// made anew, empty.
bool PreparePostgres(const QString &url, const QString &other)
{
    const QUrl u(url);
    bool ok = false;
    {
        // The connection has a name of its own, so it does not replace the default one and can be
        // removed by name below.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("prepare"));
        db.setHostName(u.host());
        db.setPort(u.port(5432));
        db.setUserName(u.userName());
        db.setPassword(u.password());
        // The path of the URL starts with a slash that is not part of the database's name.
        db.setDatabaseName(u.path().mid(1));
        if (db.open()) {
            QSqlQuery q(db);
            // The statements run until the first that fails, so the error printed below is that
            // one's. The second database is dropped before it is created because an earlier run
            // may have left it.
            ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS record_values, acks, pulls, ring_marks, records, "
                                       "analyzers, schema_version"))
                 && q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(other))
                 && q.exec(QStringLiteral("CREATE DATABASE %1").arg(other));
            if (!ok)
                qWarning("%s", qPrintable(q.lastError().text()));
        } else {
            qWarning("%s", qPrintable(db.lastError().text()));
        }
        db.close();
    }
    // Stands outside the block because Qt wants the QSqlDatabase and QSqlQuery objects of a
    // connection gone before it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
    return ok;
}

QString Python()
{
    return QStringLiteral("/usr/bin/python3");
}

// Runs a Python script that prints what it read from the file as JSON. A script that fails or
// takes longer than a minute gives an empty document, which the callers notice when they count the
// rows.
QJsonDocument ReadSheets(const QString &kind, const QString &file)
{
    QProcess p;
    p.start(Python(), {QStringLiteral(VARNEX_READ_SHEETS), kind, file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test row, so a test
// starts with a new window over databases filled once. No test may change the records. The helpers
// below are plain private methods and not slots, or they would be run as tests.
class TestArchiveWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void summaryAndTable();
    void filters_data();
    void filters();
    void sortByClickingAColumn();
    void trendChart_data();
    void trendChart();
    void chartFiles();
    void statement_data();
    void statement();
    void spreadsheetFiles();
    void keyboardOnly();
    void dateTypedOverTheDash_data();
    void dateTypedOverTheDash();
    void chartTextsInLocale_data();
    void chartTextsInLocale();
    void chartInTheLocalTimeZone_data();
    void chartInTheLocalTimeZone();

private:
    void openLong();
    QString shownCell(int row, const QString &header);
    void settle();
    QStringList row(int r);
    QStringList headers();
    int column(const QString &header);

    // Declared before the window, so it is destroyed after it and the database files outlast their
    // reader.
    QTemporaryDir m_dir;
    QString m_database, m_longDatabase;
    std::unique_ptr<GuiAnswerer> m_answer;
    std::unique_ptr<TArchiveWindow> m_w;
};

void TestArchiveWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(QStringLiteral("archive.sqlite"));
    m_longDatabase = m_dir.filePath(QStringLiteral("long.sqlite"));
    const QString url = qEnvironmentVariable("VARNEX_ARCHIVE_TEST_DB");
    if (!url.isEmpty()) {
        QUrl longUrl(url);
        // The long archive's database is named after the given one: a path of /varnex leads to
        // varnex_long on the same server.
        const QString longName = longUrl.path().mid(1) + QStringLiteral("_long");
        longUrl.setPath(QLatin1Char('/') + longName);
        QVERIFY(PreparePostgres(url, longName));
        // From here on the URLs stand where the file paths stood; Archive and the window take
        // either.
        m_database = url;
        m_longDatabase = longUrl.toString();
    }
    QVERIFY(FillDatabase(m_database));
    QVERIFY(FillLongDatabase(m_longDatabase));
}

void TestArchiveWindow::init()
{
    // The answerer is there before the window, and cleanup() takes the two down in the reverse
    // order.
    m_answer = std::make_unique<GuiAnswerer>();
    m_w = std::make_unique<TArchiveWindow>(m_database, kAnalyzer);
    m_w->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    // The window loads its rows after it is shown. A test that began at once could find an empty
    // table.
    settle();
}

void TestArchiveWindow::cleanup()
{
    m_w.reset();
    m_answer.reset();
}

// Until every question to the database is answered and the shown rows are in.
void TestArchiveWindow::settle()
{
    // A QVERIFY that fails in here marks the test as failed but returns from settle() alone; the
    // calling test goes on.
    QVERIFY(testsupport::serveUntil([&] {
        if (!m_w->Settled())
            return false;
        // Reading a cell can itself start a query for a page that has not been loaded. So this
        // loop brings the pages in as it looks for empty rows, and Settled() is asked once more
        // after it.
        for (int r = 0; r < m_w->Model->rowCount(); ++r)
            if (m_w->Model->data(m_w->Model->index(r, 0)).toString().isEmpty())
                return false;
        return m_w->Settled();
    }));
}

// Takes the texts from the model, so the rows come in the model's order and include those scrolled
// out of view.
QStringList TestArchiveWindow::row(int r)
{
    QStringList texts;
    for (int c = 0; c < m_w->Model->columnCount(); ++c)
        texts << m_w->Model->data(m_w->Model->index(r, c)).toString();
    return texts;
}

QStringList TestArchiveWindow::headers()
{
    QStringList texts;
    for (int c = 0; c < m_w->Model->columnCount(); ++c)
        texts << m_w->RecordsView->model()->headerData(c, Qt::Horizontal).toString();
    return texts;
}

// A header may carry its unit after a comma, so "Жир" finds "Жир, %" but not a longer word that
// starts the same way. The result is -1 when no column fits, and callers that index a row with it
// need a match.
int TestArchiveWindow::column(const QString &header)
{
    const QStringList all = headers();
    for (int c = 0; c < all.size(); ++c)
        if (all[c] == header || all[c].startsWith(header + QStringLiteral(", ")))
            return c;
    return -1;
}

void TestArchiveWindow::summaryAndTable()
{
    QCOMPARE(m_w->windowTitle(), QStringLiteral("Архив измерений"));
    // Two analyzers with one area each. The tested one stands in the second row.
    QCOMPARE(m_w->SummaryGrid->rowCount(), 2);
    QStringList first;
    for (int c = 0; c < 3; ++c)
        first << m_w->SummaryGrid->item(1, c)->text();
    QCOMPARE(first, (QStringList{kAnalyzer, QStringLiteral("Журнал измерений"), QStringLiteral("12")}));
    QCOMPARE(m_w->cmbAnalyzer->currentText(), kAnalyzer);
    QCOMPARE(m_w->cmbArea->currentText(), QStringLiteral("Журнал измерений"));
    QCOMPARE(m_w->Model->rowCount(), 2 * kDays);
    QCOMPARE(m_w->StatusText->text(), QStringLiteral("Записей: 12"));
    const int group = column(QStringLiteral("№ гр."));
    const int fat = column(QStringLiteral("Жир"));
    QVERIFY2(group >= 0 && fat >= 0, qPrintable(headers().join(QLatin1Char('|'))));
    // Stored order: the windows' texts.
    QCOMPARE(row(0)[group], QStringLiteral("1"));
    // 100 × group + day: group 1 on 1 March gives 101. The last row, 11, is group 2 on 6 March,
    // 206.
    QCOMPARE(row(0)[fat], QStringLiteral("101"));
    QCOMPARE(row(11)[group], QStringLiteral("2"));
    QCOMPARE(row(11)[fat], QStringLiteral("206"));
    // The time's text depends on the locale, which may leave out the leading zero.
    QVERIFY2(row(0).contains(QStringLiteral("08:00")) || row(0).join(QLatin1Char(' ')).contains(QStringLiteral("8:00")),
             qPrintable(row(0).join(QLatin1Char('|'))));
    // The other analyzer, and all of them.
    m_w->cmbAnalyzer->setCurrentIndex(m_w->cmbAnalyzer->findText(kOther));
    settle();
    QCOMPARE(m_w->Model->rowCount(), 1);
    QCOMPARE(row(0)[fat], QStringLiteral("700"));
    // The first entry of the list stands for all analyzers; together they have 12 + 1 records.
    m_w->cmbAnalyzer->setCurrentIndex(0);
    QCOMPARE(m_w->cmbAnalyzer->currentText(), QStringLiteral("все"));
    settle();
    QCOMPARE(m_w->Model->rowCount(), 2 * kDays + 1);
}

void TestArchiveWindow::filters_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("fats");
    // An invalid date marks a bound that the row leaves alone, and -1 in the group column means
    // any group.
    const QDate none;
    QTest::newRow("group 2") << none << none << 2 << QStringList{"201", "202", "203", "204", "205", "206"};
    // Both bounds count as inside: the records of the 3rd and of the 4th are there, in stored
    // order.
    QTest::newRow("3 to 4 March") << QDate(2026, 3, 3) << QDate(2026, 3, 4) << -1
                                  << QStringList{"103", "203", "104", "204"};
    // Date and group apply together; one of the two records of 6 March is left.
    QTest::newRow("from 6 March, group 1") << QDate(2026, 3, 6) << none << 1 << QStringList{"106"};
    QTest::newRow("up to 1 March") << none << QDate(2026, 3, 1) << -1 << QStringList{"101", "201"};
    // The last record is from 6 March, so the table has to come out empty and the status has to
    // say 0.
    QTest::newRow("nothing") << QDate(2026, 4, 1) << none << -1 << QStringList{};
}

void TestArchiveWindow::filters()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, group);
    QFETCH(QStringList, fats);
    if (from.isValid())
        m_w->dateFrom->setDate(from);
    if (to.isValid())
        m_w->dateTo->setDate(to);
    // Set in each row, even to -1. If that is the value already, the box does not signal a change.
    m_w->spinGroup->setValue(group);
    settle();
    const int fat = column(QStringLiteral("Жир"));
    QStringList shown;
    for (int r = 0; r < m_w->Model->rowCount(); ++r)
        shown << row(r)[fat];
    QCOMPARE(shown, fats);
    QCOMPARE(m_w->StatusText->text(), QStringLiteral("Записей: %1").arg(fats.size()));
    // Cleared again: all of the analyzer's.
    m_w->spinGroup->setValue(-1);
    QCOMPARE(m_w->spinGroup->text(), QStringLiteral("все"));
    // The lowest date of the field stands for no bound and shows as a dash, so setting it clears
    // the filter.
    m_w->dateFrom->setDate(m_w->dateFrom->minimumDate());
    m_w->dateTo->setDate(m_w->dateTo->minimumDate());
    QCOMPARE(m_w->dateFrom->text(), QStringLiteral("—"));
    settle();
    QCOMPARE(m_w->Model->rowCount(), 2 * kDays);
}

void TestArchiveWindow::sortByClickingAColumn()
{
    const int fat = column(QStringLiteral("Жир"));
    QHeaderView *header = m_w->RecordsView->horizontalHeader();
    // The middle of the header section, in the coordinates of the header's viewport, which is also
    // the widget that receives the click.
    const QPoint at(header->sectionViewportPosition(fat) + header->sectionSize(fat) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    settle();
    const QString firstClick = row(0)[fat];
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    settle();
    const QString secondClick = row(0)[fat];
    // One way and then the other.
    QStringList ends{firstClick, secondClick};
    // Which direction comes first is left open. The two clicks must put 101 and 206 on top in some
    // order; sorting the pair makes the check independent of it.
    ends.sort();
    QCOMPARE(ends, (QStringList{"101", "206"}));
    // Reversing the order moves the first click's top row to the bottom.
    QCOMPARE(row(m_w->Model->rowCount() - 1)[fat], firstClick);
    QStringList all;
    for (int r = 0; r < m_w->Model->rowCount(); ++r)
        all << row(r)[fat];
    QStringList sorted = all;
    // The direction is read off the top row after the second click, and the whole column must
    // follow it, compared as numbers.
    std::sort(sorted.begin(), sorted.end(), [&](const QString &x, const QString &y) {
        return secondClick == QLatin1String("206") ? x.toInt() > y.toInt() : x.toInt() < y.toInt();
    });
    QCOMPARE(all, sorted);
}

void TestArchiveWindow::trendChart_data()
{
    QTest::addColumn<bool>("byGroup");
    QTest::newRow("one line per group") << true;
    QTest::newRow("all together") << false;
}

void TestArchiveWindow::trendChart()
{
    QFETCH(bool, byGroup);
    m_w->Tabs->setCurrentWidget(m_w->TabChart);
    // The box is clicked when it differs from the wanted state, so the row also holds if the
    // default changes.
    if (m_w->chkByGroup->isChecked() != byGroup)
        m_w->chkByGroup->click();
    // The entry may carry a unit after the name, so the start of the text is matched.
    m_w->cmbField->setCurrentIndex(m_w->cmbField->findText(QStringLiteral("Жир"), Qt::MatchStartsWith));
    QVERIFY(m_w->cmbField->currentText().startsWith(QStringLiteral("Жир")));
    settle();
    const QList<QAbstractSeries *> series = m_w->Chart()->series();
    QStringList names;
    QList<QList<double>> values;
    for (QAbstractSeries *s : series) {
        auto *line = qobject_cast<QLineSeries *>(s);
        QVERIFY(line);
        names << line->name();
        QList<double> ys;
        qint64 lastX = 0;
        for (const QPointF &p : line->points()) {
            ys << p.y();
            QVERIFY(qint64(p.x()) >= lastX); // over the analyzer's own time
            lastX = qint64(p.x());
        }
        values << ys;
        // The first point is 08:00 on 1 March, the analyzer's own time.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(line->points().first().x())),
                 QDateTime(QDate(2026, 3, 1), QTime(8, 0)));
    }
    if (byGroup) {
        QCOMPARE(names, (QStringList{QStringLiteral("гр. 1"), QStringLiteral("гр. 2")}));
        // A group's line holds its own six values in order of time, although the records of both
        // groups are stored in turn.
        QCOMPARE(values, (QList<QList<double>>{{101, 102, 103, 104, 105, 106}, {201, 202, 203, 204, 205, 206}}));
    } else {
        QCOMPARE(names.size(), 1);
        QVERIFY(names[0].startsWith(QStringLiteral("Жир")));
        // Without grouping the 12 records form one line. The two groups of a day share a time,
        // which is why the check above allows an equal x.
        QCOMPARE(values[0].size(), 2 * kDays);
    }
    // A point's values on hover.
    auto *line = qobject_cast<QLineSeries *>(series.first());
    // The hover signal is sent by hand. Moving a real mouse over a point would depend on the
    // chart's layout.
    emit line->hovered(line->points()[2], true);
    // Together, both groups of a day share its time: the third point is the 2nd's first.
    const QDate day = byGroup ? QDate(2026, 3, 3) : QDate(2026, 3, 2);
    const double value = byGroup ? 103 : 102;
    const QString tip = m_w->PointText->text();
    // The text is made of the line's name, the time and the value with two decimals. When
    // everything is on one line, the field's name stands in for the group.
    QCOMPARE(tip, QStringLiteral("%1; %2; %3 %")
                      .arg(byGroup ? QStringLiteral("гр. 1") : m_w->cmbField->currentText(),
                           QLocale().toString(QDateTime(day, QTime(8, 0)), QLocale::ShortFormat),
                           QLocale().toString(value, 'f', 2)));
    // A dragged rectangle zooms in; the button shows all again.
    auto *x = qobject_cast<QDateTimeAxis *>(m_w->Chart()->axes(Qt::Horizontal).first());
    QVERIFY(x);
    const QDateTime wholeMin = x->min(), wholeMax = x->max();
    // A rectangle a quarter as wide and high as the plot, starting at its centre, takes the place
    // of the drag.
    m_w->Chart()->zoomIn(QRectF(m_w->Chart()->plotArea().center(), m_w->Chart()->plotArea().size() / 4));
    QVERIFY(x->max().toMSecsSinceEpoch() - x->min().toMSecsSinceEpoch()
            < wholeMax.toMSecsSinceEpoch() - wholeMin.toMSecsSinceEpoch());
    QTest::mouseClick(m_w->btnResetZoom, Qt::LeftButton);
    // The ends must come back exactly, not just roughly, so the button has to restore the range
    // from before the zoom.
    QCOMPARE(x->min(), wholeMin);
    QCOMPARE(x->max(), wholeMax);
}

void TestArchiveWindow::chartFiles()
{
    m_w->Tabs->setCurrentWidget(m_w->TabChart);
    settle();
    const QString png = m_dir.filePath(QStringLiteral("trend.png"));
    const QString pdf = m_dir.filePath(QStringLiteral("trend.pdf"));
    // The name is queued before the click because the file dialog opens during the click and is
    // answered from the queue.
    m_answer->queueFileName(png);
    QTest::mouseClick(m_w->btnSavePng, Qt::LeftButton);
    QImage image(png);
    QVERIFY(!image.isNull());
    // The picture is as large as the chart on the screen.
    QCOMPARE(image.size(), m_w->ChartView->grab().size());
    m_answer->queueFileName(pdf);
    QTest::mouseClick(m_w->btnSavePdf, Qt::LeftButton);
    QVERIFY(QFileInfo(pdf).size() > 0);
    QCOMPARE(m_w->StatusText->text(), QStringLiteral("Готово: сохранено в файл %1").arg(QDir::toNativeSeparators(pdf)));
    QProcess text;
    // pdftotext finds words only if the PDF holds them as text. A chart put in as a picture would
    // fail the check below.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(words.contains(QStringLiteral("гр. 1")) && words.contains(QStringLiteral("Дата и время измерения")),
             qPrintable(words));
}

void TestArchiveWindow::statement_data()
{
    QTest::addColumn<QString>("locale");
    // A row for each locale of the shared list; the numbers and dates below are then written in
    // that locale.
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        QTest::newRow(l.name) << QString::fromLatin1(l.name);
}

void TestArchiveWindow::statement()
{
    QFETCH(QString, locale);
    const testsupport::LocaleScope scope(locale.toLatin1().constData());
    QVERIFY(scope.ok());
    // The window made in init() was built under the previous locale, so a new one replaces it
    // inside the scope.
    m_w = std::make_unique<TArchiveWindow>(m_database, kAnalyzer);
    m_w->show();
    settle();
    m_w->dateFrom->setDate(QDate(2026, 3, 2));
    m_w->Tabs->setCurrentWidget(m_w->TabStatement);
    settle();
    const QLocale l;
    QTableWidget *grid = m_w->StatementGrid;
    QStringList head;
    for (int c = 0; c < grid->columnCount(); ++c)
        head << grid->horizontalHeaderItem(c)->text();
    // The header of the mean starts with the field's name and contains the word for mean. The
    // minimum and the maximum follow in the next two columns.
    const int fatMean = head.indexOf(QRegularExpression(QStringLiteral("^Жир.*среднее.*")));
    QVERIFY2(fatMean > 1, qPrintable(head.join(QLatin1Char('|'))));
    QCOMPARE(head[0], QStringLiteral("№ гр."));
    QCOMPARE(head[1], QStringLiteral("Измерений"));
    QCOMPARE(grid->rowCount(), 2);
    // 2..6 March: five records a group.
    const auto cells = [&](int r) {
        return QStringList{grid->item(r, 0)->text(), grid->item(r, 1)->text(), grid->item(r, fatMean)->text(),
                           grid->item(r, fatMean + 1)->text(), grid->item(r, fatMean + 2)->text()};
    };
    // Group 1 has 102 to 106 from 2 March on: mean 104, lowest 102, highest 106. The record of 1
    // March would pull the mean to 103.5.
    QCOMPARE(cells(0),
             (QStringList{"1", "5", l.toString(104.0, 'f', 2), l.toString(102.0, 'f', 2), l.toString(106.0, 'f', 2)}));
    QCOMPARE(cells(1),
             (QStringList{"2", "5", l.toString(204.0, 'f', 2), l.toString(202.0, 'f', 2), l.toString(206.0, 'f', 2)}));
    QVERIFY2(m_w->StatementHead->text().contains(kAnalyzer), qPrintable(m_w->StatementHead->text()));
    QVERIFY(m_w->StatementHead->text().contains(l.toString(QDate(2026, 3, 2), QLocale::ShortFormat)));
    // The page: period, analyzer, date of the statement and the rows.
    const QString pdf = m_dir.filePath(QStringLiteral("statement-%1.pdf").arg(locale));
    m_answer->queueFileName(pdf);
    QTest::mouseClick(m_w->btnStatementPdf, Qt::LeftButton);
    QProcess text;
    // With -layout the words of a printed line stay together on one line of output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString page = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString &wanted :
         {QStringLiteral("Ведомость по группам: Журнал измерений"), QStringLiteral("Анализатор: ") + kAnalyzer,
          QStringLiteral("Период: ") + l.toString(QDate(2026, 3, 2), QLocale::ShortFormat),
          QStringLiteral("Дата ведомости: ") + l.toString(QDate::currentDate(), QLocale::ShortFormat),
          l.toString(104.0, 'f', 2), l.toString(206.0, 'f', 2)})
        QVERIFY2(page.contains(wanted), qPrintable(wanted + QStringLiteral(" not in:\n") + page));
}

void TestArchiveWindow::spreadsheetFiles()
{
    m_w->spinGroup->setValue(1);
    settle();
    const QString xlsx = m_dir.filePath(QStringLiteral("table.xlsx"));
    m_answer->queueFileName(xlsx);
    QTest::mouseClick(m_w->btnTableXlsx, Qt::LeftButton);
    // The status and the file are looked at after the window has settled again, since writing the
    // table may need rows that are not loaded.
    settle();
    QCOMPARE(m_w->StatusText->text(),
             QStringLiteral("Готово: сохранено в файл %1").arg(QDir::toNativeSeparators(xlsx)));
    const QJsonArray sheets = ReadSheets(QStringLiteral("xlsx"), xlsx).array();
    QCOMPARE(sheets.size(), 1);
    const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
    QCOMPARE(rows.size(), 1 + kDays); // the header and group 1
    int fat = -1;
    const QJsonArray head = rows[0].toArray();
    for (int c = 0; c < head.size(); ++c)
        if (head[c].toString().startsWith(QStringLiteral("Жир")))
            fat = c;
    QVERIFY(fat >= 0);
    // The cells must be numbers in the sheet and not text that looks like them. In group 1, row r
    // is day r, so the fat is 100 + r.
    for (int r = 1; r <= kDays; ++r)
        QCOMPARE(rows[r].toArray()[fat].toObject()[QStringLiteral("number")].toDouble(), 100.0 + r);

    m_w->Tabs->setCurrentWidget(m_w->TabStatement);
    settle();
    const QString csv = m_dir.filePath(QStringLiteral("statement.csv"));
    m_answer->queueFileName(csv);
    QTest::mouseClick(m_w->btnStatementCsv, Qt::LeftButton);
    settle();
    const QJsonObject read = ReadSheets(QStringLiteral("csv"), csv).object();
    // The CSV file starts with a byte order mark, which tells spreadsheet programs that the text
    // is UTF-8.
    QVERIFY(read[QStringLiteral("bom")].toBool());
    const QJsonArray lines = read[QStringLiteral("rows")].toArray();
    QCOMPARE(lines.size(), 1 + 2); // the statement has both groups: the group filter is not its
    QCOMPARE(lines[1].toArray()[0].toString(), QStringLiteral("1"));
    // Group 2 with its six measurements, one a day.
    QCOMPARE(lines[2].toArray()[1].toString(), QStringLiteral("6"));
}

// The window over the long archive, active, its first rows in.
void TestArchiveWindow::openLong()
{
    m_w = std::make_unique<TArchiveWindow>(m_longDatabase, kAnalyzer);
    m_w->show();
    m_w->activateWindow();
    // Key presses and focus need an active window; being visible is not enough.
    QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
    // Waits for the first row and does not call settle(), which reads every row and would load the
    // later pages that the keyboard test wants to see arrive.
    QVERIFY(testsupport::serveUntil([&] {
        return m_w->Settled() && m_w->Model->rowCount() > 0
               && !m_w->Model->data(m_w->Model->index(0, 0)).toString().isEmpty();
    }));
}

// What the table shows in a row under a column (empty while its page is on the way).
QString TestArchiveWindow::shownCell(int row, const QString &header)
{
    return m_w->RecordsView->model()->data(m_w->Model->index(row, column(header))).toString();
}

void TestArchiveWindow::keyboardOnly()
{
    openLong();
    const QString when = QStringLiteral("Дата и время измерения");
    const auto shownTime = [](int k) { return QLocale().toString(LongRecordTime(k), QLocale::ShortFormat); };
    // Gives the name of the focused widget, or an empty text when nothing has the focus, so the
    // comparison fails instead of crashing.
    const auto focused = [] {
        QWidget *w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    };
    m_w->cmbAnalyzer->setFocus(Qt::OtherFocusReason);
    // Tab goes round the controls, one Tab each: a date field showing "—"
    // too, the tables as well.
    QStringList order;
    // Ten controls take the focus. Two more steps show that the round closes and starts again in
    // the same order.
    for (int i = 0; i < 12; ++i) {
        order << focused();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order,
             (QStringList{"cmbAnalyzer", "cmbArea", "dateFrom", "dateTo", "spinGroup", "qt_tabwidget_tabbar",
                          "RecordsView", "btnTableXlsx", "btnTableCsv", "SummaryGrid", "cmbAnalyzer", "cmbArea"}));
    QCOMPARE(focused(), QStringLiteral("dateFrom"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), QStringLiteral("cmbArea"));

    // A typed group applies on Enter, not before.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("spinGroup"));
    QTest::keyClicks(m_w->spinGroup, QStringLiteral("2"));
    QCOMPARE(m_w->spinGroup->text(), QStringLiteral("2"));
    // The count is still that of the whole archive, so typing has not started a query.
    QCOMPARE(m_w->StatusText->text(), QStringLiteral("Записей: %1").arg(kLongRecords));
    QTest::keyClick(m_w->spinGroup, Qt::Key_Return);
    QVERIFY(m_w->isVisible()); // Enter is the field's, not the window's
    // The groups go 1, 2, 3 in turn, so one has a third of the 450 records. The first of group 2
    // is record 1.
    QTRY_COMPARE(m_w->StatusText->text(), QStringLiteral("Записей: %1").arg(kLongRecords / 3));
    QTRY_COMPARE(shownCell(0, when), shownTime(1));
    // Arrows step it and apply at once; PageDown goes down to "все".
    QTest::keyClick(m_w->spinGroup, Qt::Key_Down);
    QCOMPARE(m_w->spinGroup->text(), QStringLiteral("1"));
    // Group 1 begins with record 0. No Enter is pressed here: a step with the arrow applies by
    // itself.
    QTRY_COMPARE(shownCell(0, when), shownTime(0));
    QTest::keyClick(m_w->spinGroup, Qt::Key_PageDown);
    QCOMPARE(m_w->spinGroup->text(), QStringLiteral("все"));
    QTRY_COMPARE(m_w->StatusText->text(), QStringLiteral("Записей: %1").arg(kLongRecords));

    // Two steps back from the group lead over the end date to the start date, which also shows
    // that leaving the group field by keyboard works.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), QStringLiteral("dateFrom"));

    // The table: the first row on entering, PageDown through the pages (the
    // next page is fetched as it comes into view), End to the last.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("RecordsView"));
    QTableView *view = m_w->RecordsView;
    QTRY_VERIFY(view->currentIndex().isValid());
    QCOMPARE(view->currentIndex().row(), 0);
    // Goes on until the current row lies in the second page. The check inside stops the loop if a
    // key press fails to move the row, since it would then never end.
    while (view->currentIndex().row() < TArchiveTableModel::kPageRows) {
        const int before = view->currentIndex().row();
        QTest::keyClick(view, Qt::Key_PageDown);
        QVERIFY(view->currentIndex().row() > before);
    }
    int row = view->currentIndex().row();
    // Unfiltered and unsorted, row k shows record k. QTRY_COMPARE waits for the page to arrive.
    QTRY_COMPARE(shownCell(row, when), shownTime(row));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), row + 1);
    QTRY_COMPARE(shownCell(row + 1, when), shownTime(row + 1));
    // The view must scroll along, so that the current row stays visible.
    QVERIFY(view->visualRect(view->currentIndex()).intersects(view->viewport()->rect()));
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view->currentIndex().row(), kLongRecords - 1);
    QTRY_COMPARE(shownCell(kLongRecords - 1, when), shownTime(kLongRecords - 1));
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(view->currentIndex().row(), 0);
    // Compared without waiting: the first page must still be loaded after the jump to the end.
    QCOMPARE(shownCell(0, when), shownTime(0));

    // Ctrl+Tab: the chart of the selection, a line per group.
    QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(m_w->Tabs->currentWidget(), m_w->TabChart);
    // One line for each of the three groups in the long archive.
    QTRY_COMPARE(m_w->Chart()->series().size(), 3);
    QCOMPARE(m_w->Chart()->series().first()->name(), QStringLiteral("гр. 1"));
    // Escape closes the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!m_w->isVisible());
}

void TestArchiveWindow::dateTypedOverTheDash_data()
{
    // The column `to` is left invalid in rows that set the start date alone.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QStringList>("fats");
    for (const testsupport::TestLocale &l : testsupport::testLocales()) {
        const QString name = QString::fromLatin1(l.name);
        QTest::addRow("%s, from 5 March", l.name)
            << name << QDate(2026, 3, 5) << QDate() << QStringList{"105", "205", "106", "206"};
        // Up to 2 March: a day of two digits and one, and a first digit
        // (3) after which no second can follow in a day.
        QTest::addRow("%s, 30 January to 2 March", l.name)
            << name << QDate(2026, 1, 30) << QDate(2026, 3, 2) << QStringList{"101", "201", "102", "202"};
        // Today is where the field starts from: typed in full, it applies too.
        QTest::addRow("%s, from today", l.name) << name << QDate::currentDate() << QDate() << QStringList{};
    }
}

// An empty date field ("—") takes a date typed on the keyboard, in the
// locale's own order, and the table follows once Enter is pressed.
void TestArchiveWindow::dateTypedOverTheDash()
{
    QFETCH(QString, locale);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QStringList, fats);
    const testsupport::LocaleScope scope(locale.toLatin1().constData());
    QVERIFY(scope.ok());
    m_w = std::make_unique<TArchiveWindow>(m_database, kAnalyzer);
    m_w->show();
    m_w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
    settle();
    // Types the date in two parts to look at the state in between. The first character must
    // replace the dash, and the rest completes the date in the field's own format.
    const auto type = [&](QDateEdit *edit, const QDate &date) {
        // Entering by Tab is what a keyboard user does, and it decides which part of the date is
        // selected.
        edit->setFocus(Qt::TabFocusReason);
        QCOMPARE(edit->text(), QStringLiteral("—"));
        const QString before = m_w->StatusText->text();
        const QString text = QLocale().toString(date, edit->displayFormat());
        QTest::keyClicks(edit, text.left(1));
        QVERIFY2(edit->text() != QStringLiteral("—"), qPrintable(text));
        // Nothing is asked until the date is whole.
        QVERIFY(m_w->Settled());
        // The status line still shows the old count, so a half-typed date has not filtered
        // anything.
        QCOMPARE(m_w->StatusText->text(), before);
        QTest::keyClicks(edit, text.mid(1));
        QTest::keyClick(edit, Qt::Key_Return);
        // Enter belongs to the field here too and must not close the window.
        QVERIFY(m_w->isVisible());
        QCOMPARE(edit->date(), date);
        QCOMPARE(edit->text(), text);
        // The count and the rows below belong to the new dates once the window has settled.
        settle();
    };
    type(m_w->dateFrom, from);
    if (to.isValid())
        type(m_w->dateTo, to);
    const int fat = column(QStringLiteral("Жир"));
    QStringList shown;
    for (int r = 0; r < m_w->Model->rowCount(); ++r)
        shown << row(r)[fat];
    QCOMPARE(shown, fats);
    QCOMPARE(m_w->StatusText->text(), QStringLiteral("Записей: %1").arg(fats.size()));
}

void TestArchiveWindow::chartTextsInLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("values"); // the value axis' labels
    QTest::addColumn<QString>("firstDate");  // the time axis' first label
    QTest::addColumn<QString>("pointText");  // a point's text on hover
    // The labels run in steps of 0.05 and begin one step below the lowest fat, 4.40. The locales
    // with a decimal comma get the same list with the mark replaced.
    const QStringList pointValues{"4.35", "4.40", "4.45", "4.50", "4.55", "4.60"};
    QStringList commaValues = pointValues;
    commaValues.replaceInStrings(QStringLiteral("."), QStringLiteral(","));
    // One day: the time axis shows the time too.
    QTest::newRow("C") << "C" << pointValues << "1 Mar 2026 08:00:00"
                       << "гр. 2; 1 Mar 2026 09:00:00; 4.41 %";
    // The short date and time formats differ by locale: a four-digit year here, two digits in
    // German, and a 12-hour clock in American English.
    QTest::newRow("ru_RU.UTF-8") << "ru_RU.UTF-8" << commaValues << "01.03.2026 08:00"
                                 << "гр. 2; 01.03.2026 09:00; 4,41 %";
    QTest::newRow("de_DE.UTF-8") << "de_DE.UTF-8" << commaValues << "01.03.26 08:00"
                                 << "гр. 2; 01.03.26 09:00; 4,41 %";
    QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << pointValues << "3/1/26 8:00 AM"
                                 << "гр. 2; 3/1/26 9:00 AM; 4.41 %";
}

void TestArchiveWindow::chartTextsInLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, values);
    QFETCH(QString, firstDate);
    QFETCH(QString, pointText);
    const testsupport::LocaleScope scope(locale.toLatin1().constData());
    QVERIFY(scope.ok());
    // Built inside the locale scope, so that the axes take their formats from it.
    m_w = std::make_unique<TArchiveWindow>(m_longDatabase, kAnalyzer);
    m_w->show();
    settle();
    // The first day's records: fat 4.40 .. 4.56.
    m_w->dateTo->setDate(QDate(2026, 3, 1));
    m_w->Tabs->setCurrentWidget(m_w->TabChart);
    m_w->cmbField->setCurrentIndex(m_w->cmbField->findText(QStringLiteral("Жир"), Qt::MatchStartsWith));
    settle();
    QTRY_COMPARE(m_w->Chart()->series().size(), 3);
    // The axes' labels as drawn: text items beside the plot.
    QCoreApplication::processEvents();
    QStringList left, bottom;
    const QRectF plot = m_w->Chart()->plotArea();
    // The axis title is also a text item to the left of the plot, so it has to be told apart from
    // the labels by its text.
    const QString valueTitle = m_w->Chart()->axes(Qt::Vertical).first()->titleText();
    for (QGraphicsItem *item : m_w->ChartView->scene()->items()) {
        auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (!text || !text->isVisible() || text->toPlainText().isEmpty() || text->toPlainText() == valueTitle)
            continue;
        const QRectF at = text->sceneBoundingRect();
        // Items that end at the plot's left edge and lie within its height belong to the value
        // axis; those that start at its lower edge belong to the time axis. One unit of slack
        // covers rounding.
        if (at.right() <= plot.left() + 1 && at.bottom() > plot.top() - 1 && at.top() < plot.bottom() + 1)
            left << text->toPlainText();
        else if (at.top() >= plot.bottom() - 1 && at.left() < plot.right() + 1)
            bottom << text->toPlainText();
    }
    // The scene lists its items in no useful order. The labels have equal lengths, so sorting them
    // as text also sorts them as numbers.
    left.sort();
    QCOMPARE(left, values);
    QVERIFY2(bottom.contains(firstDate), qPrintable(bottom.join(QLatin1Char('|'))));
    // Record 1 (group 2, 09:00, 4.41) on hover.
    auto *line = qobject_cast<QLineSeries *>(m_w->Chart()->series()[1]);
    QVERIFY(line);
    // The second line is group 2, and its first point is record 1.
    emit line->hovered(line->points().first(), true);
    QCOMPARE(m_w->PointText->text(), pointText);
}

void TestArchiveWindow::chartInTheLocalTimeZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    // The expected offsets are winter ones; daylight saving starts in New York later in March.
    QTest::addColumn<int>("offset"); // seconds east of UTC on 1 March 2026
    QTest::newRow("UTC") << QByteArray("UTC") << 0;
    QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << 3 * 3600;
    QTest::newRow("New York") << QByteArray("America/New_York") << -5 * 3600;
}

// The records' times are the analyzer's clock: 08:00 stays 08:00 on the
// axis and in the point's text whatever the computer's time zone.
void TestArchiveWindow::chartInTheLocalTimeZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, offset);
    const QByteArray before = qgetenv("TZ");
    // An unset TZ and an empty one look the same in `before`, so the difference is kept apart and
    // the variable is put back as it was.
    const bool had = qEnvironmentVariableIsSet("TZ");
    // Runs on every way out, including a check that fails and returns early. Otherwise the next
    // tests would go on in the wrong zone.
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        tzset();
    });
    qputenv("TZ", zone);
    // The C library reads TZ again on this call; setting the variable alone may leave the old zone
    // in use.
    tzset();
    // Checks that the zone has taken effect. If it had not, the rows would all run in the same
    // zone and prove nothing.
    QCOMPARE(QDateTime(QDate(2026, 3, 1), QTime(8, 0)).offsetFromUtc(), offset);
    // A new window, so that its times are worked out under the new zone from the start.
    m_w = std::make_unique<TArchiveWindow>(m_database, kAnalyzer);
    m_w->show();
    settle();
    m_w->Tabs->setCurrentWidget(m_w->TabChart);
    m_w->cmbField->setCurrentIndex(m_w->cmbField->findText(QStringLiteral("Жир"), Qt::MatchStartsWith));
    settle();
    auto *line = qobject_cast<QLineSeries *>(m_w->Chart()->series().first());
    QVERIFY(line);
    emit line->hovered(line->points().first(), true);
    const QString eight = QLocale().toString(QDateTime(QDate(2026, 3, 1), QTime(8, 0)), QLocale::ShortFormat);
    QCOMPARE(m_w->PointText->text(), QStringLiteral("гр. 1; %1; %2 %").arg(eight, QLocale().toString(101.0, 'f', 2)));
    auto *x = qobject_cast<QDateTimeAxis *>(m_w->Chart()->axes(Qt::Horizontal).first());
    QVERIFY(x);
    // The axis begins at the first record itself, 08:00 by the analyzer's clock.
    QCOMPARE(x->min().time(), QTime(8, 0));
}

// Makes a QApplication, which the widgets need, so a display or an offscreen platform has to be
// there.
QTEST_MAIN(TestArchiveWindow)
#include "tst_archive_window.moc"
