// Every read with records goes to the measurement archive: the windows
// against the simulated analyzer, the database read back afterwards.
#include "../common/GuiAnswerer.h"

#include "Archive.h"
#include "Capabilities.h"
#include "DeviceInfo.h"
#include "MemoryMap.h"
#include "RecordArea.h"
#include "ClGrid.h"
#include "SimAnalyzer.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Waiting.h"

#include <QCheckBox>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

enum class Read { MilkSnapshot, MilkLog, BeverageSnapshot, BeverageMeasurements };

// Rows of a record grid that show a record (column 1 filled).
int ShownRecords(const TColorStringGrid *grid)
{
    int rows = 0;
    for (int r = 1; r < grid->RowCount(); ++r)
        rows += grid->Cells(1, r).isEmpty() ? 0 : 1;
    return rows;
}

} // namespace

class TestKeepReads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsAreKeptOnce_data();
    void readsAreKeptOnce();
    void keepingOffStoresNothing();
    void brokenDatabaseToldOnce();
    void nameNotGivenStoresNothing();
    void theToolsDefaultDatabase();
    void shortSnapshotKeepsWhatItRead();

private:
    // The window of the read's model, on its analyzer.
    void open(Read read);
    // One read as a person starts it; waits for its end and the store's answer.
    void run(Read read, bool waitForArchive = true);
    // Records the window shows for the read.
    int shown(Read read) const;
    qint64 stored(const QString &analyzer, const QString &area = {});

    SimAnalyzer m_milk{SimAnalyzer::Model::Milk};
    SimAnalyzer m_beverage{SimAnalyzer::Model::Beverage};
    std::unique_ptr<GuiAnswerer> m_answer;
    std::unique_ptr<TAnalyzerWindow> m_w;
    QTemporaryDir m_dir;
    QString m_database;
};

void TestKeepReads::initTestCase()
{
    // What is kept is tested here, not time-outs: on a loaded machine the
    // version query must not run out of time before a read starts (each
    // window takes the allowance when it is made).
    qputenv("VARNEX_READ_ALLOWANCE_MS", "3000");
    QString error;
    QVERIFY2(m_milk.start(&error), qPrintable(error));
    QVERIFY2(m_beverage.start(&error), qPrintable(error));
    QVERIFY(m_dir.isValid());
}

void TestKeepReads::init()
{
    // What a test changed of the analyzers goes back.
    m_milk.setImage(SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk));
    m_milk.setVersion(4);
    QSettings().clear();
    static int n = 0;
    m_database = m_dir.filePath(QStringLiteral("archive%1.sqlite").arg(++n));
    QSettings().setValue(QStringLiteral("archive/database"), m_database);
    m_answer = std::make_unique<GuiAnswerer>();
}

void TestKeepReads::cleanup()
{
    m_w.reset();
    m_answer.reset();
}

void TestKeepReads::open(Read read)
{
    const bool milk = read == Read::MilkSnapshot || read == Read::MilkLog;
    SimAnalyzer &sim = milk ? m_milk : m_beverage;
    if (milk)
        m_w = std::make_unique<TForm2>(QStringList{sim.portName()});
    else
        m_w = std::make_unique<TForm3>(QStringList{sim.portName()});
    m_w->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    QCOMPARE(m_w->ComboBox1->currentText(), sim.portName());
}

void TestKeepReads::run(Read read, bool waitForArchive)
{
    const QString before = m_w->ArchiveText->text();
    m_w->ArchiveText->clear();
    QPushButton *button = m_w->btnRead;
    QWidget *tab = nullptr;
    switch (read) {
    case Read::MilkSnapshot:
    case Read::BeverageSnapshot:
        button = m_w->btnReadFull;
        break;
    case Read::MilkLog:
        tab = static_cast<TForm2 *>(m_w.get())->TabLastMeas;
        break;
    case Read::BeverageMeasurements:
        tab = m_w->findChild<QWidget *>(QStringLiteral("TabPad"));
        break;
    }
    if (tab)
        m_w->PageControl1->setCurrentWidget(tab);
    button->click();
    QVERIFY(WaitTransferEnd(m_w->EEP1));
    QVERIFY2(m_w->StatusText->text().startsWith(QStringLiteral("Готово: прочитано ячеек")),
             qPrintable(m_w->StatusText->text()));
    if (waitForArchive)
        QVERIFY2(testsupport::serveUntil([&] { return !m_w->ArchiveText->text().isEmpty(); }, 30000),
                 qPrintable(before));
}

int TestKeepReads::shown(Read read) const
{
    const char *grid = read == Read::MilkSnapshot || read == Read::MilkLog ? "GridLastMeas" : "GridPad";
    return ShownRecords(m_w->findChild<TColorStringGrid *>(QLatin1String(grid)));
}

qint64 TestKeepReads::stored(const QString &analyzer, const QString &area)
{
    archive::Archive a;
    if (!a.Open(m_database))
        return -1;
    archive::RecordQuery q;
    q.analyzer = analyzer;
    q.area = area;
    const auto records = a.Records(q);
    return records ? qint64(records->size()) : -1;
}

void TestKeepReads::readsAreKeptOnce_data()
{
    QTest::addColumn<Read>("read");
    QTest::addColumn<QString>("area");
    QTest::newRow("milk snapshot") << Read::MilkSnapshot << "log";
    QTest::newRow("milk log") << Read::MilkLog << "log";
    QTest::newRow("beverage snapshot") << Read::BeverageSnapshot << "";
    QTest::newRow("beverage measurements") << Read::BeverageMeasurements << "measurements";
}

// Repeated reads store each record once; the name is asked the first time
// only, proposed from the firmware code and the port.
void TestKeepReads::readsAreKeptOnce()
{
    QFETCH(Read, read);
    QFETCH(QString, area);
    open(read);
    m_answer->answers.enqueue(QStringLiteral("Пункт приёма №1"));
    run(read);
    QCOMPARE(m_answer->questions.size(), 1);
    const QString place = QStringLiteral("%1:0").arg(m_w->EEP1->Port);
    QVERIFY2(m_answer->questions[0].label.contains(place), qPrintable(m_answer->questions[0].label));
    QVERIFY2(m_answer->questions[0].proposed.endsWith(QLatin1Char(' ') + place),
             qPrintable(m_answer->questions[0].proposed));
    QVERIFY(m_answer->questions[0].proposed.size() > place.size() + 1); // the firmware code first

    const int records = shown(read);
    QVERIFY(records > 0);
    const qint64 first = stored(QStringLiteral("Пункт приёма №1"), area);
    if (area.isEmpty())
        QVERIFY(first > records); // the notepad too
    else
        QCOMPARE(first, qint64(records));
    QCOMPARE(m_w->ArchiveText->text(), QStringLiteral("В архиве: %1, новых: %1").arg(QLocale().toString(first)));

    for (int again = 0; again < 2; ++again) {
        run(read);
        QCOMPARE(m_w->ArchiveText->text(), QStringLiteral("В архиве: %1, новых: 0").arg(QLocale().toString(first)));
    }
    QCOMPARE(m_answer->questions.size(), 1);
    QCOMPARE(stored(QStringLiteral("Пункт приёма №1"), area), first);
    QVERIFY(m_answer->boxes.isEmpty());

    // A new window remembers the name.
    m_w.reset();
    open(read);
    run(read);
    QCOMPARE(m_answer->questions.size(), 1);
    QCOMPARE(stored(QStringLiteral("Пункт приёма №1"), area), first);
}

void TestKeepReads::keepingOffStoresNothing()
{
    open(Read::MilkSnapshot);
    QVERIFY(m_w->chkKeepArchive->isChecked());
    m_w->chkKeepArchive->click();
    QVERIFY(!m_w->chkKeepArchive->isChecked());
    run(Read::MilkSnapshot, false);
    run(Read::MilkLog, false);
    QVERIFY(shown(Read::MilkLog) > 0);
    // Remembered by the next window.
    m_w.reset();
    open(Read::MilkLog);
    QVERIFY(!m_w->chkKeepArchive->isChecked());
    run(Read::MilkLog, false);
    QVERIFY(m_answer->questions.isEmpty());
    QVERIFY(m_w->ArchiveText->text().isEmpty());
    QVERIFY(!QFile::exists(m_database));
}

// A database that cannot be opened is told once; the reads go on.
void TestKeepReads::brokenDatabaseToldOnce()
{
    QSettings().setValue(QStringLiteral("archive/database"),
                         m_dir.filePath(QStringLiteral("нет такой папки/archive.sqlite")));
    open(Read::BeverageMeasurements);
    run(Read::BeverageMeasurements);
    QCOMPARE(m_w->ArchiveText->text(), QStringLiteral("Не сохранено в архив"));
    QTRY_COMPARE(m_answer->boxes.size(), 1);
    QCOMPARE(m_answer->boxes[0].title, QStringLiteral("Ошибка"));
    QVERIFY2(m_answer->boxes[0].text.startsWith(QStringLiteral("Прочитанные записи не сохранены в архив измерений.\n")),
             qPrintable(m_answer->boxes[0].text));
    QVERIFY(m_answer->boxes[0].text.contains(QStringLiteral("нет такой папки")));
    QVERIFY(shown(Read::BeverageMeasurements) > 0);
    run(Read::BeverageSnapshot);
    run(Read::BeverageMeasurements);
    QCOMPARE(m_w->ArchiveText->text(), QStringLiteral("Не сохранено в архив"));
    QCOMPARE(m_answer->boxes.size(), 1);
    QVERIFY(shown(Read::BeverageMeasurements) > 0);
}

void TestKeepReads::nameNotGivenStoresNothing()
{
    open(Read::MilkLog);
    m_answer->answers.enqueue(QString()); // "Не сохранять"
    run(Read::MilkLog);
    QCOMPARE(m_w->ArchiveText->text(), QStringLiteral("Не сохранено в архив: имя анализатора не задано"));
    QVERIFY(!QFile::exists(m_database));
    // Asked again at the next read.
    run(Read::MilkLog);
    QCOMPARE(m_answer->questions.size(), 2);
    QVERIFY(stored(m_answer->questions[1].proposed, QStringLiteral("log")) > 0);
}

// Without a database set: the tool's default (where `varnex archive` looks
// without --db), its folder made on first use.
void TestKeepReads::theToolsDefaultDatabase()
{
    QSettings().remove(QStringLiteral("archive/database"));
    m_database = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/varnex/archive.sqlite");
    QVERIFY(!qEnvironmentVariable("XDG_DATA_HOME").isEmpty());
    QDir(QFileInfo(m_database).absolutePath()).removeRecursively();
    open(Read::MilkLog);
    run(Read::MilkLog);
    QVERIFY(m_answer->boxes.isEmpty());
    QCOMPARE(stored(m_answer->questions[0].proposed, QStringLiteral("log")), qint64(shown(Read::MilkLog)));
}

// A version-3 snapshot ends inside the log: what the window holds past its
// end was never read from the analyzer (here: left by an earlier log read).
// Only what it read is kept, and the archive's mark of the ring is never
// taken from there, or the next read would see a gap that is not one.
void TestKeepReads::shortSnapshotKeepsWhatItRead()
{
    const QString name = QStringLiteral("Пункт приёма №1");
    const int snapshotLast = CapabilitiesOf(Model::Milk, 3).snapshot->last;
    const auto header = [&] { return *ReadRecordHeader(m_milk.image(), kMilkLogAddress, MilkLogFields()); };
    // A ring as long as the version-3 log: it runs past the snapshot's end.
    const RecordAreaHeader before = header();
    const int fits = (CapabilitiesOf(Model::Milk, 3).log->last - before.firstSlot + 1) / before.slotSize;
    m_milk.setByte(kMilkLogAddress + before.fieldCount + 1, std::uint8_t(std::min(fits, 255)));
    const RecordAreaHeader ring = header();
    const auto slotFirst = [&](int slot) { return ring.firstSlot + slot * ring.slotSize; };
    const auto newestRead = [&] {
        return slotFirst(header().newest % ring.slotCount) + ring.slotSize - 1 <= snapshotLast;
    };
    QVERIFY(slotFirst(ring.slotCount - 1) > snapshotLast);
    int k = 0;
    const auto measure = [&] {
        ++k;
        QByteArray r(ring.slotSize, '\0');
        const int n = r.size();
        r[0] = char(k % 4 + 1);
        r[n - 6] = char(k & 0xFF);                                     // output signal, low byte
        r[n - 5] = char((k % 60 / 10) << 4 | (k % 10));                // minutes, BCD
        r[n - 4] = char((k / 60 % 24 / 10) << 4 | (k / 60 % 24 % 10)); // hours
        r[n - 3] = char(0x01);
        r[n - 2] = char(0x01);
        r[n - 1] = char(0x26);
        return m_milk.appendRecord(kMilkLogAddress, r);
    };
    // A full ring, whose newest slot lies inside the snapshot.
    while (k < ring.slotCount || !newestRead())
        QVERIFY(measure());
    m_milk.setVersion(3);
    open(Read::MilkLog);
    m_answer->answers.enqueue(name);
    run(Read::MilkLog);
    QCOMPARE(stored(name, QStringLiteral("log")), qint64(ring.slotCount));

    // Measured on until the newest slot lies past the snapshot's end.
    int past = 0;
    while (newestRead()) {
        QVERIFY(measure());
        past += newestRead() ? 0 : 1;
    }
    const int added = k - ring.slotCount;
    run(Read::MilkSnapshot);
    QCOMPARE(stored(name, QStringLiteral("log")), qint64(ring.slotCount + added - past));

    archive::Archive a;
    QVERIFY(a.Open(m_database));
    std::optional<archive::RingMark> mark;
    QVERIFY(a.Mark(name, FirmwareCodeText(m_milk.image()), QStringLiteral("log"), &mark));
    QVERIFY(mark);
    const DeviceImage now = m_milk.image();
    const int at = slotFirst(mark->newest % ring.slotCount);
    QCOMPARE(mark->data, QByteArray(reinterpret_cast<const char *>(now.data()) + at, ring.slotSize));

    // The log read reads the whole ring: the rest comes with it, and no gap.
    run(Read::MilkLog);
    QCOMPARE(stored(name, QStringLiteral("log")), qint64(ring.slotCount + added));
    const auto status = a.Status();
    QVERIFY(status && status->size() == 1);
    QCOMPARE(status->front().gaps, 0);
}

QTEST_MAIN(TestKeepReads)
#include "tst_keep_reads.moc"
