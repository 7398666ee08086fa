// The device link on socket:// and rfc2217:// ports: against the simulated
// analyzer behind its simulated device server, and against servers that
// speak literal bytes (refusing, silent, negotiating other line settings).
#include "ByteList.h"
#include "EEP.h"
#include "LinkRecorder.h"
#include "LiteralServer.h"
#include "Protocol.h"
#include "SimFixture.h"
#include "Waiting.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

using testsupport::bytes;

using testsupport::LiteralServer;

Q_DECLARE_METATYPE(SimTransport)
Q_DECLARE_METATYPE(SimTelnetBehaviour)

namespace {
const QString kNoComPort = QStringLiteral("Сервер не поддерживает управление портом (RFC 2217)");
const QString kSettingsRefused =
    QStringLiteral("Сервер не принял настройки линии: 9600 бод, 8 бит данных, контроль нечётности, 1 стоповый бит");
// NOTIFY-MODEMSTATE with every line low, as ser2net sends it at connect.
const QByteArray kModemStateNotice = bytes({0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF, 0xF0});

QByteArray reply(int command, const QByteArray &value)
{
    return bytes({0xFF, 0xFA, 0x2C, command + 100}) + value + bytes({0xFF, 0xF0});
}

// A server taking every option and replying to each line setting with the
// value given.
QByteArray agreeing(const QByteArray &baud = bytes({0x00, 0x00, 0x25, 0x80}), int dataSize = 8, int parity = 2,
                    int stopSize = 1, int control = 1)
{
    return bytes({0xFF, 0xFD, 0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFB, 0x03}) + reply(1, baud)
           + reply(2, bytes({dataSize})) + reply(3, bytes({parity})) + reply(4, bytes({stopSize}))
           + reply(5, bytes({control}));
}

// A port on this host that nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
} // namespace

class TstNetworkPorts : public QObject {
    Q_OBJECT
private slots:
    void lineSettingsAsked();
    void everyByteValueOverEachTransport_data();
    void everyByteValueOverEachTransport();
    void openingFails_data();
    void openingFails();
    void whatTheClientSends();
    void commandsOfUnknownOptionsAreRefusedOnce();
    void floodsKeepMemoryBounded_data();
    void floodsKeepMemoryBounded();
    void serverBehaviours_data();
    void serverBehaviours();
    void lineErrorMidTransfer();
    void heldCommandUsesOneConnection_data();
    void heldCommandUsesOneConnection();
    void droppedConnectionIsOpenedAgain_data();
    void droppedConnectionIsOpenedAgain();
    void failedLineIsNotReused_data();
    void failedLineIsNotReused();
    void transferOutlivingTheHoldClosesTheLine_data();
    void transferOutlivingTheHoldClosesTheLine();
    void eventsServedWhileConnecting();
};

void TstNetworkPorts::lineSettingsAsked()
{
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, SimTransport::Rfc2217);
    QVERIFY(sim);
    sim->setVersion(4);
    TEEP eep;
    eep.Port = sim->portName();
    QCOMPARE(int(eep.ReadVersion()), 4);
    const SimLineRequest asked = sim->lineRequest();
    QCOMPARE(asked.baud, 9600u);
    QCOMPARE(asked.dataSize, 8);
    QCOMPARE(asked.parity, 2);   // odd
    QCOMPARE(asked.stopSize, 1); // one stop bit
    QCOMPARE(asked.control, 1);  // no flow control
    QVERIFY(asked.binaryIn);
    QVERIFY(asked.binaryOut);
    QCOMPARE(asked.lineStateMask, 0x1E); // overrun, parity, framing, break
    QCOMPARE(sim->connections(), 1);
}

void TstNetworkPorts::everyByteValueOverEachTransport_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::newRow("pseudo-terminal") << SimTransport::Pty;
    QTest::newRow("raw TCP") << SimTransport::RawTcp;
    QTest::newRow("Telnet") << SimTransport::Rfc2217;
}

void TstNetworkPorts::everyByteValueOverEachTransport()
{
    // Cells 0..255 hold their own address, so 0xFF is among them; the
    // answers' unread high nibbles carry 0xF0, so 0xFF bytes also cross the
    // line inside answers (doubled by Telnet both ways).
    QFETCH(SimTransport, transport);
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Beverage, transport);
    QVERIFY(sim);
    sim->setVersion(0xFF); // the version answer's first byte is 0xFF as well
    SimFaults noisy;
    noisy.noisyMarks = true;
    sim->setFaults(noisy);
    DeviceImage memory{};
    for (int a = 0; a < 256; ++a)
        memory[size_t(a)] = std::uint8_t(a);
    sim->setImage(memory);

    testsupport::RecordedLink link(sim->portName());
    QCOMPARE(int(link.eep.ReadVersion()), 0xFF);
    link.eep.ReadBlocks({0, 255});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    QVERIFY(!link.rec.error);
    for (int a = 0; a < 256; ++a)
        QCOMPARE(int(link.eep.Image[size_t(a)]), a);

    // Written back reversed: every value once more, the other way.
    for (int a = 0; a < 256; ++a)
        link.eep.Image[size_t(a)] = std::uint8_t(255 - a);
    link.eep.WriteBlocks({0, 255});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 2; }));
    QVERIFY(!link.rec.error);
    for (int a = 0; a < 256; ++a)
        QCOMPARE(int(sim->byte(a)), 255 - a);
}

void TstNetworkPorts::openingFails_data()
{
    // `greeting`: what the server sends at once; `url`: the scheme, or a
    // whole URL for the rows without a server.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("problem"); // the second line of the open error
    const QString none;
    const int portFailed = int(ExchangeStatus::PortFailed), noAnswer = int(ExchangeStatus::NoAnswer);

    QTest::newRow("raw, nothing listening")
        << QStringLiteral("socket://127.0.0.1:%1").arg(closedPort()) << QByteArray() << portFailed << none;
    QTest::newRow("telnet, nothing listening")
        << QStringLiteral("rfc2217://127.0.0.1:%1").arg(closedPort()) << QByteArray() << portFailed << none;
    QTest::newRow("no port number") << "socket://127.0.0.1" << QByteArray() << portFailed << none;
    QTest::newRow("port number out of range") << "rfc2217://127.0.0.1:70000" << QByteArray() << portFailed << none;
    // Raw TCP has nothing to agree: the line is open, the analyzer silent.
    QTest::newRow("raw, silent server") << "socket" << QByteArray() << noAnswer << none;
    // Over Telnet the line settings belong to opening the port.
    QTest::newRow("telnet, silent server") << "rfc2217" << QByteArray() << portFailed << none;
    QTest::newRow("telnet, server agrees") << "rfc2217" << agreeing() << noAnswer << none;
    QTest::newRow("telnet, modem state notified at connect")
        << "rfc2217" << kModemStateNotice + agreeing() << noAnswer << none;
    QTest::newRow("telnet, line error notified while opening")
        << "rfc2217" << agreeing() + bytes({0xFF, 0xFA, 0x2C, 0x6A, 0x04, 0xFF, 0xF0}) << noAnswer << none;
    QTest::newRow("telnet, COM-PORT option refused")
        << "rfc2217" << bytes({0xFF, 0xFE, 0x2C}) << portFailed << kNoComPort;
    QTest::newRow("telnet, plain Telnet server: binary yes, COM-PORT no")
        << "rfc2217" << bytes({0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFE, 0x2C}) << portFailed << kNoComPort;
    // Binary is asked for, not required: the frame checks catch what a
    // server without it would change.
    QTest::newRow("telnet, binary refused both ways")
        << "rfc2217" << bytes({0xFF, 0xFD, 0x2C, 0xFF, 0xFE, 0x00, 0xFF, 0xFC, 0x00}) + agreeing().mid(12) << noAnswer
        << none;
    QTest::newRow("telnet, 19200 baud") << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x4B, 0x00})) << portFailed
                                        << kSettingsRefused;
    QTest::newRow("telnet, 7 data bits") << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x25, 0x80}), 7) << portFailed
                                         << kSettingsRefused;
    QTest::newRow("telnet, even parity") << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x25, 0x80}), 8, 3) << portFailed
                                         << kSettingsRefused;
    QTest::newRow("telnet, no parity") << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x25, 0x80}), 8, 1) << portFailed
                                       << kSettingsRefused;
    QTest::newRow("telnet, 2 stop bits") << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x25, 0x80}), 8, 2, 2)
                                         << portFailed << kSettingsRefused;
    QTest::newRow("telnet, hardware flow control")
        << "rfc2217" << agreeing(bytes({0x00, 0x00, 0x25, 0x80}), 8, 2, 1, 3) << portFailed << kSettingsRefused;
    QTest::newRow("telnet, a setting not replied to")
        << "rfc2217" << agreeing().left(agreeing().size() - 7) << portFailed << none;
}

void TstNetworkPorts::openingFails()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, greeting);
    QFETCH(int, status);
    QFETCH(QString, problem);
    LiteralServer server(greeting);
    QVERIFY(server.port() != 0);
    if (!url.contains(QLatin1String("://")))
        url = server.url(url);

    testsupport::RecordedLink link(url);
    QCOMPARE(int(link.eep.ReadVersion()), 0);
    QCOMPARE(int(link.eep.LastExchange()), status);
    QCOMPARE(link.rec.errorOpenPort, status == int(ExchangeStatus::PortFailed) ? 1 : 0);
    QCOMPARE(link.rec.noAnswer, status == int(ExchangeStatus::NoAnswer) ? 1 : 0);
    QCOMPARE(link.eep.OpenProblem(), problem);

    // A block transfer on the same port fails the same way, and in bounded time.
    link.eep.ReadBlocks({0, 3});
    QTRY_COMPARE_WITH_TIMEOUT(link.rec.complete, 1, 10000);
    QVERIFY(link.rec.error);
}

void TstNetworkPorts::whatTheClientSends()
{
    LiteralServer server(agreeing());
    TEEP eep;
    eep.Port = server.url(QStringLiteral("RFC2217"));
    eep.DeviceNumber = 0x1234;
    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(int(eep.LastExchange()), int(ExchangeStatus::NoAnswer));
    const QByteArray expected =
        // options: COM-PORT and binary from us, binary and no go-ahead from the server
        bytes({0xFF, 0xFB, 0x2C, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFD, 0x03})
        // 9600 baud, 8 data bits, odd parity, 1 stop bit, no flow control
        + bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0}) + bytes({0xFF, 0xFA, 0x2C, 0x03, 0x02, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0})
        // line errors to be told of: overrun, parity, framing, break
        + bytes({0xFF, 0xFA, 0x2C, 0x0A, 0x1E, 0xFF, 0xF0})
        // the buffers cleared on both sides of the server
        + bytes({0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0})
        // the version request
        + bytes({0x94, 0xA3, 0xA2, 0xA1, 0x08});
    QTRY_COMPARE(server.received().toHex(' '), expected.toHex(' '));
}

void TstNetworkPorts::commandsOfUnknownOptionsAreRefusedOnce()
{
    // Asked twice for echo and a terminal type, with NOPs between.
    const QByteArray noise =
        bytes({0xFF, 0xFB, 0x01, 0xFF, 0xF1, 0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x01, 0xFF, 0xFD, 0x18});
    LiteralServer server(noise + agreeing() + noise);
    TEEP eep;
    eep.Port = server.url(QStringLiteral("rfc2217"));
    QCOMPARE(int(eep.ReadVersion()), 0);
    QCOMPARE(int(eep.LastExchange()), int(ExchangeStatus::NoAnswer));
    const QByteArray got = server.received();
    QCOMPARE(got.count(bytes({0xFF, 0xFE, 0x01})), 1); // DONT echo
    QCOMPARE(got.count(bytes({0xFF, 0xFC, 0x18})), 1); // WONT terminal type
}

namespace {
// The peak resident size of this process so far, in kB.
long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

void TstNetworkPorts::floodsKeepMemoryBounded_data()
{
    // 12 MB of commands, before the agreement or after it. Decoded a whole
    // socket buffer at a time they took 10 to 35 MB more here; in pieces
    // the peak does not move.
    QTest::addColumn<QByteArray>("greeting");
    const QByteArray toggling = bytes({0xFF, 0xFB, 0x01, 0xFF, 0xFC, 0x01}).repeated(2 * 1024 * 1024);
    const QByteArray nops = bytes({0xFF, 0xF1}).repeated(6 * 1024 * 1024);
    QTest::newRow("WILL/WONT flood while opening") << toggling + agreeing();
    QTest::newRow("NOP flood after the agreement") << agreeing() + nops;
}

void TstNetworkPorts::floodsKeepMemoryBounded()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address checker keeps freed memory in quarantine");
#endif
    QFETCH(QByteArray, greeting);
    LiteralServer server(greeting);
    greeting.clear(); // the server holds the only copy
    const long before = PeakKb();
    TEEP eep;
    eep.Port = server.url(QStringLiteral("rfc2217"));
    QCOMPARE(int(eep.ReadVersion()), 0);
    QVERIFY(eep.LastExchange() == ExchangeStatus::NoAnswer || eep.LastExchange() == ExchangeStatus::PortFailed);
    QVERIFY2(PeakKb() - before < 4 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(PeakKb() - before)));
}

void TstNetworkPorts::serverBehaviours_data()
{
    // `version`: the analyzer's version code (13 is CR); `read`: what the
    // version query gives.
    QTest::addColumn<SimTelnetBehaviour>("behaviour");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("problem");
    const int done = int(ExchangeStatus::Done), outOfStep = int(ExchangeStatus::OutOfStep);
    const QString none;
    SimTelnetBehaviour quiet;
    quiet.modemStateAtConnect = false;
    SimTelnetBehaviour noBinary;
    noBinary.declineBinary = true;
    SimTelnetBehaviour nul;
    nul.nulAfterCr = true;
    SimTelnetBehaviour noComPort;
    noComPort.declineComPort = true;

    QTest::newRow("modem state at connect, as ser2net") << SimTelnetBehaviour() << 4 << 4 << done << none;
    QTest::newRow("nothing at connect") << quiet << 4 << 4 << done << none;
    QTest::newRow("binary declined") << noBinary << 4 << 4 << done << none;
    // Without binary a server sends CR NUL: one byte too many.
    QTest::newRow("binary declined, CR in the answer") << noBinary << 13 << 0 << outOfStep << none;
    QTest::newRow("NUL after CR, CR in the answer") << nul << 13 << 0 << outOfStep << none;
    QTest::newRow("NUL after CR, no CR in the answer") << nul << 4 << 4 << done << none;
    QTest::newRow("COM-PORT declined") << noComPort << 4 << 0 << int(ExchangeStatus::PortFailed) << kNoComPort;
}

// The analyzer behind servers that differ where real ones do: opened or
// refused as they allow, and whatever they change fails the exchange it
// touches and nothing after it.
void TstNetworkPorts::serverBehaviours()
{
    QFETCH(SimTelnetBehaviour, behaviour);
    QFETCH(int, version);
    QFETCH(int, read);
    QFETCH(int, status);
    QFETCH(QString, problem);
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    sim.setTelnetBehaviour(behaviour);
    QVERIFY(sim.startNetwork(SimTransport::Rfc2217));
    sim.setVersion(std::uint8_t(version));
    DeviceImage memory = SimAnalyzer::defaultImage(SimAnalyzer::Model::Milk);
    for (int a = 0; a < 512; a += 3)
        memory[size_t(a)] = a % 2 ? 0x0D : 0xFF; // CR and IAC as values travel as nibbles
    sim.setImage(memory);

    testsupport::RecordedLink link(sim.portName());
    QCOMPARE(int(link.eep.ReadVersion()), read);
    QCOMPARE(int(link.eep.LastExchange()), status);
    QCOMPARE(link.eep.OpenProblem(), problem);

    link.eep.ReadBlocks({0, 1023});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    if (status == int(ExchangeStatus::PortFailed)) {
        QVERIFY(link.rec.error);
        QCOMPARE(sim.cellExchanges(), 0);
        return;
    }
    QVERIFY(!link.rec.error);
    QVERIFY(std::equal(memory.begin(), memory.begin() + 1024, link.eep.Image.begin()));
    sim.setVersion(4);
    QCOMPARE(int(link.eep.ReadVersion()), 4);
}

// A parity error the server reports in the midst of a transfer fails it
// like a marked byte on a local line: nothing of it is taken, and the next
// transfer reads the whole range.
void TstNetworkPorts::lineErrorMidTransfer()
{
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, SimTransport::Rfc2217);
    QVERIFY(sim);
    testsupport::RecordedLink link(sim->portName());
    for (int a = 0; a < 200; ++a)
        link.eep.Image[size_t(a)] = 0x5A;
    const DeviceImage before = link.eep.Image;
    DeviceImage memory{};
    for (int a = 0; a < 200; ++a)
        memory[size_t(a)] = std::uint8_t(a);
    sim->setImage(memory);
    SimFaults f;
    f.atCell = 120;
    f.lineErrorAtCell = true;
    sim->setFaults(f);

    link.eep.ReadBlocks({0, 199});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    QVERIFY(link.rec.error);
    QVERIFY(link.eep.Image == before);
    QCOMPARE(sim->cellExchanges(), 121); // it stopped at the damaged answer

    link.eep.ReadBlocks({0, 199});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 2; }));
    QVERIFY(!link.rec.error);
    QVERIFY(std::equal(memory.begin(), memory.begin() + 200, link.eep.Image.begin()));
    QCOMPARE(int(link.eep.ReadVersion()), 4);
}

namespace {
void networkTransports()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::newRow("raw TCP") << SimTransport::RawTcp;
    QTest::newRow("Telnet") << SimTransport::Rfc2217;
}
} // namespace

void TstNetworkPorts::heldCommandUsesOneConnection_data()
{
    networkTransports();
}

// A device server may keep the line of a closed connection a while and take
// the answers meant for the next one: a command stays on one connection.
void TstNetworkPorts::heldCommandUsesOneConnection()
{
    QFETCH(SimTransport, transport);
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, transport);
    QVERIFY(sim);
    sim->setVersion(4);
    testsupport::RecordedLink link(sim->portName());
    {
        const TEEP::THold hold(&link.eep);
        QCOMPARE(int(link.eep.ReadVersion()), 4);
        QVERIFY(link.eep.ReadDeviceClock() > 0);
        link.eep.ReadBlocks({0, 40});
        QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
        QVERIFY(!link.rec.error);
        // The transfer gave the connection back for the rest of the command.
        link.eep.WriteBlocks({180, 187});
        QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 2; }));
        QVERIFY(!link.rec.error);
        QVERIFY(link.eep.SetDeviceClock());
        QCOMPARE(sim->connections(), 1);
    }
    // The simulated server serves the next connection only once the last
    // one has closed: the end of the hold closed it.
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    QCOMPARE(sim->connections(), 2);
    // Without a hold every exchange has a connection of its own.
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    QCOMPARE(sim->connections(), 3);
}

void TstNetworkPorts::droppedConnectionIsOpenedAgain_data()
{
    networkTransports();
}

// A server that drops its client between two exchanges of one command (an
// idle time-out, a restart): nothing of the next exchange had gone out, so
// it goes out on a new connection instead of failing as "no answer".
void TstNetworkPorts::droppedConnectionIsOpenedAgain()
{
    QFETCH(SimTransport, transport);
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, transport);
    QVERIFY(sim);
    sim->setVersion(4);
    testsupport::RecordedLink link(sim->portName());
    const TEEP::THold hold(&link.eep);
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    sim->hangUp();
    QVERIFY(link.eep.ReadDeviceClock() > 0);
    QCOMPARE(int(link.eep.LastExchange()), int(ExchangeStatus::Done));
    QCOMPARE(sim->connections(), 2);
    // And before a transfer.
    sim->hangUp();
    link.eep.ReadBlocks({0, 40});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    QVERIFY(!link.rec.error);
    QCOMPARE(sim->connections(), 3);
    for (int a = 0; a <= 40; ++a)
        QCOMPARE(link.eep.Image[a], sim->byte(a));
    QCOMPARE(link.rec.noAnswer, 0);
    QCOMPARE(link.rec.errorOpenPort, 0);
}

void TstNetworkPorts::failedLineIsNotReused_data()
{
    networkTransports();
}

void TstNetworkPorts::failedLineIsNotReused()
{
    QFETCH(SimTransport, transport);
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, transport);
    QVERIFY(sim);
    sim->setVersion(4);
    testsupport::RecordedLink link(sim->portName());
    const TEEP::THold hold(&link.eep);
    QCOMPARE(int(link.eep.ReadVersion()), 4);

    // A late answer may still come on a connection that timed out.
    SimFaults late;
    late.delayMs = TComPort::kReadTimeoutMs + 100;
    sim->setFaults(late);
    QCOMPARE(int(link.eep.ReadVersion()), 0);
    QCOMPARE(int(link.eep.LastExchange()), int(ExchangeStatus::NoAnswer));
    sim->setFaults(SimFaults{});
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    QCOMPARE(sim->connections(), 2);

    // So may one on a transfer that failed.
    SimFaults quitting;
    quitting.silentAfterCells = 3;
    sim->setFaults(quitting);
    link.eep.ReadBlocks({0, 9});
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    QVERIFY(link.rec.error);
    sim->setFaults(SimFaults{});
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    QCOMPARE(sim->connections(), 3);
}

void TstNetworkPorts::transferOutlivingTheHoldClosesTheLine_data()
{
    networkTransports();
}

// As a click does: the hold ends while the transfer it started runs on.
void TstNetworkPorts::transferOutlivingTheHoldClosesTheLine()
{
    QFETCH(SimTransport, transport);
    auto sim = testsupport::startedSim(SimAnalyzer::Model::Milk, transport);
    QVERIFY(sim);
    sim->setVersion(4);
    testsupport::RecordedLink link(sim->portName());
    {
        const TEEP::THold hold(&link.eep);
        QCOMPARE(int(link.eep.ReadVersion()), 4);
        link.eep.ReadBlocks({0, 200});
    }
    QVERIFY(link.eep.Busy());
    QVERIFY(testsupport::serveUntil([&] { return link.rec.complete == 1; }));
    QVERIFY(!link.rec.error);
    QCOMPARE(sim->connections(), 1);
    // Served at all only if the transfer's end closed the first connection.
    QCOMPARE(int(link.eep.ReadVersion()), 4);
    QCOMPARE(sim->connections(), 2);
}

// A server that takes the connection and never negotiates keeps a command
// waiting for the whole connect time-out; the thread's events go on.
void TstNetworkPorts::eventsServedWhileConnecting()
{
    LiteralServer server;
    QVERIFY(server.port() != 0);
    testsupport::RecordedLink link(server.url(QStringLiteral("rfc2217")));
    const TEEP::THold hold(&link.eep);
    bool served = false;
    bool busy = false;
    int nested = -1;
    QTimer::singleShot(0, &link.eep, [&] {
        served = true;
        busy = link.eep.Busy();
        // A command meanwhile sends nothing; a stop cancels the held
        // command's transfer to come.
        QCOMPARE(int(link.eep.ReadVersion()), 0);
        nested = int(link.eep.LastExchange());
        link.eep.StopTransfer();
    });
    QCOMPARE(int(link.eep.ReadVersion()), 0);
    QVERIFY(served);
    QVERIFY(busy);
    QCOMPARE(nested, int(ExchangeStatus::Busy));
    QCOMPARE(int(link.eep.LastExchange()), int(ExchangeStatus::PortFailed));
    QCOMPARE(link.rec.errorOpenPort, 1);
    link.eep.ReadBlocks({0, 3});
    QVERIFY(!link.eep.Busy());
    QCOMPARE(link.rec.events, QStringList()); // no transfer started
    QCOMPARE(server.connections(), 1);
}

QTEST_MAIN(TstNetworkPorts)
#include "tst_network_ports.moc"
