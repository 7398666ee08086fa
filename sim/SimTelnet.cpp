/*
 * Telnet bytes from the client are parsed into plain line data, negotiation replies and a purge
 * flag, and outgoing line bytes are escaped for the way back. Parser state, agreed options and the
 * client's requested settings live in the object, so one object belongs to one connection and its
 * input must be fed in order. A finished subnegotiation passes from the byte parser to the
 * COM-PORT handler, whose answers join the same reply buffer. The line settings never change:
 * requests are recorded and logged, while the answers report the fixed values. Options agreed on
 * the receiving side decide how later bytes are decoded, encoded and reported.
 */
#include "SimTelnet.h"

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kComPortReply = 100; // a server's answer is the command plus this
constexpr std::uint8_t kNotifyLineState = 106;
constexpr std::uint8_t kNotifyModemState = 107;
// A subnegotiation longer than any COM-PORT command is cut here, so that a
// client that never ends one cannot make the buffer grow without bound.
constexpr int kMaxSub = 256;

// The line's settings, in the option's codes.
constexpr quint32 kBaud = 9600;
constexpr int kDataSize = 8;
constexpr int kParityOdd = 2;
constexpr int kStopOne = 1;
constexpr int kNoFlow = 1;
// Answers both the query for inbound flow control (13) and every control code from 14 up.
constexpr int kInboundNoFlow = 14;

const char *parityName(int code)
{
    switch (code) {
    case 1:
        return "none";
    case 2:
        return "odd";
    case 3:
        return "even";
    case 4:
        return "mark";
    case 5:
        return "space";
    default:
        return "unknown";
    }
}

const char *stopName(int code)
{
    switch (code) {
    case 1:
        return "1";
    case 2:
        return "2";
    case 3:
        return "1.5";
    default:
        return "unknown";
    }
}

} // namespace

SimTelnet::Input SimTelnet::receive(const char *bytes, int count)
{
    Input in;
    for (int i = 0; i < count; ++i) {
        const auto b = std::uint8_t(bytes[i]);
        switch (m_state) {
        case State::Cr:
            // The CR itself was already stored in the Data state, so only a following NUL is
            // swallowed: 0D 00 41 becomes 0D 41. Any other byte falls through and is treated as
            // ordinary input, which matters when it is an IAC.
            m_state = State::Data;
            if (b == 0) {
                // Without binary the client's CR comes as CR NUL.
                if (!m_crNoted)
                    note(QStringLiteral("CR NUL from a client without BINARY taken as CR"));
                m_crNoted = true;
                break;
            }
            [[fallthrough]];
        case State::Data:
            if (b == Iac) {
                m_state = State::Iac;
            } else {
                in.data.append(char(b));
                // The option is checked as each CR arrives. With binary in force a NUL after CR is
                // real data and must be kept.
                if (b == kCr && !m_remote[OptBinary])
                    m_state = State::Cr;
            }
            break;
        case State::Iac:
            if (b == Iac) {
                in.data.append(char(b));
                m_state = State::Data;
            } else if (b >= Will && b <= Dont) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == Sb) {
                // Clears what the last subnegotiation left behind; neither a finished one nor one
                // cut short empties the buffer itself.
                m_sub.clear();
                m_state = State::Sub;
            } else {
                // NOP, GA, AYT and the other two-byte commands mean nothing on this line.
                m_state = State::Data;
            }
            break;
        case State::Option:
            option(m_verb, b, in.reply);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == Iac)
                m_state = State::SubIac;
            else if (m_sub.size() < kMaxSub)
                m_sub.append(char(b));
            break;
        case State::SubIac:
            if (b == Iac) {
                if (m_sub.size() < kMaxSub)
                    m_sub.append(char(b));
                m_state = State::Sub;
            } else if (b == Se) {
                bool purge = false;
                subnegotiation(in.reply, purge);
                if (purge) {
                    // Drops only the line bytes gathered earlier in this call; the flag tells the
                    // caller about those from earlier calls. Bytes after the purge command are
                    // still appended, and the replies are kept.
                    in.data.clear();
                    in.purge = true;
                }
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the
                // command itself still counts.
                note(QStringLiteral("subnegotiation cut by a command, dropped"));
                m_state = State::Iac;
                // Steps back so the loop reads this byte again in the Iac state: after IAC SB 44
                // IAC, a WILL starts an option as usual. The index is signed, so this also works
                // when the byte is the first of a read.
                --i;
            }
            break;
        }
    }
    return in;
}

// Changes no state, so a buffer may be encoded in pieces. For example 0D FF becomes 0D 00 FF FF
// without binary, and 0D FF FF with it.
QByteArray SimTelnet::encode(const char *bytes, int count) const
{
    QByteArray out;
    out.reserve(count + 4);
    for (int i = 0; i < count; ++i) {
        const auto b = std::uint8_t(bytes[i]);
        out.append(char(b));
        if (b == Iac)
            out.append(char(Iac));
        else if (b == kCr && (!m_local[OptBinary] || m_behaviour.nulAfterCr))
            out.append('\0');
    }
    return out;
}

namespace {
// Builds a whole COM-PORT message: code 107 with value 0 gives FF FA 2C 6B 00 FF F0. A value of
// 255 is doubled, or the client would read it as the start of a command; the code is not, so it
// must not be 255.
QByteArray notice(std::uint8_t code, std::uint8_t value)
{
    QByteArray out;
    out.append(char(SimTelnet::Iac));
    out.append(char(SimTelnet::Sb));
    out.append(char(SimTelnet::OptComPort));
    out.append(char(code));
    out.append(char(value));
    if (value == SimTelnet::Iac)
        out.append(char(value));
    out.append(char(SimTelnet::Iac));
    out.append(char(SimTelnet::Se));
    return out;
}
} // namespace

QByteArray SimTelnet::greeting() const
{
    // No modem lines here: every state bit clear.
    return m_behaviour.modemStateAtConnect ? notice(kNotifyModemState, 0) : QByteArray();
}

QByteArray SimTelnet::lineStateNotice(std::uint8_t state) const
{
    // The mask starts at 0, so nothing is told until the client sets one. State 0x04 passes a mask
    // of 0x06 as 0x04, and a mask of 0x02 leaves nothing.
    const auto told = std::uint8_t(state & m_request.lineStateMask);
    if (!m_remote[OptComPort] || told == 0)
        return {};
    return notice(kNotifyLineState, told);
}

QStringList SimTelnet::takeLog()
{
    QStringList log;
    log.swap(m_log);
    return log;
}

void SimTelnet::option(std::uint8_t verb, std::uint8_t opt, QByteArray &reply)
{
    // Agreement changes state once and is answered once; a request for a
    // state already in force is not answered, so no side can start a loop.
    const bool binaryOk = opt == OptBinary && !m_behaviour.declineBinary;
    const bool remoteOk = binaryOk || opt == OptSuppressGoAhead || (opt == OptComPort && !m_behaviour.declineComPort);
    // COM-PORT is accepted only as something the client performs, so DO COM-PORT is answered with
    // WONT even when WILL COM-PORT is agreed.
    const bool localOk = binaryOk || opt == OptSuppressGoAhead;
    auto send = [&](std::uint8_t v) {
        reply.append(char(Iac));
        reply.append(char(v));
        reply.append(char(opt));
    };
    switch (verb) {
    case Will:
        if (!remoteOk) {
            send(Dont);
            note(QStringLiteral("refused option %1 offered by the client").arg(opt));
        } else if (!m_remote[opt]) {
            m_remote[opt] = true;
            send(Do);
        }
        break;
    case Wont:
        if (m_remote[opt]) {
            m_remote[opt] = false;
            send(Dont);
        }
        break;
    case Do:
        if (!localOk) {
            send(Wont);
            note(QStringLiteral("refused option %1 asked by the client").arg(opt));
        } else if (!m_local[opt]) {
            m_local[opt] = true;
            send(Will);
        }
        break;
    case Dont:
        if (m_local[opt]) {
            m_local[opt] = false;
            send(Wont);
        }
        break;
    default:
        break;
    }
    // Copied after every verb, so a later WONT or DONT also clears what the request reports.
    m_request.binaryIn = m_remote[OptBinary];
    m_request.binaryOut = m_local[OptBinary];
}

void SimTelnet::subnegotiation(QByteArray &reply, bool &purge)
{
    // The buffer holds the option, then the command, then the value, with doubled IACs already
    // reduced to one. The size checks must come before the indexing.
    if (m_sub.isEmpty())
        return;
    if (std::uint8_t(m_sub[0]) != OptComPort) {
        note(QStringLiteral("subnegotiation of option %1 ignored").arg(std::uint8_t(m_sub[0])));
        return;
    }
    if (!m_remote[OptComPort]) {
        note(QStringLiteral("COM-PORT command before the client offered the option, ignored"));
        return;
    }
    if (m_sub.size() < 2)
        return;
    comPortCommand(std::uint8_t(m_sub[1]), m_sub.mid(2), reply, purge);
}

// Answers are appended to `reply`; `purge` is only written by a valid PURGE-DATA, so the caller
// must set it to false first.
void SimTelnet::comPortCommand(std::uint8_t cmd, const QByteArray &value, QByteArray &reply, bool &purge)
{
    auto answer = [&](const QByteArray &v) {
        reply.append(char(Iac));
        reply.append(char(Sb));
        reply.append(char(OptComPort));
        reply.append(char(cmd + kComPortReply));
        for (const char c : v) {
            reply.append(c);
            if (std::uint8_t(c) == Iac)
                reply.append(c);
        }
        reply.append(char(Iac));
        reply.append(char(Se));
    };
    auto answerByte = [&](int v) { answer(QByteArray(1, char(v))); };
    // Makes the indexing below safe from short values: baud needs four bytes, and the other
    // commands, unknown ones included, need one. Only 0, 8 and 9 may come with any length.
    if (cmd != 0 && cmd != 8 && cmd != 9) {
        const int want = cmd == 1 ? 4 : 1;
        if (value.size() != want) {
            note(QStringLiteral("COM-PORT command %1 with %2 value bytes ignored").arg(cmd).arg(value.size()));
            return;
        }
    }
    const int v = value.isEmpty() ? 0 : std::uint8_t(value[0]);
    // A setting the line cannot take is answered with the one in force, as
    // the option asks of a server, so the client sees the difference.
    auto setting = [&](int *field, int wanted, const QString &what, const QString &asked) {
        if (v != 0) {
            *field = v;
            if (v != wanted)
                note(QStringLiteral("client asked for %1 %2; the line stays 9600 8O1").arg(what, asked));
        }
        answerByte(wanted);
    };
    switch (cmd) {
    case 0: // SIGNATURE: empty asks for ours, text tells us the client's
        if (value.isEmpty())
            answer(QByteArrayLiteral("varnex-sim"));
        else
            note(QStringLiteral("client signature: %1").arg(QString::fromLatin1(value)));
        break;
    case 1: { // SET-BAUDRATE, network order
        // Each byte is widened to unsigned before shifting, so a high first byte cannot overflow a
        // signed int. 00 00 25 80 gives 0x2580, which is 9600.
        const quint32 baud = quint32(std::uint8_t(value[0])) << 24 | quint32(std::uint8_t(value[1])) << 16
                             | quint32(std::uint8_t(value[2])) << 8 | quint32(std::uint8_t(value[3]));
        if (baud != 0) {
            m_request.baud = baud;
            if (baud != kBaud)
                note(QStringLiteral("client asked for %1 baud; the line stays 9600 8O1").arg(baud));
        }
        // The length is given because the text starts with zero bytes and would otherwise end at
        // once. These bytes are kBaud in network order and must change with it.
        answer(QByteArray("\x00\x00\x25\x80", 4));
        break;
    }
    case 2:
        setting(&m_request.dataSize, kDataSize, QStringLiteral("data size"), QString::number(v));
        break;
    case 3:
        setting(&m_request.parity, kParityOdd, QStringLiteral("parity"),
                QStringLiteral("%1 (%2)").arg(v).arg(QLatin1String(parityName(v))));
        break;
    case 4:
        setting(&m_request.stopSize, kStopOne, QStringLiteral("stop bits"),
                QStringLiteral("%1 (%2)").arg(v).arg(QLatin1String(stopName(v))));
        break;
    case 5: // SET-CONTROL
        if (v <= 3) {
            setting(&m_request.control, kNoFlow, QStringLiteral("flow control"), QString::number(v));
        } else if (v == 4) {
            // Break, DTR and RTS are remembered only so that these queries return what was last
            // set; all three start as off.
            answerByte(m_break ? 5 : 6);
        } else if (v == 5 || v == 6) {
            m_break = v == 5;
            answerByte(v);
        } else if (v == 7) {
            answerByte(m_dtr ? 8 : 9);
        } else if (v == 8 || v == 9) {
            m_dtr = v == 8;
            answerByte(v);
        } else if (v == 10) {
            answerByte(m_rts ? 11 : 12);
        } else if (v == 11 || v == 12) {
            m_rts = v == 11;
            answerByte(v);
        } else if (v == 13 || v == 14) {
            answerByte(kInboundNoFlow);
        } else {
            note(QStringLiteral("client asked for control %1; the line has no flow control").arg(v));
            answerByte(kInboundNoFlow);
        }
        break;
    case 8:
    case 9: // FLOWCONTROL-SUSPEND/RESUME: nothing is held back here
        break;
    case 10: // SET-LINESTATE-MASK: line errors are told only as far as this lets them
        // Kept for lineStateNotice(), which filters by it; a mask of 0 turns the notices off
        // again.
        m_request.lineStateMask = v;
        answerByte(v);
        break;
    case 11: // SET-MODEMSTATE-MASK: the modem lines never change here
        answerByte(v);
        break;
    case 12: // PURGE-DATA: 1 toward the client (sent at once here), 2 toward the line, 3 both
        if (v >= 1 && v <= 3) {
            // Value 1 is acknowledged without dropping anything, while 2 and 3 make receive()
            // discard line data. Other values get a note and no answer.
            purge = v != 1;
            answerByte(v);
        } else {
            note(QStringLiteral("PURGE-DATA %1 ignored").arg(v));
        }
        break;
    default:
        note(QStringLiteral("COM-PORT command %1 ignored").arg(cmd));
        break;
    }
}
