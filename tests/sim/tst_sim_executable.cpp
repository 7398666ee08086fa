// The varnex-sim program: command line, the port path on its first line,
// serving until it is told to stop; help and complaints in Russian whatever
// the locale.
#include "ProgramRun.h"
#include "TermClient.h"
#include "UiText.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using term::head;
using term::readCell;

namespace {

// QStringLiteral accepts only a string literal, so the build has to define the macro with its
// quotes.
const QString kProgram = QStringLiteral(VARNEX_SIM_EXECUTABLE);

// Starts the program and reads what it serves (a path or a URL) from its first line.
bool startServing(QProcess &proc, const QStringList &args, QString *port)
{
    // Callers keep the QProcess on their stack. A failed check returns from the test early, and
    // the QProcess destructor then kills a simulator that is still running.
    proc.start(kProgram, args);
    if (!proc.waitForStarted(5000))
        return false;
    // qWaitFor keeps the event loop turning while it waits. Watching the process state as well
    // ends the wait at once when the program quits without printing a line, instead of after the
    // full 5 seconds.
    if (!QTest::qWaitFor([&] { return proc.canReadLine() || proc.state() != QProcess::Running; }, 5000))
        return false;
    // Asked again because the wait also succeeds when the program has ended. A line printed just
    // before the exit still counts.
    if (!proc.canReadLine())
        return false;
    *port = QString::fromLocal8Bit(proc.readLine()).trimmed();
    return true;
}

// Only a path begins with a slash, so a URL or a message on the first line fails here and not
// later in Client::open().
bool startSim(QProcess &proc, const QStringList &args, QString *path)
{
    return startServing(proc, args, path) && path->startsWith(QLatin1Char('/'));
}

// Returns fewer than `count` bytes when the peer closes or stays silent for 2 seconds; the limit
// applies to each wait, not to the whole call. Bytes beyond `count` stay in the socket for the
// next call, so a reply longer than expected spoils the comparison after it.
QByteArray readSome(QTcpSocket &s, int count)
{
    QByteArray got;
    // Buffered bytes are checked first, since waitForReadyRead() waits for new data even when some
    // is already there.
    while (got.size() < count && (s.bytesAvailable() > 0 || s.waitForReadyRead(2000)))
        got += s.read(count - got.size());
    return got;
}

// The cell's value comes in two bytes, low half first: halves 3 and 7 make 0x73, the letter 's'. A
// short answer gives 0, which a cell may also hold, so `ok` is what tells the two apart.
std::uint8_t readValue(term::Client &c, std::uint16_t device, int address, bool *ok)
{
    const QByteArray a = c.exchange(readCell(device, address), 2);
    *ok = a.size() == 2;
    return *ok ? std::uint8_t((a[0] & 0x0F) | (a[1] & 0x0F) << 4) : 0;
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for it from the slot of the same
// name ending in _data. Every test or row starts its own simulator process, so nothing carries
// over from one to the next.
class TestSimExecutable : public QObject {
    Q_OBJECT

private slots:
    void beverageOnDevice7();
    void versionAndImageOptions();
    void faultOptions();
    void networkOptions_data();
    void networkOptions();
    void wrongUsage_data();
    void wrongUsage();
    void russianHelp_data();
    void russianHelp();
};

void TestSimExecutable::beverageOnDevice7()
{
    QProcess proc;
    QString path;
    QVERIFY(startSim(
        proc, {QStringLiteral("--model"), QStringLiteral("beverage"), QStringLiteral("--device"), QStringLiteral("7")},
        &path));
    term::Client c;
    QVERIFY2(c.open(path), qPrintable(path));

    // The answer is one version byte followed by the request's four device bytes; the command byte
    // is not repeated.
    QCOMPARE(c.exchange(head(7, 8), 5), char(64) + head(7, 8).left(4));
    // A request for another device must stay unanswered, so this exchange uses up its whole 300 ms
    // before it returns empty.
    QCOMPARE(c.exchange(head(8, 8), 5, 300), QByteArray());

    bool ok = false;
    // Without --model the same cell holds 'v', as faultOptions() expects, so this shows that the
    // option took effect.
    QCOMPARE(readValue(c, 7, 2040, &ok), std::uint8_t('s'));
    QVERIFY(ok);
    // The analyzer's memory carries its own device number.
    QCOMPARE(int(readValue(c, 7, 4, &ok)), 7);
    QCOMPARE(int(readValue(c, 7, 5, &ok)), 0);
    QVERIFY(ok);

    proc.terminate();
    QVERIFY(proc.waitForFinished(5000));
    // terminate() sends SIGTERM on Unix. A normal exit means the program handled the signal and
    // was not simply killed by it.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
}

void TestSimExecutable::versionAndImageOptions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("img.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Covers addresses 0 to 2099, which runs past the bank border at 2048 and ends inside the
    // second bank.
    QByteArray data(2100, '\x11');
    data[4] = '\x09'; // the file's own device number is kept
    f.write(data);
    // Closing flushes the data to disk, so the simulator finds the whole image when it starts.
    f.close();

    QProcess proc;
    QString path;
    QVERIFY(startSim(proc,
                     {QStringLiteral("--version"), QStringLiteral("3"), QStringLiteral("--device"),
                      QStringLiteral("300"), QStringLiteral("--image"), f.fileName()},
                     &path));
    term::Client c;
    QVERIFY(c.open(path));
    // 300 needs three of the four device digits, so this also checks the upper ones that device 7
    // leaves at zero.
    QCOMPARE(c.exchange(head(300, 8), 5), char(3) + head(300, 8).left(4));
    bool ok = false;
    // The last cell of the first bank, read with command 10.
    QCOMPARE(int(readValue(c, 300, 2047, &ok)), 0x11);
    QCOMPARE(int(readValue(c, 300, 4, &ok)), 9);
    // The first address past the file's end, read with command 11 at bank address 52. Cells the
    // image does not supply read as 0xFF.
    QCOMPARE(int(readValue(c, 300, 2100, &ok)), 0xFF);
    QVERIFY(ok);
    proc.terminate();
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 0);
}

void TestSimExecutable::faultOptions()
{
    QProcess proc;
    QString path;
    QVERIFY(
        startSim(proc, {QStringLiteral("--wrong-echo"), QStringLiteral("--close-after"), QStringLiteral("1")}, &path));
    term::Client c;
    QVERIFY(c.open(path));
    const QByteArray answer = c.exchange(head(0, 8), 5);
    QCOMPARE(answer.size(), 5);
    // Only the repeated device bytes are compared. The length was checked before, so a missing
    // answer cannot pass for a wrong one.
    QVERIFY(answer.mid(1) != head(0, 8).left(4));
    bool ok = false;
    // A cell answer is two value bytes with no device bytes in it, so the wrong echo leaves it
    // readable. This is the one cell read that --close-after 1 lets through; the version request
    // before it did not use up the allowance.
    QCOMPARE(readValue(c, 0, 2040, &ok), std::uint8_t('v'));
    QVERIFY(ok);
    bool hangUp = false;
    // Does by hand what exchange() does, because exchange() has no way to pass on the hang-up
    // flag. The 2000 ms are only a ceiling: read() returns as soon as the line goes away.
    c.clear();
    QVERIFY(c.write(readCell(0, 2041)));
    QCOMPARE(c.read(2, 2000, &hangUp), QByteArray());
    QVERIFY(hangUp);
    // The program outlives the closed line and still has to be told to stop.
    proc.terminate();
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 0);
}

void TestSimExecutable::networkOptions_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("scheme");
    // Telnet opening with COM-PORT and binary both ways, then even parity asked.
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<QByteArray>("openingReply");
    QTest::addColumn<QByteArray>("versionAnswer");
    QTest::addColumn<QString>("note");
    // The lengths are given because these sequences contain zero bytes, at which a plain C string
    // would end.
    const QByteArray opening("\xFF\xFB\x2C\xFF\xFB\x00\xFF\xFD\x00\xFF\xFA\x2C\x03\x03\xFF\xF0", 16);
    const QByteArray modemState("\xFF\xFA\x2C\x6B\x00\xFF\xF0", 7);
    const QByteArray agreed("\xFF\xFD\x2C\xFF\xFD\x00\xFF\xFB\x00", 9);
    // The opening asks for parity value 3 and this reply carries 2: the simulator answers with the
    // parity it keeps, not with the one requested.
    const QByteArray oddParity("\xFF\xFA\x2C\x67\x02\xFF\xF0", 7);
    const QByteArray version4 = char(4) + head(7, 8).left(4);
    // An empty opening skips the negotiation, and an empty note demands that nothing at all is
    // written to standard error.
    QTest::newRow("raw TCP") << QStringLiteral("--tcp") << QStringList() << QStringLiteral("socket") << QByteArray()
                             << QByteArray() << version4 << QString();
    QTest::newRow("Telnet") << QStringLiteral("--rfc2217") << QStringList() << QStringLiteral("rfc2217") << opening
                            << modemState + agreed + oddParity << version4 << QStringLiteral("parity 3 (even)");
    // No modem state comes first here, and both directions of binary are turned down. The parity
    // request is still answered, since COM-PORT itself was accepted.
    QTest::newRow("Telnet, quiet at connect, binary declined")
        << QStringLiteral("--rfc2217")
        << QStringList{QStringLiteral("--no-modem-state"), QStringLiteral("--decline-binary")}
        << QStringLiteral("rfc2217") << opening << QByteArray("\xFF\xFD\x2C\xFF\xFE\x00\xFF\xFC\x00", 9) + oddParity
        << version4 << QStringLiteral("refused option 0");
    // With COM-PORT refused, the parity request gets no reply, so the expected bytes end after the
    // binary answers. Option 44 in the note is the 0x2C of the opening.
    QTest::newRow("Telnet, COM-PORT declined")
        << QStringLiteral("--rfc2217") << QStringList{QStringLiteral("--decline-com-port")} << QStringLiteral("rfc2217")
        << opening << modemState + QByteArray("\xFF\xFE\x2C\xFF\xFD\x00\xFF\xFB\x00", 9) << version4
        << QStringLiteral("refused option 44");
    // Version 13 is chosen because its byte is 0x0D, a carriage return. The version byte therefore
    // arrives as 0D 00 and the answer grows from five bytes to six.
    QTest::newRow("Telnet, NUL after CR")
        << QStringLiteral("--rfc2217")
        << QStringList{QStringLiteral("--nul-after-cr"), QStringLiteral("--version"), QStringLiteral("13"),
                       QStringLiteral("--at-cell"),      QStringLiteral("0"),         QStringLiteral("--line-error")}
        << QStringLiteral("rfc2217") << opening << modemState + agreed + oddParity
        << QByteArray("\x0D\x00", 2) + head(7, 8).left(4) << QStringLiteral("parity 3 (even)");
}

void TestSimExecutable::networkOptions()
{
    QFETCH(QString, option);
    QFETCH(QStringList, extra);
    QFETCH(QString, scheme);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, openingReply);
    QFETCH(QByteArray, versionAnswer);
    QFETCH(QString, note);
    QProcess proc;
    QString url;
    // Port 0 lets the system pick a free port, so runs do not collide. The real number is known
    // only from the printed URL.
    QVERIFY(startServing(
        proc, QStringList{QStringLiteral("--device"), QStringLiteral("7"), option, QStringLiteral("0")} + extra, &url));
    const QString prefix = scheme + QStringLiteral("://127.0.0.1:");
    QVERIFY2(url.startsWith(prefix), qPrintable(url));
    bool ok = false;
    // toUShort() fails on trailing text and on values above 65535. A port of 0 would mean that the
    // request was printed back and not the port actually bound.
    const quint16 port = url.mid(prefix.size()).toUShort(&ok);
    QVERIFY2(ok && port != 0, qPrintable(url));

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(2000));
    if (!opening.isEmpty()) {
        s.write(opening);
        // The whole reply has to be consumed before the version request, or its remainder would be
        // taken for the version answer. Hex makes a mismatch readable in the test log.
        QCOMPARE(readSome(s, int(openingReply.size())).toHex(' '), openingReply.toHex(' '));
    }
    s.write(head(7, 8));
    QCOMPARE(readSome(s, int(versionAnswer.size())).toHex(' '), versionAnswer.toHex(' '));
    s.disconnectFromHost();

    proc.terminate();
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 0);
    // Read after the process has finished, so notes written during shutdown are included.
    const QString err = QString::fromLocal8Bit(proc.readAllStandardError());
    if (note.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(note), qPrintable(err));
}

// Each message is a fragment that must appear somewhere in the error text. Some rows ask only for
// the option's name and leave the wording free.
void TestSimExecutable::wrongUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")}
                                    << QStringLiteral("varnex-sim: Неизвестный параметр «bogus».");
    QTest::newRow("unknown model") << QStringList{QStringLiteral("--model"), QStringLiteral("wine")}
                                   << QStringLiteral("--model ждёт milk или beverage, а не \"wine\"");
    // 65536 is the first value that no longer fits the 16-bit device number.
    QTest::newRow("device too large") << QStringList{QStringLiteral("--device"), QStringLiteral("65536")}
                                      << QStringLiteral("--device ждёт целое число от 0 до 65535, а не \"65536\"");
    QTest::newRow("negative delay") << QStringList{QStringLiteral("--delay"), QStringLiteral("-5")}
                                    << QStringLiteral("--delay");
    QTest::newRow("version not a number")
        << QStringList{QStringLiteral("--version"), QStringLiteral("x")} << QStringLiteral("--version");
    QTest::newRow("missing value") << QStringList{QStringLiteral("--close-after")}
                                   << QStringLiteral("Отсутствует значение после «--close-after».");
    QTest::newRow("TCP port too large") << QStringList{QStringLiteral("--tcp"), QStringLiteral("65536")}
                                        << QStringLiteral("--tcp");
    QTest::newRow("both network options")
        << QStringList{QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--rfc2217"), QStringLiteral("0")}
        << QStringLiteral("--tcp и --rfc2217 исключают друг друга");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("milk")}
                                    << QStringLiteral("лишний аргумент \"milk\"");
    QTest::newRow("unreadable image") << QStringList{QStringLiteral("--image"), QStringLiteral("/nonexistent/x.bin")}
                                      << QStringLiteral("не удаётся прочитать файл образа \"/nonexistent/x.bin\"");
}

void TestSimExecutable::wrongUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // In the C locale: the messages must not lean on a Russian one.
    const testsupport::ProgramRun r = testsupport::runProgram(kProgram, args, 5000, QString(),
                                                              testsupport::EnvironmentWithLocale(QStringLiteral("C")));
    QCOMPARE(r.exitCode, 2);
    // Standard output stays empty on an error, so a caller that takes the first line as the port
    // never mistakes a complaint for one.
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
}

// The locale is also the row's name, so a failure shows which one it was.
void TestSimExecutable::russianHelp_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *locale : {"C", "en_US.UTF-8", "ru_RU.UTF-8"})
        QTest::newRow(locale) << QString::fromLatin1(locale);
}

void TestSimExecutable::russianHelp()
{
    QFETCH(QString, locale);
    const testsupport::ProgramRun r = testsupport::runProgram(kProgram, {QStringLiteral("--help")}, 5000, QString(),
                                                              testsupport::EnvironmentWithLocale(locale));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());
    // Not const, because the program path is cut out of it further down.
    QString help = r.outText();
    // The usage line names the program exactly as it was started, with its full path, so this loop
    // has to run before the path is removed.
    for (const QString &line : {QStringLiteral("Использование: %1 [параметры]").arg(kProgram),
                                QStringLiteral("Имитатор анализатора на псевдотерминале"), QStringLiteral("Параметры:"),
                                QStringLiteral("Вывод справки по параметрам командной строки."),
                                QStringLiteral("--image <ФАЙЛ>"), QStringLiteral("--tcp <ПОРТ>")})
        QVERIFY2(help.contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + help));
    // Names the user types or knows from elsewhere stay as they are.
    const QStringList english = testsupport::LatinWords(
        help.remove(kProgram),
        {QStringLiteral("Qt"), QStringLiteral("milk"), QStringLiteral("beverage"), QStringLiteral("TCP"),
         QStringLiteral("URL"), QStringLiteral("SIGINT"), QStringLiteral("SIGTERM"), QStringLiteral("Telnet"),
         QStringLiteral("COM"), QStringLiteral("PORT"), QStringLiteral("RFC"),
         // Telnet and COM-PORT protocol names, as the standards spell them
         QStringLiteral("NOTIFY"), QStringLiteral("MODEMSTATE"), QStringLiteral("LINESTATE"), QStringLiteral("BINARY"),
         QStringLiteral("NUL"), QStringLiteral("CR"), QStringLiteral("ser2net")});
    // The failure text lists the offending words and then the help, by now without the program
    // path.
    QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char(' ')) + QStringLiteral(" in:\n") + help));
}

// Creates a QCoreApplication, so the tests run without a display yet have the event loop that
// qWaitFor needs. The moc file is included below because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestSimExecutable)
#include "tst_sim_executable.moc"
