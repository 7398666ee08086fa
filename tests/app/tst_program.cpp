// The program as a user starts it: with the built-in simulated analyzer, and
// ended by the system (SIGTERM, Ctrl-C in its terminal); its help and its
// complaints about the command line, in Russian whatever the locale.
#include "ProgramRun.h"
#include "UiText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// Starts the built configurator as a child process and judges it from outside: by its exit status,
// by what it writes to standard output and standard error, and by the trace file it leaves. Exit
// code 0 is expected for the help and after a signal, 1 when the option parser refuses the command
// line, and 2 when the model name, an environment variable or the encoding of an argument is
// refused. A _data method fills the table for the test of the same name, which then runs once for
// each row. Every run has its own process, so the tests share no state and need no order.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void demoStartsAndEndsCleanly_data();
    void demoStartsAndEndsCleanly();
    void unknownDemoModel();
    void badReadAllowance_data();
    void badReadAllowance();
    void lineTrace_data();
    void lineTrace();
    void russianHelp_data();
    void russianHelp();
    void wrongOptions_data();
    void wrongOptions();
    void nonUtf8PortName();
};

namespace {

// The locales the program is started in: its texts are the same in each.
void addLocaleRows(const char *what)
{
    // The caller must have added one QString column and no other, because each row gets a single
    // value, the locale. With "--help" the rows are named "--help, C", "--help, en_US.UTF-8" and
    // "--help, ru_RU.UTF-8".
    for (const char *locale : {"C", "en_US.UTF-8", "ru_RU.UTF-8"})
        QTest::addRow("%s, %s", what, locale) << QString::fromLatin1(locale);
}

} // namespace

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
    // Has to succeed before the kill below: processId() is 0 for a process that is not running,
    // and kill with 0 would signal the test's own process group.
    QVERIFY(p.waitForStarted());
    // The first line names the simulated analyzer's port; the chooser is up by then.
    QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 10000);
    const QString line = QString::fromUtf8(p.readLine()).trimmed();
    QVERIFY2(line.startsWith(QStringLiteral("Имитатор анализатора %1 на порту /dev/").arg(model)), qPrintable(line));
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    // A process that dies of the signal itself is reported as CrashExit, so this passes only if
    // the program handles the signal and leaves by its normal end.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

void TestProgram::unknownDemoModel()
{
    QProcess p;
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), {QStringLiteral("--demo"), QStringLiteral("coffee")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("неизвестная модель \"coffee\" (milk или beverage)")), qPrintable(err));
}

void TestProgram::badReadAllowance_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("not a number") << "soon";
    QTest::newRow("negative") << "-5";
    // One past the upper limit of 10000 that the message names.
    QTest::newRow("too big") << "10001";
    // The variable is set but empty here, which is refused like a wrong number and not taken as
    // unset.
    QTest::newRow("empty") << "";
}

void TestProgram::badReadAllowance()
{
    // Refused before any window, as a bad option is.
    QFETCH(QString, value);
    QProcess p;
    // Starting from the test's own environment keeps what the program needs to run, such as its
    // display settings. The one variable is changed for the child alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEX_READ_ALLOWANCE_MS"), value);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), QStringList());
    // A program that took the value and stayed open would fail here after ten seconds.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("VARNEX_READ_ALLOWANCE_MS ждёт целое число миллисекунд от 0 до 10000, "
                                         "а не \"%1\"")
                              .arg(value)),
             qPrintable(err));
}

void TestProgram::lineTrace_data()
{
    QTest::addColumn<QString>("trace"); // in a temporary folder
    QTest::addColumn<bool>("refused");
    // The folder "none" is never made inside the fresh temporary folder, so no file can be created
    // in it.
    QTest::newRow("no such folder") << "none/line.trace" << true;
    QTest::newRow("a folder") << "." << true;
    QTest::newRow("a new file") << "line.trace" << false;
}

// VARNEX_TRACE that cannot be written is refused before any window; one
// that can is started with the program.
void TestProgram::lineTrace()
{
    QFETCH(QString, trace);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For the row "." this turns a path such as "/tmp/x/." into "/tmp/x". The program is given the
    // cleaned path, and the refusal must quote that same path.
    const QString file = QDir::cleanPath(dir.filePath(trace));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEX_TRACE"), file);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VARNEX_CONFIGURATOR), {QStringLiteral("--demo"), QStringLiteral("milk")});
    if (refused) {
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // The text is compared up to the opening bracket only; what follows it is left open.
        QVERIFY2(err.contains(QStringLiteral("varnex-configurator: VARNEX_TRACE: Ошибка записи файла: %1 (").arg(file)),
                 qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty()); // no demo analyzer was started
        return;
    }
    // The demo analyzer's line comes after the trace has begun.
    QVERIFY(p.waitForReadyRead(10000));
    // On Unix this sends SIGTERM, the same way out as in demoStartsAndEndsCleanly.
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // readLine() keeps the final newline and the pattern asks for it, so a first line that was cut
    // short does not match.
    const QString first = QString::fromUtf8(f.readLine());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z "
                                               "# start varnex-configurator \\(process \\d+\\)\n$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
}

void TestProgram::russianHelp_data()
{
    QTest::addColumn<QString>("locale");
    addLocaleRows("--help");
}

void TestProgram::russianHelp()
{
    QFETCH(QString, locale);
    const testsupport::ProgramRun r =
        testsupport::runProgram(QStringLiteral(VARNEX_CONFIGURATOR), {QStringLiteral("--help")}, 10000, QString(),
                                testsupport::EnvironmentWithLocale(locale));
    QCOMPARE(r.exitCode, 0);
    // A copy that can be changed, since remove() below cuts the program's path out of it in place.
    QString help = r.outText();
    // These checks must run before that cut, because the usage line contains the path.
    for (const QString &line :
         {QStringLiteral("Использование: %1 [параметры]").arg(VARNEX_CONFIGURATOR),
          QStringLiteral("Настройка лабораторных анализаторов Varnex."), QStringLiteral("Параметры:"),
          QStringLiteral("Вывод справки по параметрам командной строки."), QStringLiteral("--demo <модель>"),
          QStringLiteral("(milk или beverage)"), QStringLiteral("--port <имя>")})
        QVERIFY2(help.contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + help));
    // The path is taken out first, as its Latin letters are no part of the translated text. The
    // listed names are the Latin words that may stay in the help; one left in English shows up in
    // the failure message.
    const QStringList english = testsupport::LatinWords(
        help.remove(QStringLiteral(VARNEX_CONFIGURATOR)),
        {QStringLiteral("Qt"), QStringLiteral("Varnex"), QStringLiteral("milk"), QStringLiteral("beverage")});
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char(' ')) + QStringLiteral(" in:\n") + help));
}

void TestProgram::wrongOptions_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // Two locales and two mistakes give four rows, for example "missing value, C".
    for (const char *locale : {"C", "ru_RU.UTF-8"}) {
        QTest::addRow("unknown option, %s", locale)
            << QString::fromLatin1(locale) << QStringList{QStringLiteral("--bogus")}
            << QStringLiteral("Неизвестный параметр «bogus».");
        QTest::addRow("missing value, %s", locale)
            << QString::fromLatin1(locale) << QStringList{QStringLiteral("--port")}
            << QStringLiteral("Отсутствует значение после «--port».");
    }
}

void TestProgram::wrongOptions()
{
    // Refused by the option parser before any window, with its own message
    // and exit status.
    QFETCH(QString, locale);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const testsupport::ProgramRun r = testsupport::runProgram(QStringLiteral(VARNEX_CONFIGURATOR), args, 10000,
                                                              QString(), testsupport::EnvironmentWithLocale(locale));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
}

// An argument Qt would read with bytes replaced is refused before any window.
void TestProgram::nonUtf8PortName()
{
    // The arguments are given as raw bytes because a QString could not carry this one: byte FF
    // never occurs in valid UTF-8. The name is "/dev/tty", the byte FF, one backslash and the
    // digit 1.
    const testsupport::ProgramRun r = testsupport::runProgramWithBytes(
        QStringLiteral(VARNEX_CONFIGURATOR), {QByteArray("--port"), QByteArray("/dev/tty\xff\\1")}, 10000);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    // Its last line (Qt may warn before it about the session).
    const QString message = QStringLiteral("\nvarnex-configurator: Аргумент не в кодировке UTF-8, "
                                           "программа исказила бы такое имя: /dev/tty\\xff\\\\1\n");
    // The message escapes what it quotes: byte FF appears as \xff and the single backslash as two,
    // so the two cannot be confused. The newline put in front lets the match succeed also when the
    // message is the only line of the output.
    QVERIFY2((QLatin1Char('\n') + r.errText()).endsWith(message), qPrintable(r.errText()));
}

// The test itself needs no display connection, as the windows belong to the child process.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
