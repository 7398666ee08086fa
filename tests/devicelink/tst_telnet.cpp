// Network port names and the Telnet layer of rfc2217:// ports, without any
// socket: what a name stands for, escaping, the decoder at every split of
// the stream, the option negotiation and the COM-PORT requests.
#include "ByteList.h"
#include "PortAddress.h"
#include "Telnet.h"

#include <QtTest>

using testsupport::bytes;

// The table columns of these types go through QVariant, so both have to be registered before the
// first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(PortAddress::Kind)
Q_DECLARE_METATYPE(telnet::Event)

namespace {
// These three helpers build the events the decoder is expected to give, so the tables can state
// them in one call. WILL, WONT, DO and DONT carry an option but no payload.
telnet::Event optionCommand(int verb, int option)
{
    return {telnet::Event::Negotiation, std::uint8_t(verb), std::uint8_t(option), {}};
}
// Commands without an option, such as NOP, leave the option at 0 and the payload empty.
telnet::Event command(int code)
{
    return {telnet::Event::Command, std::uint8_t(code), 0, {}};
}
// The payload is what stands between the option byte and the closing IAC SE, with doubled 0xFF
// already made single.
telnet::Event subnegotiation(int option, const QByteArray &payload)
{
    return {telnet::Event::Subnegotiation, telnet::SB, std::uint8_t(option), payload};
}

// Events are compared as text, one group of kind/command/option/payload per event, so a failing
// comparison shows which event and which part differ.
QString describe(const QList<telnet::Event> &events)
{
    QStringList parts;
    for (const telnet::Event &e : events)
        parts << QStringLiteral("%1/%2/%3/%4")
                     .arg(e.kind)
                     .arg(e.command)
                     .arg(e.option)
                     .arg(QString::fromLatin1(e.payload.toHex()));
    return parts.join(QLatin1Char(' '));
}

// A stream with every kind of thing a server sends, and what it holds.
const QByteArray kStream = bytes({
    0x91, 0xFF, 0xFF, 0x35,                                           // data with an escaped 0xFF
    0xFF, 0xFD, 0x2C,                                                 // DO COM-PORT
    0xFF, 0xFB, 0x00,                                                 // WILL BINARY
    0x7A,                                                             // data
    0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0,       // baud rate reply 9600
    0xFF, 0xF1,                                                       // NOP
    0xFF, 0xFA, 0x2C, 0x65, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0xF0, // escaped 0xFF in a value
    0xFF, 0xFF,                                                       // data 0xFF at the end
});
// Data is gathered apart from commands: both escaped pairs shrink to a single 0xFF, and 0x7A
// survives between two commands.
const QByteArray kStreamData = bytes({0x91, 0xFF, 0x35, 0x7A, 0xFF});
// Events come in stream order, but their place relative to the data bytes is not kept. The baud
// rate in the first reply is 0x00002580, or 9600.
const QList<telnet::Event> kStreamEvents = {
    optionCommand(telnet::DO, 44),
    optionCommand(telnet::WILL, 0),
    subnegotiation(44, bytes({0x65, 0x00, 0x00, 0x25, 0x80})),
    command(telnet::NOP),
    subnegotiation(44, bytes({0x65, 0x00, 0xFF, 0x01, 0x00})),
};
} // namespace

class TstTelnet : public QObject {
    Q_OBJECT
private slots:
    void portNames_data();
    void portNames();

    void escapeRoundTrip_data();
    void escapeRoundTrip();
    void everySplitOfTheStream();
    void byteByByte();
    void subnegotiationWithoutSe();
    void overlongSubnegotiationIsCut();

    void negotiation_data();
    void negotiation();

    void lineSettingsRequests();
    void requestValuesAreEscaped();
    void comPortReplies();
    void settingsReplies_data();
    void settingsReplies();
    void lineErrorNotices_data();
    void lineErrorNotices();
};

// A name that opens with one of the two known schemes has to parse completely or it is Malformed;
// other names are taken as serial devices. Serial and Malformed results both leave the host empty
// and the port 0.
void TstTelnet::portNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PortAddress::Kind>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    using K = PortAddress::Kind;
    QTest::newRow("device") << "/dev/ttyUSB0" << K::Serial << "" << 0;
    QTest::newRow("windows device") << "COM3" << K::Serial << "" << 0;
    // An unknown scheme is not an error. The whole text is passed over as a device name.
    QTest::newRow("other scheme stays a device name") << "tcp://10.0.0.5:4001" << K::Serial << "" << 0;
    // The scheme counts only with its "://", so this one stays a device name too.
    QTest::newRow("scheme without slashes") << "socket:10.0.0.5:4001" << K::Serial << "" << 0;
    QTest::newRow("raw tcp") << "socket://10.0.0.5:4001" << K::RawTcp << "10.0.0.5" << 4001;
    QTest::newRow("telnet") << "rfc2217://127.0.0.1:2217" << K::Rfc2217 << "127.0.0.1" << 2217;
    QTest::newRow("scheme case ignored") << "RFC2217://lab-server:7000" << K::Rfc2217 << "lab-server" << 7000;
    QTest::newRow("mixed case scheme") << "Socket://host:1" << K::RawTcp << "host" << 1;
    // The brackets separate the address's own colons from the one before the port, and are
    // stripped from the host.
    QTest::newRow("ipv6 in brackets") << "socket://[::1]:4001" << K::RawTcp << "::1" << 4001;
    QTest::newRow("ipv6 telnet") << "rfc2217://[fe80::1]:65535" << K::Rfc2217 << "fe80::1" << 65535;
    // There is no default port: once the scheme is known, leaving the port out is an error.
    QTest::newRow("no port") << "socket://host" << K::Malformed << "" << 0;
    QTest::newRow("empty port") << "socket://host:" << K::Malformed << "" << 0;
    // Ports run from 1 to 65535. The row with 65535 above and the one with 65536 below fix the
    // upper limit.
    QTest::newRow("port 0") << "socket://host:0" << K::Malformed << "" << 0;
    QTest::newRow("port too big") << "rfc2217://host:65536" << K::Malformed << "" << 0;
    QTest::newRow("port not a number") << "socket://host:telnet" << K::Malformed << "" << 0;
    QTest::newRow("no host") << "socket://:4001" << K::Malformed << "" << 0;
    QTest::newRow("nothing after the scheme") << "rfc2217://" << K::Malformed << "" << 0;
    // Without brackets it is unclear which colon starts the port, so the name is refused rather
    // than guessed at.
    QTest::newRow("ipv6 without brackets") << "socket://::1:4001" << K::Malformed << "" << 0;
    // Nothing may follow the port, not even a single slash, and the next rows refuse queries and
    // user names as well.
    QTest::newRow("path") << "socket://host:4001/ttyS0" << K::Malformed << "" << 0;
    QTest::newRow("trailing slash") << "socket://host:4001/" << K::Malformed << "" << 0;
    QTest::newRow("query") << "rfc2217://host:4001?logging=debug" << K::Malformed << "" << 0;
    QTest::newRow("user") << "socket://user@host:4001" << K::Malformed << "" << 0;
    QTest::newRow("space in host") << "socket://my host:4001" << K::Malformed << "" << 0;
}

void TstTelnet::portNames()
{
    QFETCH(QString, name);
    QFETCH(PortAddress::Kind, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    const PortAddress a = ParsePortName(name);
    QCOMPARE(a.kind, kind);
    QCOMPARE(a.host, host);
    // The cast gives both sides the type of the table column, as QCOMPARE wants equal types.
    QCOMPARE(int(a.port), port);
}

void TstTelnet::escapeRoundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("no 0xFF") << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x08}) << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x08});
    QTest::newRow("one 0xFF") << bytes({0x8F, 0xFF, 0x80}) << bytes({0x8F, 0xFF, 0xFF, 0x80});
    // A 0xFF at either edge has no neighbour on one side, where an escaping loop could easily miss
    // it.
    QTest::newRow("0xFF first and last") << bytes({0xFF, 0x00, 0xFF}) << bytes({0xFF, 0xFF, 0x00, 0xFF, 0xFF});
    QTest::newRow("run of 0xFF") << bytes({0xFF, 0xFF, 0xFF}) << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // These values mean something in Telnet only right after 0xFF. As plain data they pass
    // unchanged in both directions.
    QTest::newRow("command bytes as data") << bytes({0xF0, 0xFA, 0xFB, 0xFE}) << bytes({0xF0, 0xFA, 0xFB, 0xFE});
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstTelnet::escapeRoundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(telnet::escape(data), wire);
    // The same row is run backwards: the escaped bytes have to give the data again, produce no
    // event, and leave the decoder outside any command.
    telnet::Decoder decoder;
    const telnet::Decoder::Output out = decoder.feed(wire);
    QCOMPARE(out.data, data);
    QVERIFY(out.events.isEmpty());
    QVERIFY(!decoder.midCommand());
}

void TstTelnet::everySplitOfTheStream()
{
    // Both ends are included, so the 36-byte stream is cut in 37 ways, two of which feed an empty
    // part. A cut may fall between 0xFF and its partner, or inside a subnegotiation.
    for (int split = 0; split <= kStream.size(); ++split) {
        telnet::Decoder decoder;
        const telnet::Decoder::Output first = decoder.feed(kStream.left(split));
        const telnet::Decoder::Output second = decoder.feed(kStream.mid(split));
        // Which of the two calls delivers a byte or event depends on the cut, so just the joined
        // output is fixed.
        QCOMPARE(first.data + second.data, kStreamData);
        QCOMPARE(describe(first.events + second.events), describe(kStreamEvents));
        QVERIFY(!decoder.midCommand());
    }
}

void TstTelnet::byteByByte()
{
    telnet::Decoder decoder;
    QByteArray data;
    QList<telnet::Event> events;
    // With one byte per call, the decoder has to carry its state over every boundary in the same
    // run, where the test above cuts each stream just once.
    for (const char c : kStream) {
        const telnet::Decoder::Output out = decoder.feed(QByteArray(1, c));
        data += out.data;
        events += out.events;
    }
    QCOMPARE(data, kStreamData);
    QCOMPARE(describe(events), describe(kStreamEvents));

    // Half a command is held back until its end arrives.
    telnet::Decoder half;
    // The data byte is delivered at once, while the 0xFF after it waits, as it may open a command
    // or be half of an escaped 0xFF.
    QVERIFY(half.feed(bytes({0x41, 0xFF})).data == bytes({0x41}));
    QVERIFY(half.midCommand());
    const telnet::Decoder::Output rest = half.feed(bytes({0xFF}));
    // The second 0xFF settles it: the pair is one data byte and no command is left open.
    QCOMPARE(rest.data, bytes({0xFF}));
    QVERIFY(!half.midCommand());
}

void TstTelnet::subnegotiationWithoutSe()
{
    // A server that ends a subnegotiation with the next command instead of
    // SE loses neither.
    telnet::Decoder decoder;
    // Inside the subnegotiation, 0xFF 0xFB is neither an escaped 0xFF nor SE. It closes the
    // payload 0x6A, 0x60 and is then read as WILL 3, after which 0x55 is ordinary data.
    const telnet::Decoder::Output out = decoder.feed(bytes({0xFF, 0xFA, 0x2C, 0x6A, 0x60, 0xFF, 0xFB, 0x03, 0x55}));
    QCOMPARE(out.data, bytes({0x55}));
    QCOMPARE(describe(out.events), describe({subnegotiation(44, bytes({0x6A, 0x60})), optionCommand(telnet::WILL, 3)}));
}

void TstTelnet::overlongSubnegotiationIsCut()
{
    telnet::Decoder decoder;
    QByteArray stream = bytes({0xFF, 0xFA, 0x2C});
    // The payload is far longer than the decoder keeps. Past 512 bytes the rest is dropped but
    // still consumed up to SE, so memory stays bounded and 0x42 is the only byte that comes out as
    // data.
    stream += QByteArray(100000, char(0x41));
    stream += bytes({0xFF, 0xF0, 0x42});
    const telnet::Decoder::Output out = decoder.feed(stream);
    QCOMPARE(out.data, bytes({0x42}));
    QCOMPARE(out.events.size(), 1);
    QCOMPARE(out.events[0].payload.size(), 512);
}

void TstTelnet::negotiation_data()
{
    // `peer`: the server's WILL/WONT/DO/DONT as pairs of verb and option;
    // `replies`: all the client sends back to them, in order.
    QTest::addColumn<bool>("started");
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("weDoComPort");
    QTest::addColumn<bool>("binaryBothWays");
    QTest::addColumn<bool>("refused");

    // After start() the agreements 0xFD (DO) and 0xFB (WILL) answer our own requests. Replying to
    // them again could set both sides answering each other without end.
    QTest::newRow("server agrees to all: no reply to its answers")
        << true << bytes({0xFD, 44, 0xFD, 0, 0xFB, 0, 0xFB, 3}) << QByteArray() << true << true << false;
    QTest::newRow("repeated agreements are not answered either")
        << true << bytes({0xFD, 44, 0xFD, 44, 0xFB, 0, 0xFB, 0, 0xFD, 0, 0xFD, 0}) << QByteArray() << true << true
        << false;
    // 0xFE is DONT. It answers our offer of option 44, so nothing is sent back, but the refusal is
    // remembered.
    QTest::newRow("server refuses the COM-PORT option")
        << true << bytes({0xFE, 44}) << QByteArray() << false << false << true;
    // 0xFC is WONT. Binary then runs in one direction, which does not count as binary both ways,
    // and the denied half counts as refused.
    QTest::newRow("server will not send binary")
        << true << bytes({0xFD, 44, 0xFD, 0, 0xFC, 0}) << QByteArray() << true << false << true;
    // Option 1 is in neither list, so WILL gets DONT, and the two repeats get silence. The refused
    // flag stays false, as it tells of our requests being denied, not of our denying the server's.
    QTest::newRow("unknown option offered: refused once")
        << true << bytes({0xFB, 1, 0xFB, 1, 0xFB, 1}) << bytes({0xFF, 0xFE, 1}) << false << false << false;
    QTest::newRow("unknown option asked for: refused once")
        << true << bytes({0xFD, 24, 0xFD, 24}) << bytes({0xFF, 0xFC, 24}) << false << false << false;
    // Option 3 is on the list of what the server may do, not on the list of what we do, so DO 3
    // gets WONT 3.
    QTest::newRow("suppress-go-ahead asked of us: refused")
        << true << bytes({0xFD, 3}) << bytes({0xFF, 0xFC, 3}) << false << false << false;
    // The first WILL answers our request. The WONT after it changes a running option and is
    // confirmed with DONT; the second WONT changes nothing and gets no reply.
    QTest::newRow("server stops an option it had: acknowledged once")
        << true << bytes({0xFB, 3, 0xFC, 3, 0xFC, 3}) << bytes({0xFF, 0xFE, 3}) << false << false << false;
    // Ending binary after it was agreed is a change, not a refusal: it is confirmed with WONT, and
    // refused() stays false.
    QTest::newRow("server asks us to stop binary: acknowledged once")
        << true << bytes({0xFD, 0, 0xFE, 0, 0xFE, 0}) << bytes({0xFF, 0xFC, 0}) << false << false << false;
    // Nothing has been requested here, so the server's WILL and DO are offers and each needs one
    // reply, DO and WILL. COM-PORT stays off because the server never mentions it.
    QTest::newRow("server first: binary offered and asked, agreed once each")
        << false << bytes({0xFB, 0, 0xFD, 0, 0xFB, 0, 0xFD, 0}) << bytes({0xFF, 0xFD, 0, 0xFF, 0xFB, 0}) << false
        << true << false;
    // DONT first settles our offer as refused. The later DO is then a new request and is answered
    // with WILL, whereas WILL 0 still answers the DO sent by start() and needs no reply. The
    // earlier refusal is cleared.
    QTest::newRow("refusal then agreement is taken")
        << true << bytes({0xFE, 0, 0xFD, 0, 0xFB, 0}) << bytes({0xFF, 0xFB, 0}) << false << true << false;
}

void TstTelnet::negotiation()
{
    QFETCH(bool, started);
    QFETCH(QByteArray, peer);
    QFETCH(QByteArray, replies);
    QFETCH(bool, weDoComPort);
    QFETCH(bool, binaryBothWays);
    QFETCH(bool, refused);

    // The first list holds the options we are ready to perform, the second those we want the
    // server to perform. start() offers the first with WILL and asks for the second with DO, in
    // list order.
    telnet::Negotiator n({telnet::OptComPort, telnet::OptBinary}, {telnet::OptBinary, telnet::OptSuppressGoAhead});
    if (started)
        QCOMPARE(n.start(), bytes({0xFF, 0xFB, 44, 0xFF, 0xFB, 0, 0xFF, 0xFD, 0, 0xFF, 0xFD, 3}));
    QByteArray sent;
    // Verb and option are taken two at a time, and i + 1 in the condition keeps an odd last byte
    // from being read past its end.
    for (int i = 0; i + 1 < peer.size(); i += 2)
        sent += n.take(std::uint8_t(peer[i]), std::uint8_t(peer[i + 1]));
    QCOMPARE(sent.toHex(' '), replies.toHex(' '));
    QCOMPARE(n.weDo(telnet::OptComPort), weDoComPort);
    QCOMPARE(n.weDo(telnet::OptBinary) && n.theyDo(telnet::OptBinary), binaryBothWays);
    QCOMPARE(n.refused(telnet::OptComPort) || n.refused(telnet::OptBinary), refused);
}

void TstTelnet::lineSettingsRequests()
{
    // Each setting is a subnegotiation of its own, framed by 0xFF 0xFA 0x2C and 0xFF 0xF0, with
    // the codes 1 to 5 in rising order. The baud rate is a four-byte number, high byte first; the
    // other values take one byte.
    QCOMPARE(
        telnet::lineSettingsRequests(9600, 8, telnet::ParityOdd, telnet::StopBitsOne, telnet::ControlNoFlow).toHex(' '),
        bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, // baud 9600
               0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,                   // 8 data bits
               0xFF, 0xFA, 0x2C, 0x03, 0x02, 0xFF, 0xF0,                   // odd parity
               0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,                   // 1 stop bit
               0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0})                  // no flow control
            .toHex(' '));
}

void TstTelnet::requestValuesAreEscaped()
{
    // The 0xFF inside the value has to be doubled. Sent single, 0xFF 0x10 would be read as a
    // command and cut the value short.
    QCOMPARE(telnet::comPortRequest(telnet::CpSetBaudRate, bytes({0x00, 0x00, 0xFF, 0x10})).toHex(' '),
             bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0xFF, 0xF0}).toHex(' '));
    // and the decoder takes it back as it was
    telnet::Decoder decoder;
    const telnet::Decoder::Output out =
        decoder.feed(telnet::comPortRequest(telnet::CpSetBaudRate, bytes({0x00, 0x00, 0xFF, 0x10})));
    QCOMPARE(describe(out.events), describe({subnegotiation(44, bytes({0x01, 0x00, 0x00, 0xFF, 0x10}))}));
}

void TstTelnet::comPortReplies()
{
    // A server's reply carries the client's command code plus 100: 0x67 is 103, so it answers
    // command 3, and the value byte follows.
    const auto reply = telnet::comPortReply(subnegotiation(44, bytes({0x67, 0x02})));
    QVERIFY(reply);
    QCOMPARE(int(reply->command), 3);
    QCOMPARE(reply->value, bytes({0x02}));
    // A client command echoed back, another option, an empty one: no reply.
    QVERIFY(!telnet::comPortReply(subnegotiation(44, bytes({0x03, 0x02}))));
    // Code and value are right here, but option 24 is not COM-PORT, so the option has to be
    // checked before the payload.
    QVERIFY(!telnet::comPortReply(subnegotiation(24, bytes({0x67, 0x02}))));
    QVERIFY(!telnet::comPortReply(subnegotiation(44, QByteArray())));
    // This one names option 44 but is a negotiation, not a subnegotiation, and so has no payload
    // to read.
    QVERIFY(!telnet::comPortReply(optionCommand(telnet::WILL, 44)));
}

void TstTelnet::settingsReplies_data()
{
    // `server`: what a server sends under COM-PORT, as the stream carries it.
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("mismatch");
    // The payload goes into the frame as it is. A 0xFF in it has to be written doubled by the
    // caller, as the 0x6F row below does.
    auto sub = [](const QByteArray &payload) { return bytes({0xFF, 0xFA, 0x2C}) + payload + bytes({0xFF, 0xF0}); };
    // The replies 0x65 to 0x69 are the commands 1 to 5 plus 100, with the values the test asks
    // for: 9600 baud, 8 data bits, odd parity, 1 stop bit, no flow control.
    const QByteArray agreed = sub(bytes({0x65, 0x00, 0x00, 0x25, 0x80})) + sub(bytes({0x66, 0x08}))
                              + sub(bytes({0x67, 0x02})) + sub(bytes({0x68, 0x01})) + sub(bytes({0x69, 0x01}));

    QTest::newRow("all five as asked") << agreed << true << false;
    QTest::newRow("modem state at connect, as ser2net sends it") << sub(bytes({0x6B, 0x00})) + agreed << true << false;
    // Codes other than the five settings may come at any point between the replies and neither
    // count as answers nor raise a mismatch. The length 13 covers the code byte 0x64 and the
    // twelve characters after it.
    QTest::newRow("notifications, signature and mask replies between the replies")
        << sub(bytes({0x65, 0x00, 0x00, 0x25, 0x80})) + sub(bytes({0x6A, 0x60})) + sub(bytes({0x66, 0x08}))
               + sub(bytes({0x6C})) + sub(bytes({0x67, 0x02})) + sub(bytes({0x6D}))
               + sub(QByteArray("\x64ser2net v4.3", 13)) + sub(bytes({0x68, 0x01})) + sub(bytes({0x6E, 0x1E}))
               + sub(bytes({0x6F, 0xFF, 0xFF})) + sub(bytes({0x70, 0x03})) + sub(bytes({0x69, 0x01}))
        << true << false;
    // The last frame is 7 bytes long, so cutting them off removes the flow control reply and
    // leaves four of five settings answered.
    QTest::newRow("one setting without a reply") << agreed.left(agreed.size() - 7) << false << false;
    // The first reply to a setting stands: parity 2 came within the agreed replies, so the later 3
    // changes nothing.
    QTest::newRow("a second, other reply to a setting is not taken")
        << agreed + sub(bytes({0x67, 0x03})) << true << false;
    // Here the wrong value comes first and stands, though the right one follows. All five settings
    // are answered, but one does not match.
    QTest::newRow("parity answered even") << sub(bytes({0x67, 0x03})) + agreed << true << true;
    QTest::newRow("19200 baud") << sub(bytes({0x65, 0x00, 0x00, 0x4B, 0x00})) + agreed << true << true;
    // The number 0x002580 is still 9600, but in three bytes instead of four, so it counts as an
    // answer that does not match.
    QTest::newRow("a baud rate reply one byte short") << sub(bytes({0x65, 0x00, 0x25, 0x80})) + agreed << true << true;
    // Without the 100 added, these are the client's own codes, and taking them for replies would
    // make a server that merely echoes look as if it had agreed.
    QTest::newRow("client codes echoed back are no replies")
        << sub(bytes({0x01, 0x00, 0x00, 0x25, 0x80})) + sub(bytes({0x02, 0x08})) + sub(bytes({0x03, 0x02}))
               + sub(bytes({0x04, 0x01})) + sub(bytes({0x05, 0x01}))
        << false << false;
    // 0x2C occurs in these frames just as the option byte, so the replacement moves all five
    // replies to option 24 and leaves their payloads alone. The copy is needed because replace()
    // changes the array it is called on.
    QTest::newRow("replies under another option are none")
        << QByteArray(agreed).replace(char(0x2C), char(0x18)) << false << false;
}

void TstTelnet::settingsReplies()
{
    QFETCH(QByteArray, server);
    QFETCH(bool, answered);
    QFETCH(bool, mismatch);
    telnet::LineSettings settings(9600, 8, telnet::ParityOdd, telnet::StopBitsOne, telnet::ControlNoFlow);
    QCOMPARE(settings.requests(),
             telnet::lineSettingsRequests(9600, 8, telnet::ParityOdd, telnet::StopBitsOne, telnet::ControlNoFlow));
    telnet::Decoder decoder;
    // The raw stream goes through the decoder first, so settings are tested on events as a
    // connection would yield them.
    for (const telnet::Event &e : decoder.feed(server).events)
        settings.take(e);
    QCOMPARE(settings.answered(), answered);
    QCOMPARE(settings.mismatch(), mismatch);
}

void TstTelnet::lineErrorNotices_data()
{
    QTest::addColumn<telnet::Event>("event");
    QTest::addColumn<bool>("error");
    QTest::newRow("overrun") << subnegotiation(44, bytes({0x6A, 0x02})) << true;
    QTest::newRow("parity error") << subnegotiation(44, bytes({0x6A, 0x04})) << true;
    QTest::newRow("framing error") << subnegotiation(44, bytes({0x6A, 0x08})) << true;
    QTest::newRow("break") << subnegotiation(44, bytes({0x6A, 0x10})) << true;
    // The state byte is a set of bits, of which 0x1E (0x02, 0x04, 0x08 and 0x10) means an error.
    // 0x65 & 0x1E is 0x04, so the parity error is found among the harmless bits.
    QTest::newRow("parity error among other states") << subnegotiation(44, bytes({0x6A, 0x65})) << true;
    // 0x61 & 0x1E is 0, so there is no error, although the byte itself is not zero.
    QTest::newRow("data ready, transmitter empty") << subnegotiation(44, bytes({0x6A, 0x61})) << false;
    QTest::newRow("time-out error") << subnegotiation(44, bytes({0x6A, 0x80})) << false;
    QTest::newRow("no state byte") << subnegotiation(44, bytes({0x6A})) << false;
    // The bits mean line errors only under code 0x6A, so the same 0x1E is ignored under the modem
    // state code and in the mask reply below.
    QTest::newRow("modem state with the same bits") << subnegotiation(44, bytes({0x6B, 0x1E})) << false;
    QTest::newRow("the mask reply") << subnegotiation(44, bytes({0x6E, 0x1E})) << false;
    QTest::newRow("the client's own code") << subnegotiation(44, bytes({0x06, 0x04})) << false;
    QTest::newRow("another option") << subnegotiation(24, bytes({0x6A, 0x04})) << false;
}

void TstTelnet::lineErrorNotices()
{
    QFETCH(telnet::Event, event);
    QFETCH(bool, error);
    QCOMPARE(telnet::reportsLineError(event), error);
    // The mask asks for exactly the errors that count.
    QCOMPARE(telnet::lineErrorMaskRequest().toHex(' '), bytes({0xFF, 0xFA, 0x2C, 0x0A, 0x1E, 0xFF, 0xF0}).toHex(' '));
}

QTEST_APPLESS_MAIN(TstTelnet)
#include "tst_telnet.moc"
