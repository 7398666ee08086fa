// The simulated analyzer behind a simulated device server, as a plain TCP
// client sees it: raw bytes, and Telnet with the COM-PORT option.
#include "ByteList.h"
#include "SimAnalyzer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QtTest>

#include <mutex>

using testsupport::bytes;

// The tests run the simulated analyzer behind a TCP port and compare the exact bytes that a
// blocking client socket gets back. Served starts the simulator and gathers its log notes, while
// Client sends a request and collects the answer under a time limit. A Telnet test usually sends
// the opening negotiation first and consumes its reply, so that later reads start at the
// analyzer's own answers. After the exchange many tests also look into the simulator, at its
// cells, counters or recorded line request, to see that the wire and the inner state agree.
Q_DECLARE_METATYPE(SimTransport)
Q_DECLARE_METATYPE(SimFaults)
Q_DECLARE_METATYPE(SimTelnetBehaviour)

namespace {

// An upper limit only: a read returns as soon as the expected bytes are there.
constexpr int kAnswerMs = 1000;
// Spent in full wherever a test expects nothing more to come, so it is kept shorter than the
// answer limit.
constexpr int kSilenceMs = 300;

// Version query of device 0, and the read and write of image cell 2040.
const QByteArray kVersion = bytes({0x90, 0xA0, 0xA0, 0xA0, 0x08});
// The four bytes that open the requests here. The version answer is the version code followed by
// these four.
const QByteArray kEcho = bytes({0x90, 0xA0, 0xA0, 0xA0});
// The address goes as four nibbles, lowest first, each with bit 7 set: 2040 is 0x07F8, so 8, F, 7,
// 0 become 88 8F 87 80.
const QByteArray kRead2040 = bytes({0x90, 0xA0, 0xA0, 0xA0, 0x0A, 0x88, 0x8F, 0x87, 0x80});
QByteArray write2040(int value)
{
    // The value follows the address, low nibble first: 0xA5 becomes 85 8A. It must lie in 0 to
    // 255, since the high part is not masked.
    return bytes({0x90, 0xA0, 0xA0, 0xA0, 0x01, 0x88, 0x8F, 0x87, 0x80, 0x80 | (value & 0x0F), 0x80 | (value >> 4)});
}

// A correct client's opening: COM-PORT, binary both ways. The reply follows
// the modem state the server sends unasked at connect.
const QByteArray kOpening = bytes({0xFF, 0xFB, 0x2C, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00});
// Telnet frames an option's data between FF FA and FF F0. 2C is COM-PORT, 6B its modem state
// notice, and the state here is 0.
const QByteArray kModemState = bytes({0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF, 0xF0});
// Each offer is answered by its counterpart: WILL (FB) by DO (FD), and DO by WILL. The order
// follows the opening.
const QByteArray kOpeningReply = kModemState + bytes({0xFF, 0xFD, 0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00});

// Uses the blocking waits of QTcpSocket, so no event loop is needed in the test thread.
struct Client {
    QTcpSocket socket;

    bool connect(quint16 port, const QHostAddress &host = QHostAddress::LocalHost)
    {
        socket.connectToHost(host, port);
        return socket.waitForConnected(kAnswerMs);
    }
    // True means that the bytes were handed to the system, not that the simulator has read them.
    bool send(const QByteArray &b)
    {
        socket.write(b);
        return socket.waitForBytesWritten(kAnswerMs);
    }
    // Up to `count` bytes within `ms`.
    QByteArray read(int count, int ms = kAnswerMs)
    {
        QByteArray got;
        // One deadline covers the whole call, so bytes that trickle in cannot stretch it. When it
        // runs out, the part received so far is returned.
        const QDeadlineTimer deadline(ms);
        while (got.size() < count) {
            // Buffered bytes must be looked at first: waitForReadyRead waits for new data and
            // could time out although an earlier wait had already fetched the answer.
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
                break;
            // Takes no more than is still missing. Surplus bytes stay in the socket, where a
            // following read(1, kSilenceMs) finds them.
            got += socket.read(count - got.size());
        }
        return got;
    }
    QByteArray exchange(const QByteArray &request, int count, int ms = kAnswerMs)
    {
        // A failed send gives an empty array, just as silence does.
        return send(request) ? read(count, ms) : QByteArray();
    }
    // The peer's close shows as the socket's own end.
    bool closedByPeer()
    {
        // Asked first because waitForDisconnected returns false on a socket that is already
        // unconnected.
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return socket.waitForDisconnected(kAnswerMs) || socket.state() == QAbstractSocket::UnconnectedState;
    }
};

// The log sink keeps a pointer to this object, so it must stay where it was built; the mutex
// member also rules out copying.
struct Served {
    explicit Served(SimTransport transport)
    {
        // Set before the start so that notes from the start are caught as well. The test thread
        // blocks in socket waits while the simulator answers, so a note can come from another
        // thread, hence the lock.
        sim.setLogSink([this](const QString &note) {
            std::lock_guard<std::mutex> lock(mx);
            notes.append(note);
        });
        QString error;
        // Port 0 lets the system pick a free port, which the tests then read with tcpPort().
        started = sim.startNetwork(transport, 0, &error);
        // Only a warning, because a failed QVERIFY in a constructor would not end the calling
        // test. The tests check started themselves.
        if (!started)
            qWarning("cannot start the simulator: %s", qPrintable(error));
    }
    QStringList takeNotes()
    {
        // The swap empties the list, so a later call returns only the notes added since.
        std::lock_guard<std::mutex> lock(mx);
        QStringList n;
        n.swap(notes);
        return n;
    }
    SimAnalyzer sim;
    bool started = false;
    std::mutex mx;
    QStringList notes;
};

} // namespace

class TestSimNetwork : public QObject {
    Q_OBJECT

private slots:
    void portNameAndListener_data();
    void portNameAndListener();
    void versionAndCells_data();
    void versionAndCells();
    void ffOnTheWire_data();
    void ffOnTheWire();
    void ffFromTheClient();
    void lineSettings_data();
    void lineSettings();
    void negotiationSplitOverWrites();
    void faultsOverRawTcp_data();
    void faultsOverRawTcp();
    void telnetBehaviours_data();
    void telnetBehaviours();
    void closeAfterCellsClosesTheConnection_data();
    void closeAfterCellsClosesTheConnection();
    void oneConnectionAtATime();
    void listensOnLoopbackOnly();
};

void TestSimNetwork::portNameAndListener_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("raw TCP") << SimTransport::RawTcp << QStringLiteral("socket://127.0.0.1:");
    QTest::newRow("Telnet") << SimTransport::Rfc2217 << QStringLiteral("rfc2217://127.0.0.1:");
}

void TestSimNetwork::portNameAndListener()
{
    QFETCH(SimTransport, transport);
    QFETCH(QString, scheme);
    Served s(transport);
    QVERIFY(s.started);
    QVERIFY(s.sim.tcpPort() != 0);
    QCOMPARE(s.sim.portName(), scheme + QString::number(s.sim.tcpPort()));
    QCOMPARE(s.sim.connections(), 0);

    // A port already taken is a failure with a message, not a silent start.
    SimAnalyzer second;
    QString error;
    // The port is still held by the first simulator, so this start must fail and name the address
    // in its message.
    QVERIFY(!second.startNetwork(transport, s.sim.tcpPort(), &error));
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(s.sim.tcpPort())), qPrintable(error));
    QVERIFY(!second.running());
}

void TestSimNetwork::versionAndCells_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<QByteArray>("openingReply");
    QTest::newRow("raw TCP") << SimTransport::RawTcp << QByteArray() << QByteArray();
    QTest::newRow("Telnet") << SimTransport::Rfc2217 << kOpening << kOpeningReply;
}

void TestSimNetwork::versionAndCells()
{
    QFETCH(SimTransport, transport);
    QFETCH(QByteArray, opening);
    QFETCH(QByteArray, openingReply);
    Served s(transport);
    QVERIFY(s.started);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    // Raw TCP has no negotiation, and its row leaves the opening empty.
    if (!opening.isEmpty())
        QCOMPARE(c.exchange(opening, int(openingReply.size())).toHex(' '), openingReply.toHex(' '));

    QCOMPARE(c.exchange(kVersion, 5).toHex(' '), (bytes({0x04}) + kEcho).toHex(' '));
    // The milk analyzer's firmware code begins with 'v' (0x76).
    QCOMPARE(c.exchange(kRead2040, 2).toHex(' '), bytes({0x86, 0x87}).toHex(' '));
    // A write is answered with the nibbles of the value written. The simulator's memory and a
    // second read then confirm that the cell really changed.
    QCOMPARE(c.exchange(write2040(0xA5), 2).toHex(' '), bytes({0x85, 0x8A}).toHex(' '));
    QCOMPARE(int(s.sim.byte(2040)), 0xA5);
    QCOMPARE(c.exchange(kRead2040, 2).toHex(' '), bytes({0x85, 0x8A}).toHex(' '));
    // Nothing more than the answers came.
    QCOMPARE(c.read(1, kSilenceMs), QByteArray());
    // Read, write and read again make three; the version query does not count as a cell exchange.
    QCOMPARE(s.sim.cellExchanges(), 3);
    QCOMPARE(s.sim.connections(), 1);
}

void TestSimNetwork::ffOnTheWire_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::addColumn<QByteArray>("version255");
    QTest::addColumn<QByteArray>("noisyReadOfFF");
    QTest::newRow("raw TCP: as on the line") << SimTransport::RawTcp << bytes({0xFF}) + kEcho << bytes({0xFF, 0xFF});
    // In Telnet 0xFF starts a command, so a data byte of that value is sent twice.
    QTest::newRow("Telnet: doubled") << SimTransport::Rfc2217 << bytes({0xFF, 0xFF}) + kEcho
                                     << bytes({0xFF, 0xFF, 0xFF, 0xFF});
}

// A cell value of 0xFF travels as the nibble bytes 0x8F 0x8F, so a 0xFF byte
// reaches the wire only as a version code of 255 or in marks set to 0xF0.
void TestSimNetwork::ffOnTheWire()
{
    QFETCH(SimTransport, transport);
    QFETCH(QByteArray, version255);
    QFETCH(QByteArray, noisyReadOfFF);
    Served s(transport);
    QVERIFY(s.started);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    if (transport == SimTransport::Rfc2217)
        QCOMPARE(c.exchange(kOpening, int(kOpeningReply.size())), kOpeningReply);

    // Changed while the client is connected; the next version query must already give the new
    // code.
    s.sim.setVersion(255);
    QCOMPARE(c.exchange(kVersion, int(version255.size())).toHex(' '), version255.toHex(' '));
    QCOMPARE(c.exchange(write2040(0xFF), 2).toHex(' '), bytes({0x8F, 0x8F}).toHex(' '));
    QCOMPARE(int(s.sim.byte(2040)), 0xFF);
    QCOMPARE(c.exchange(kRead2040, 2).toHex(' '), bytes({0x8F, 0x8F}).toHex(' '));
    // With marks of 0xF0 the nibble F goes out as 0xF0 | 0x0F = 0xFF. The cell's two nibbles thus
    // give two such bytes on raw TCP and four on Telnet.
    SimFaults f;
    f.noisyMarks = true;
    s.sim.setFaults(f);
    QCOMPARE(c.exchange(kRead2040, int(noisyReadOfFF.size())).toHex(' '), noisyReadOfFF.toHex(' '));
    QCOMPARE(c.read(1, kSilenceMs), QByteArray());
}

// The set-clock bytes go unmarked, so a client's doubled 0xFF among them
// must reach the analyzer as one byte.
void TestSimNetwork::ffFromTheClient()
{
    Served s(SimTransport::Rfc2217);
    QVERIFY(s.started);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    QCOMPARE(c.exchange(kOpening, int(kOpeningReply.size())), kOpeningReply);
    // After the command byte 0C come ten bytes on the wire. The two doubled pairs shrink to one
    // byte each, which leaves the eight compared below.
    const QByteArray onWire =
        bytes({0x90, 0xA0, 0xA0, 0xA0, 0x0C, 0x09, 0x05, 0x21, 0x07, 0x06, 0xFF, 0xFF, 0x15, 0xFF, 0xFF});
    QCOMPARE(c.exchange(onWire, 4).toHex(' '), kEcho.toHex(' '));
    QCOMPARE(s.sim.lastSetClockBytes().toHex(' '), bytes({0x09, 0x05, 0x21, 0x07, 0x06, 0xFF, 0x15, 0xFF}).toHex(' '));
}

void TestSimNetwork::lineSettings_data()
{
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<quint32>("baud");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopSize");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("note");

    // SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL, in this order.
    auto ask = [](int b0, int b1, int b2, int b3, int data, int parity, int stop, int control) {
        // The rate takes four bytes, highest first: 00 00 25 80 is 9600 and 00 00 4B 00 is 19200.
        // The values are not doubled here, so none of them may be 0xFF.
        return bytes({0xFF, 0xFA, 0x2C, 0x01, b0,   b1,   b2,   b3,   0xFF,   0xF0,    0xFF, 0xFA, 0x2C,
                      0x02, data, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x03, parity, 0xFF,    0xF0, 0xFF, 0xFA,
                      0x2C, 0x04, stop, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x05,   control, 0xFF, 0xF0});
    };
    // These are the line's own settings, so the empty note means that the simulator must log
    // nothing. The other rows ask for something else and expect a note about it.
    QTest::newRow("9600 8O1, no flow control")
        << ask(0x00, 0x00, 0x25, 0x80, 8, 2, 1, 1) << quint32(9600) << 8 << 2 << 1 << 1 << QString();
    QTest::newRow("19200 8E1") << ask(0x00, 0x00, 0x4B, 0x00, 8, 3, 1, 1) << quint32(19200) << 8 << 3 << 1 << 1
                               << QStringLiteral("19200 baud");
    QTest::newRow("9600 7N2, hardware flow") << ask(0x00, 0x00, 0x25, 0x80, 7, 1, 2, 3) << quint32(9600) << 7 << 1 << 2
                                             << 3 << QStringLiteral("parity 1 (none)");
}

// Whatever is asked, the answers carry the line's 9600 8O1 without flow control.
void TestSimNetwork::lineSettings()
{
    QFETCH(QByteArray, asked);
    QFETCH(quint32, baud);
    QFETCH(int, dataSize);
    QFETCH(int, parity);
    QFETCH(int, stopSize);
    QFETCH(int, control);
    QFETCH(QString, note);
    // The server's command codes are the client's plus 100, so 0x01 is answered by 0x65. The
    // values are 9600, 8 data bits, 2 for odd parity, 1 stop bit and 1 for no flow control.
    const QByteArray answers = bytes({0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C,
                                      0x66, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x67, 0x02, 0xFF, 0xF0, 0xFF, 0xFA,
                                      0x2C, 0x68, 0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69, 0x01, 0xFF, 0xF0});
    Served s(SimTransport::Rfc2217);
    QVERIFY(s.started);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    // Opening and settings go out in one write, so the server must take several commands from one
    // block and answer them in order. The full reply is 16 + 38 = 54 bytes.
    QCOMPARE(c.exchange(kOpening + asked, int(kOpeningReply.size() + answers.size())).toHex(' '),
             (kOpeningReply + answers).toHex(' '));
    // The line still works after the negotiation.
    QCOMPARE(c.exchange(kVersion, 5).toHex(' '), (bytes({0x04}) + kEcho).toHex(' '));

    // The simulator keeps what was asked apart from what it answered, so the row's own values must
    // appear here even where the reply differed.
    const SimLineRequest r = s.sim.lineRequest();
    QCOMPARE(r.baud, baud);
    QCOMPARE(r.dataSize, dataSize);
    QCOMPARE(r.parity, parity);
    QCOMPARE(r.stopSize, stopSize);
    QCOMPARE(r.control, control);
    QVERIFY(r.binaryIn);
    QVERIFY(r.binaryOut);
    const QStringList notes = s.takeNotes();
    if (note.isEmpty())
        QCOMPARE(notes, QStringList());
    else
        QVERIFY2(notes.join(QLatin1Char('\n')).contains(note), qPrintable(notes.join(QLatin1Char('\n'))));
}

// Every byte its own write: commands and requests put back together.
void TestSimNetwork::negotiationSplitOverWrites()
{
    Served s(SimTransport::Rfc2217);
    QVERIFY(s.started);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    // Turns off the system's merging of small writes, which could otherwise join the single bytes
    // into larger packets.
    c.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // 9 + 7 + 5 = 21 bytes, so 21 writes. The cuts fall inside Telnet commands and also inside the
    // analyzer's request.
    const QByteArray stream = kOpening + bytes({0xFF, 0xFA, 0x2C, 0x03, 0x02, 0xFF, 0xF0}) + kVersion;
    for (const char b : stream)
        QVERIFY(c.send(QByteArray(1, b)));
    // The answers must be the same as for unsplit input: 16 bytes for the opening, 7 for the
    // parity setting and 5 for the version.
    const QByteArray expected = kOpeningReply + bytes({0xFF, 0xFA, 0x2C, 0x67, 0x02, 0xFF, 0xF0, 0x04}) + kEcho;
    QCOMPARE(c.read(int(expected.size())).toHex(' '), expected.toHex(' '));
    QCOMPARE(s.sim.lineRequest().parity, 2);
}

void TestSimNetwork::faultsOverRawTcp_data()
{
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<QByteArray>("answer");
    SimFaults stray;
    // The test makes a single read, and index 0 puts the fault on that first cell exchange.
    stray.atCell = 0;
    stray.strayAtCell = 2;
    SimFaults drop;
    drop.atCell = 0;
    drop.dropAtCell = true;
    SimFaults parity;
    parity.atCell = 0;
    parity.parityAtCell = true;
    SimFaults paced;
    paced.paced = true;
    QTest::newRow("stray bytes before") << stray << bytes({0x3F, 0x3F, 0x86, 0x87});
    // Only the low nibble of 0x76 arrives; the missing second byte shows as silence.
    QTest::newRow("last byte dropped") << drop << bytes({0x86});
    // No line marks over TCP: the byte comes unmarked.
    QTest::newRow("parity error unmarked") << parity << bytes({0x86, 0x87});
    QTest::newRow("paced") << paced << bytes({0x86, 0x87});
}

void TestSimNetwork::faultsOverRawTcp()
{
    QFETCH(SimFaults, faults);
    QFETCH(QByteArray, answer);
    Served s(SimTransport::RawTcp);
    QVERIFY(s.started);
    // Set before the client connects, so that the fault is in place for its first request.
    s.sim.setFaults(faults);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    // Asks for one byte more than expected, so a surplus byte would show up in the comparison. The
    // read therefore lasts the whole silence time, and even the paced answer has to fit into it.
    QCOMPARE(c.exchange(kRead2040, int(answer.size()) + 1, kSilenceMs).toHex(' '), answer.toHex(' '));
}

void TestSimNetwork::telnetBehaviours_data()
{
    // `sent`: the client's bytes after it connected; `got`: all the server
    // sends from the connect on.
    QTest::addColumn<SimTelnetBehaviour>("behaviour");
    QTest::addColumn<SimFaults>("faults");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("got");
    const QByteArray agreed = bytes({0xFF, 0xFD, 0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00});
    // Sets the line state mask to 4, the parity error bit. The server confirms with 0x6E, which is
    // 0x0A plus 100.
    const QByteArray askParityErrors = bytes({0xFF, 0xFA, 0x2C, 0x0A, 0x04, 0xFF, 0xF0});
    const QByteArray parityErrorsAsked = bytes({0xFF, 0xFA, 0x2C, 0x6E, 0x04, 0xFF, 0xF0});
    // The test sets the version to 13, which is CR. Outside binary mode Telnet follows a bare CR
    // with NUL, so the code takes two bytes.
    const QByteArray versionCr = bytes({0x0D, 0x00}) + kEcho;
    SimTelnetBehaviour quiet;
    quiet.modemStateAtConnect = false;
    // Copied from quiet, so the modem state notice is absent here too and the expected bytes start
    // with the negotiation.
    SimTelnetBehaviour noBinary = quiet;
    noBinary.declineBinary = true;
    SimTelnetBehaviour nul = quiet;
    nul.nulAfterCr = true;
    SimTelnetBehaviour noComPort = quiet;
    noComPort.declineComPort = true;
    SimFaults lineError;
    lineError.atCell = 0;
    lineError.lineErrorAtCell = true;

    QTest::newRow("modem state at once, nothing asked")
        << SimTelnetBehaviour() << SimFaults() << QByteArray() << kModemState;
    QTest::newRow("nothing at connect") << quiet << SimFaults() << kOpening + kVersion
                                        << agreed + bytes({0x0D}) + kEcho;
    // FE and FC refuse binary in the two directions, while COM-PORT is still accepted.
    QTest::newRow("binary declined both ways: CR NUL")
        << noBinary << SimFaults() << kOpening + kVersion
        << bytes({0xFF, 0xFD, 0x2C, 0xFF, 0xFE, 0x00, 0xFF, 0xFC, 0x00}) + versionCr;
    QTest::newRow("NUL after CR with binary") << nul << SimFaults() << kOpening + kVersion << agreed + versionCr;
    // Only the COM-PORT offer is refused; binary is agreed both ways as usual.
    QTest::newRow("COM-PORT declined") << noComPort << SimFaults() << kOpening
                                       << bytes({0xFF, 0xFE, 0x2C, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00});
    // The notice 6A with value 4 stands between the two data bytes of the cell. A client must take
    // it out of the stream to get 86 87.
    QTest::newRow("parity error told after the first byte")
        << quiet << lineError << kOpening + askParityErrors + kRead2040
        << agreed + parityErrorsAsked + bytes({0x86, 0xFF, 0xFA, 0x2C, 0x6A, 0x04, 0xFF, 0xF0, 0x87});
    // The same fault without the mask request: both data bytes arrive and no notice comes between
    // them.
    QTest::newRow("parity error not told without the mask asking")
        << quiet << lineError << kOpening + kRead2040 << agreed + bytes({0x86, 0x87});
}

void TestSimNetwork::telnetBehaviours()
{
    QFETCH(SimTelnetBehaviour, behaviour);
    QFETCH(SimFaults, faults);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, got);
    Served s(SimTransport::Rfc2217);
    QVERIFY(s.started);
    // Must come before the connect, since the modem state goes out as soon as a client is
    // accepted.
    s.sim.setTelnetBehaviour(behaviour);
    s.sim.setVersion(13);
    s.sim.setFaults(faults);
    Client c;
    QVERIFY(c.connect(s.sim.tcpPort()));
    if (!sent.isEmpty())
        QVERIFY(c.send(sent));
    // Reads from the connect on, so unasked bytes count too. The short read after it shows that
    // the server sent nothing beyond them.
    QCOMPARE(c.read(int(got.size())).toHex(' '), got.toHex(' '));
    QCOMPARE(c.read(1, kSilenceMs), QByteArray());
}

void TestSimNetwork::closeAfterCellsClosesTheConnection_data()
{
    QTest::addColumn<SimTransport>("transport");
    QTest::addColumn<QByteArray>("opening");
    QTest::newRow("raw TCP") << SimTransport::RawTcp << QByteArray();
    QTest::newRow("Telnet") << SimTransport::Rfc2217 << kOpening;
}

// The connection closes as a line cut would; the next one is served.
void TestSimNetwork::closeAfterCellsClosesTheConnection()
{
    QFETCH(SimTransport, transport);
    QFETCH(QByteArray, opening);
    Served s(transport);
    QVERIFY(s.started);
    SimFaults f;
    // Two cell exchanges are answered; the third request gets no byte and the connection ends.
    f.closeAfterCells = 2;
    s.sim.setFaults(f);
    Client first;
    QVERIFY(first.connect(s.sim.tcpPort()));
    if (!opening.isEmpty())
        QCOMPARE(first.exchange(opening, int(kOpeningReply.size())), kOpeningReply);
    QCOMPARE(first.exchange(kRead2040, 2), bytes({0x86, 0x87}));
    QCOMPARE(first.exchange(kRead2040, 2), bytes({0x86, 0x87}));
    // Only the sending has to succeed here. The empty read and the peer's close that follow are
    // the actual result.
    QVERIFY(first.send(kRead2040));
    QCOMPARE(first.read(2), QByteArray());
    QVERIFY(first.closedByPeer());
    // Only the connection ends; the simulator goes on listening.
    QVERIFY(s.sim.running());

    // Removes the cut before the next client, which is to be served normally.
    s.sim.setFaults(SimFaults());
    Client second;
    QVERIFY(second.connect(s.sim.tcpPort()));
    if (!opening.isEmpty())
        QCOMPARE(second.exchange(opening, int(kOpeningReply.size())), kOpeningReply);
    QCOMPARE(second.exchange(kVersion, 5), bytes({0x04}) + kEcho);
    // Both counters run across connections. The two reads answered on the first one are counted,
    // but neither the read that was cut off nor the version query.
    QCOMPARE(s.sim.connections(), 2);
    QCOMPARE(s.sim.cellExchanges(), 2);
}

// A second client waits until the first has gone, and its request sent
// meanwhile is then answered.
void TestSimNetwork::oneConnectionAtATime()
{
    Served s(SimTransport::RawTcp);
    QVERIFY(s.started);
    Client first;
    QVERIFY(first.connect(s.sim.tcpPort()));
    // A full answer proves that the first client is being served before the second one tries.
    QCOMPARE(first.exchange(kVersion, 5), bytes({0x04}) + kEcho);
    Client second;
    // Succeeds although nobody serves it yet: the system completes the connection in the listen
    // queue. The connection count therefore stays at 1 below.
    QVERIFY(second.connect(s.sim.tcpPort()));
    QCOMPARE(second.exchange(kVersion, 5, kSilenceMs), QByteArray());
    QCOMPARE(s.sim.connections(), 1);

    first.socket.disconnectFromHost();
    // Nothing is sent again. The request from before waited in the socket buffers and is answered
    // once the first client has left.
    QCOMPARE(second.read(5), bytes({0x04}) + kEcho);
    QCOMPARE(s.sim.connections(), 2);
    QCOMPARE(second.exchange(kRead2040, 2), bytes({0x86, 0x87}));
}

void TestSimNetwork::listensOnLoopbackOnly()
{
    Served s(SimTransport::RawTcp);
    QVERIFY(s.started);
    // 127.0.0.2 is this machine too, but not the address listened on.
    QList<QHostAddress> others{QHostAddress(QStringLiteral("127.0.0.2"))};
    // Adds this machine's outside IPv4 addresses. Without a network the list keeps just its first
    // entry, and the test still checks something.
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            others.append(a);
    }
    for (const QHostAddress &a : others) {
        // A new socket for each address, so no state or error carries over from the attempt
        // before.
        Client c;
        QVERIFY2(!c.connect(s.sim.tcpPort(), a), qPrintable(a.toString()));
        // Refused means that the machine answered and nothing listens there. A timeout would also
        // fail to connect but would not prove that.
        QCOMPARE(c.socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
    QCOMPARE(s.sim.connections(), 0);
    Client local;
    QVERIFY(local.connect(s.sim.tcpPort()));
}

QTEST_GUILESS_MAIN(TestSimNetwork)
#include "tst_sim_network.moc"
