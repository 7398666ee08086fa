// The simulator's Telnet end, fed as a connection may deliver it: whole, cut
// in two at every byte, and one byte at a time.
#include "ByteList.h"
#include "SimTelnet.h"

#include <QtTest>

using testsupport::bytes;

namespace {

// What a whole stream produced, with the pieces joined, so that results from different cuts can be
// compared directly.
struct Fed {
    QByteArray data;
    QByteArray reply;
    SimLineRequest request;
    QStringList log;
};

// Feeds `stream` in the given pieces, as the server's read loop does: a purge
// drops the line bytes received before it.
Fed feed(const QByteArray &stream, const QVector<int> &cuts)
{
    // A new decoder for each call, so options agreed in one run cannot change the replies of the
    // next.
    SimTelnet t;
    Fed out;
    int from = 0;
    // The cuts are ascending offsets, and the end of the stream closes the last piece. Five bytes
    // with a cut at 2 are fed as bytes 0 to 1 and 2 to 4; no cuts means one piece.
    QVector<int> ends = cuts;
    ends.append(int(stream.size()));
    for (int end : ends) {
        const SimTelnet::Input in = t.receive(stream.constData() + from, end - from);
        // The clearing must come before the append, because in.data then holds just the bytes that
        // followed the purge in this same piece.
        if (in.purge)
            out.data.clear();
        out.data += in.data;
        out.reply += in.reply;
        from = end;
    }
    out.request = t.request();
    out.log = t.takeLog();
    return out;
}

// The three bytes are IAC, WILL and option 44, the Telnet COM-PORT option. Rows that expect a
// COM-PORT command to take effect send this first.
const QByteArray kWillComPort = bytes({0xFF, 0xFB, 0x2C});
const QByteArray kDoComPort = bytes({0xFF, 0xFD, 0x2C});

} // namespace

class TestSimTelnet : public QObject {
    Q_OBJECT

private slots:
    void decodesAtEverySplit_data();
    void decodesAtEverySplit();
    void lineRequestRecordsWhatWasAsked();
    void encode_data();
    void encode();
    void lineStateNoticeFollowsTheMask_data();
    void lineStateNoticeFollowsTheMask();
};

void TestSimTelnet::decodesAtEverySplit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("plain request") << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x08}) << bytes({0x90, 0xA0, 0xA0, 0xA0, 0x08})
                                   << QByteArray();
    QTest::newRow("doubled 0xFF is one data byte")
        << bytes({0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF}) << bytes({0x01, 0xFF, 0x02, 0xFF}) << QByteArray();
    // The second WILL changes nothing and gets no reply. Answering repeated offers could keep two
    // Telnet ends replying to each other without end.
    QTest::newRow("WILL COM-PORT answered DO once") << kWillComPort + kWillComPort << QByteArray() << kDoComPort;
    QTest::newRow("binary both ways and suppress-go-ahead accepted")
        << bytes({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03}) << QByteArray()
        << bytes({0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03});
    // The last request is DO COM-PORT. The option is accepted when the client offers it with WILL,
    // but the simulator refuses to take the client's role itself.
    QTest::newRow("other options refused both ways")
        << bytes({0xFF, 0xFB, 0x18, 0xFF, 0xFD, 0x01, 0xFF, 0xFD, 0x2C}) << QByteArray()
        << bytes({0xFF, 0xFE, 0x18, 0xFF, 0xFC, 0x01, 0xFF, 0xFC, 0x2C});
    QTest::newRow("WONT and DONT of options never on are not answered")
        << bytes({0xFF, 0xFC, 0x00, 0xFF, 0xFE, 0x00}) << QByteArray() << QByteArray();
    QTest::newRow("binary withdrawn is acknowledged")
        << bytes({0xFF, 0xFB, 0x00, 0xFF, 0xFC, 0x00}) << QByteArray() << bytes({0xFF, 0xFD, 0x00, 0xFF, 0xFE, 0x00});
    QTest::newRow("NOP, GA and AYT inside data are dropped")
        << bytes({0x41, 0xFF, 0xF1, 0x42, 0xFF, 0xF9, 0x43, 0xFF, 0xF6, 0x44}) << bytes({0x41, 0x42, 0x43, 0x44})
        << QByteArray();
    // 0x2580 is 9600. An answer carries the command code plus 100, so 0x01 comes back as 0x65,
    // followed by the value in force.
    QTest::newRow("SET-BAUDRATE 9600") << kWillComPort
                                              + bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0})
                                       << QByteArray()
                                       << kDoComPort
                                              + bytes({0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0});
    // The value on the wire is 0x0001FF00 = 130816 once the doubled 0xFF is undone. The answer is
    // still 9600, the rate that the line keeps.
    QTest::newRow("SET-BAUDRATE with a doubled 0xFF in its value, between data")
        << bytes({0x90}) + kWillComPort
               + bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xF0, 0xA0})
        << bytes({0x90, 0xA0}) << kDoComPort + bytes({0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0});
    QTest::newRow("SET-PARITY even answered odd, SET-DATASIZE query answered 8")
        << kWillComPort + bytes({0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x02, 0x00, 0xFF, 0xF0})
        << QByteArray()
        << kDoComPort + bytes({0xFF, 0xFA, 0x2C, 0x67, 0x02, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x66, 0x08, 0xFF, 0xF0});
    QTest::newRow("SET-CONTROL: flow asked XON/XOFF answered none, DTR and RTS off as asked")
        << kWillComPort + bytes({0xFF, 0xFA, 0x2C, 0x05, 0x02, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x05,
                                 0x09, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x05, 0x0C, 0xFF, 0xF0})
        << QByteArray() << kDoComPort + bytes({0xFF, 0xFA, 0x2C, 0x69, 0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69,
                                               0x09, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69, 0x0C, 0xFF, 0xF0});
    QTest::newRow("PURGE-DATA toward the line drops the data before it")
        << kWillComPort + bytes({0x90, 0xA0, 0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0, 0x91}) << bytes({0x91})
        << kDoComPort + bytes({0xFF, 0xFA, 0x2C, 0x70, 0x03, 0xFF, 0xF0});
    QTest::newRow("PURGE-DATA toward the client keeps the data")
        << kWillComPort + bytes({0x90, 0xFF, 0xFA, 0x2C, 0x0C, 0x01, 0xFF, 0xF0, 0x91}) << bytes({0x90, 0x91})
        << kDoComPort + bytes({0xFF, 0xFA, 0x2C, 0x70, 0x01, 0xFF, 0xF0});
    QTest::newRow("COM-PORT command before the option is agreed is ignored")
        << bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0x90}) << bytes({0x90}) << QByteArray();
    QTest::newRow("subnegotiation of another option is ignored")
        << bytes({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0, 0x90}) << bytes({0x90}) << QByteArray();
    // The parity command is cut off before its IAC SE, so it gets no answer. The WILL that broke
    // in is refused, and 0x90 is line data again.
    QTest::newRow("a command inside a subnegotiation ends it and counts")
        << kWillComPort + bytes({0xFF, 0xFA, 0x2C, 0x03, 0xFF, 0xFB, 0x18, 0x90}) << bytes({0x90})
        << kDoComPort + bytes({0xFF, 0xFE, 0x18});
    QTest::newRow("CR NUL without binary is CR; CR LF stays")
        << bytes({0x0D, 0x00, 0x41, 0x0D, 0x0A, 0x0D, 0xFF, 0xFF}) << bytes({0x0D, 0x41, 0x0D, 0x0A, 0x0D, 0xFF})
        << QByteArray();
    QTest::newRow("CR NUL with binary from the client is two bytes")
        << bytes({0xFF, 0xFB, 0x00, 0x0D, 0x00}) << bytes({0x0D, 0x00}) << bytes({0xFF, 0xFD, 0x00});
}

void TestSimTelnet::decodesAtEverySplit()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);

    // The uncut stream is checked first and in hex, so a plain decoding error shows its bytes
    // before the many cuts are tried.
    const Fed whole = feed(stream, {});
    QCOMPARE(whole.data.toHex(' '), data.toHex(' '));
    QCOMPARE(whole.reply.toHex(' '), reply.toHex(' '));
    // Cuts run from 1 to size - 1, so both pieces hold at least one byte. Some fall between an IAC
    // and its command or inside a doubled 0xFF, which the decoder must remember from one receive()
    // to the next.
    for (int cut = 1; cut < stream.size(); ++cut) {
        const Fed two = feed(stream, {cut});
        QVERIFY2(two.data == data && two.reply == reply, qPrintable(QStringLiteral("cut after byte %1").arg(cut)));
    }
    // A cut after every byte but the last makes pieces of one byte each, where the decoder can
    // look ahead at nothing.
    QVector<int> every;
    for (int cut = 1; cut < stream.size(); ++cut)
        every.append(cut);
    const Fed single = feed(stream, every);
    QCOMPARE(single.data.toHex(' '), data.toHex(' '));
    QCOMPARE(single.reply.toHex(' '), reply.toHex(' '));
}

void TestSimTelnet::lineRequestRecordsWhatWasAsked()
{
    // 19200 baud, 7 data bits, even parity, 2 stop bits, hardware flow, then
    // only queries: the queries must not overwrite what was asked.
    const QByteArray stream =
        kWillComPort + bytes({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00})
        + bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x02, 0x07, 0xFF, 0xF0}) + bytes({0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x04, 0x02, 0xFF, 0xF0}) + bytes({0xFF, 0xFA, 0x2C, 0x05, 0x03, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xF0})
        + bytes({0xFF, 0xFA, 0x2C, 0x03, 0x00, 0xFF, 0xF0});
    const Fed f = feed(stream, {});
    // 0x4B00 is 19200. The later baud query carries the value 0, and so does the parity query, so
    // a decoder that stored queries would show 0 here or in the parity.
    QCOMPARE(f.request.baud, quint32(19200));
    QCOMPARE(f.request.dataSize, 7);
    QCOMPARE(f.request.parity, 3);
    QCOMPARE(f.request.stopSize, 2);
    QCOMPARE(f.request.control, 3);
    // The two directions are agreed separately: binaryIn comes from the client's WILL and
    // binaryOut from its DO.
    QVERIFY(f.request.binaryIn);
    QVERIFY(f.request.binaryOut);
    // Every setting the line cannot take is noted.
    const QString log = f.log.join(QLatin1Char('\n'));
    // Searching for fragments leaves the rest of the wording free, but these texts are fixed by
    // the test and must change together with the log.
    for (const char *said : {"19200 baud", "data size 7", "parity 3 (even)", "stop bits 2", "flow control 3"})
        QVERIFY2(log.contains(QLatin1String(said)), qPrintable(log));
}

void TestSimTelnet::encode_data()
{
    QTest::addColumn<QByteArray>("negotiation");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire");
    // A DO from the client lets the simulator send binary, which is the direction that encode()
    // serves.
    const QByteArray doBinary = bytes({0xFF, 0xFD, 0x00});
    QTest::newRow("0xFF doubled") << doBinary << bytes({0xFF, 0x90, 0xFF, 0xFF})
                                  << bytes({0xFF, 0xFF, 0x90, 0xFF, 0xFF, 0xFF, 0xFF});
    QTest::newRow("binary: CR as it is") << doBinary << bytes({0x0D, 0x0A}) << bytes({0x0D, 0x0A});
    // Without binary a CR gets a NUL behind it so that it cannot be taken for the start of CR LF.
    // 0xFF is doubled in both modes, as it would otherwise begin a command.
    QTest::newRow("no binary: CR NUL") << QByteArray() << bytes({0x0D, 0x0A, 0xFF})
                                       << bytes({0x0D, 0x00, 0x0A, 0xFF, 0xFF});
}

void TestSimTelnet::encode()
{
    QFETCH(QByteArray, negotiation);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);
    SimTelnet t;
    // Called for the option state it leaves in the decoder; the reply is not looked at here.
    t.receive(negotiation.constData(), int(negotiation.size()));
    QCOMPARE(t.encode(line.constData(), int(line.size())).toHex(' '), wire.toHex(' '));
}

void TestSimTelnet::lineStateNoticeFollowsTheMask_data()
{
    QTest::addColumn<QByteArray>("negotiation");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("notice");
    // Builds the agreement on COM-PORT and the command 0x0A that sets the line-state mask to m. An
    // m of 0xFF would need doubling, which is not done here.
    auto mask = [](int m) { return kWillComPort + bytes({0xFF, 0xFA, 0x2C, 0x0A, m, 0xFF, 0xF0}); };
    QTest::newRow("no mask asked: nothing told") << kWillComPort << 0x04 << QByteArray();
    QTest::newRow("parity error, errors asked")
        << mask(0x1E) << 0x04 << bytes({0xFF, 0xFA, 0x2C, 0x6A, 0x04, 0xFF, 0xF0});
    // The notice carries state & mask: 0x0C & 0x04 = 0x04. With mask 0x02 and state 0x04 nothing
    // is left, and then no notice goes out at all.
    QTest::newRow("only the asked part told")
        << mask(0x04) << 0x0C << bytes({0xFF, 0xFA, 0x2C, 0x6A, 0x04, 0xFF, 0xF0});
    QTest::newRow("parity error, only overrun asked") << mask(0x02) << 0x04 << QByteArray();
    QTest::newRow("mask before COM-PORT is agreed is ignored")
        << bytes({0xFF, 0xFA, 0x2C, 0x0A, 0x1E, 0xFF, 0xF0}) << 0x04 << QByteArray();
}

void TestSimTelnet::lineStateNoticeFollowsTheMask()
{
    QFETCH(QByteArray, negotiation);
    QFETCH(int, state);
    QFETCH(QByteArray, notice);
    SimTelnet t;
    t.receive(negotiation.constData(), int(negotiation.size()));
    // An empty result stands for no notice, so the rows that expect silence compare with an empty
    // array.
    QCOMPARE(t.lineStateNotice(std::uint8_t(state)).toHex(' '), notice.toHex(' '));
}

QTEST_GUILESS_MAIN(TestSimTelnet)
#include "tst_sim_telnet.moc"
