// The program as a user starts it: with the built-in simulated analyzer, and
// ended by the system (SIGTERM, Ctrl-C in its terminal).
#include <QProcess>
#include <QtTest>
#include <csignal>

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void demoStartsAndEndsCleanly_data();
    void demoStartsAndEndsCleanly();
    void unknownDemoModel();
    void badReadAllowance_data();
    void badReadAllowance();
};

void TestProgram::demoStartsAndEndsCleanly_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("signal");
    QTest::newRow("milk, SIGTERM") << "milk" << SIGTERM;
    QTest::newRow("beverage, Ctrl-C") << "beverage" << SIGINT;
}

void TestProgram::demoStartsAndEndsCleanly()
{
    QFETCH(QString, model);
    QFETCH(int, signal);
    QProcess p;
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), {QStringLiteral("--demo"), model});
    QVERIFY(p.waitForStarted());
    // The first line names the simulated analyzer's port; the chooser is up by then.
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 10000);
    const QString line = QString::fromUtf8(p.readLine()).trimmed();
    QVERIFY2(line.startsWith(QStringLiteral("simulated %1 analyzer on /dev/").arg(model)), qPrintable(line));
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

void TestProgram::unknownDemoModel()
{
    QProcess p;
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), {QStringLiteral("--demo"), QStringLiteral("coffee")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("coffee"));
}

void TestProgram::badReadAllowance_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("not a number") << "soon";
    QTest::newRow("negative") << "-5";
    QTest::newRow("too big") << "10001";
    QTest::newRow("empty") << "";
}

void TestProgram::badReadAllowance()
{
    // Refused before any window, as a bad option is.
    QFETCH(QString, value);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"), value);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), QStringList());
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("VARNEX_READ_ALLOWANCE_MS ждёт целое число миллисекунд от 0 до 10000, "
                                         "а не \"%1\"").arg(value)),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
