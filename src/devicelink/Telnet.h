#pragma once
// Telnet (RFC 854/855) with the COM-PORT option (RFC 2217) as pure functions
// and small state machines without any socket: escaping, a decoder that
// takes the stream in arbitrary pieces, the option negotiation and the
// COM-PORT requests and replies.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <cstdint>
#include <optional>

namespace telnet {

enum Byte : std::uint8_t {
    SE = 240,
    NOP = 241,
    DM = 242,
    BRK = 243,
    IP = 244,
    AO = 245,
    AYT = 246,
    EC = 247,
    EL = 248,
    GA = 249,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

enum Option : std::uint8_t {
    OptBinary = 0,
    OptSuppressGoAhead = 3,
    OptComPort = 44,
};

// COM-PORT commands from the client; the server answers each with the
// command + 100 and the value it now uses. Codes 6..9 come from the server
// unasked (notifications, flow control) with 100 added as well.
enum ComPortCommand : std::uint8_t {
    CpSignature = 0,
    CpSetBaudRate = 1,
    CpSetDataSize = 2,
    CpSetParity = 3,
    CpSetStopSize = 4,
    CpSetControl = 5,
    CpNotifyLineState = 6,
    CpNotifyModemState = 7,
    CpFlowControlSuspend = 8,
    CpFlowControlResume = 9,
    CpSetLineStateMask = 10,
    CpSetModemStateMask = 11,
    CpPurgeData = 12,
    CpServerOffset = 100,
};
enum : std::uint8_t {
    ParityOdd = 2,
    StopBitsOne = 1,
    ControlNoFlow = 1,
    PurgeBoth = 3,
};
// Line state bits that say a received byte was damaged or lost: overrun,
// parity error, framing error, break. A local line marks the same four.
enum : std::uint8_t {
    LineOverrun = 0x02,
    LineParityError = 0x04,
    LineFramingError = 0x08,
    LineBreak = 0x10,
    LineErrors = LineOverrun | LineParityError | LineFramingError | LineBreak,
};

// Data bytes as they travel: every 0xFF doubled.
QByteArray escape(const QByteArray &data);

// Something other than data that the peer sent.
struct Event {
    enum Kind { Command, Negotiation, Subnegotiation };
    Kind kind = Command;
    std::uint8_t command = 0; // NOP, GA...; WILL/WONT/DO/DONT; SB
    std::uint8_t option = 0;  // Negotiation and Subnegotiation
    QByteArray payload;       // Subnegotiation: bytes after the option, unescaped

    bool operator==(const Event &o) const
    {
        return kind == o.kind && command == o.command && option == o.option && payload == o.payload;
    }
};

// The receiving side of the stream. A command may be split anywhere across
// the pieces fed; nothing is lost or doubled at a split.
class Decoder {
public:
    struct Output {
        QByteArray data;
        QList<Event> events;
    };
    Output feed(const QByteArray &piece);
    // Inside a command or a subnegotiation that has not ended yet.
    bool midCommand() const { return m_state != Data; }
    void reset();

private:
    enum State { Data, Iac, Option, Sub, SubData, SubIac };
    // The byte after IAC, other than IAC itself.
    void afterIac(std::uint8_t b, Output &out);
    State m_state = Data;
    std::uint8_t m_verb = 0;
    QByteArray m_sub;
    // A subnegotiation longer than any real one is a broken stream; it is
    // cut here rather than grow without end.
    static constexpr int kMaxSubnegotiation = 512;
};

// The option negotiation of one connection, without the loops RFC 854
// warns of: a request for a state already in force is not answered, a
// refusal is sent once per option, and the answers to our own requests are
// taken as answers, not as new requests.
class Negotiator {
public:
    // The options we do (WILL) and want the peer to do (DO), in the order
    // of our requests.
    Negotiator(QList<std::uint8_t> ours, QList<std::uint8_t> theirs);

    // Our requests for all options we want, to send at the start.
    QByteArray start();
    // One WILL/WONT/DO/DONT of the peer; returns what to send back.
    QByteArray take(std::uint8_t verb, std::uint8_t option);

    bool weDo(std::uint8_t option) const { return m_us.value(option) == On; }
    bool theyDo(std::uint8_t option) const { return m_them.value(option) == On; }
    // The peer turned down one of our requests.
    bool refused(std::uint8_t option) const { return m_refusedUs.contains(option) || m_refusedThem.contains(option); }

private:
    enum State { Off, Asked, On };
    QList<std::uint8_t> m_ours, m_theirs;
    QHash<std::uint8_t, State> m_us, m_them;
    QSet<std::uint8_t> m_refusedUs, m_refusedThem;
    QSet<std::uint8_t> m_declinedUs, m_declinedThem; // our one refusal is out
};

// A baud rate as SET-BAUDRATE carries it: 4 bytes, network order.
QByteArray baudRateValue(std::uint32_t baud);
// IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped.
QByteArray comPortRequest(std::uint8_t command, const QByteArray &value);
// The line settings request: baud rate (4 bytes, network order), data
// size, parity, stop size, flow control, in this order.
QByteArray lineSettingsRequests(std::uint32_t baud, std::uint8_t dataSize, std::uint8_t parity, std::uint8_t stopSize,
                                std::uint8_t control);

// What a server sent under COM-PORT (its codes are 100 and up), with the 100
// taken off: a reply to a client command, or a notification (6..9).
struct ComPortReply {
    std::uint8_t command = 0; // e.g. 3 for a reply to SET-PARITY, 7 for NOTIFY-MODEMSTATE
    QByteArray value;
};
std::optional<ComPortReply> comPortReply(const Event &event);

// The line settings asked of a server, and whether its replies agree. Only
// the replies to these five settings count, the first to each; whatever
// else the server sends under COM-PORT (line and modem state, flow control,
// its signature, mask and purge replies) answers none of them.
class LineSettings {
public:
    LineSettings(std::uint32_t baud, std::uint8_t dataSize, std::uint8_t parity, std::uint8_t stopSize,
                 std::uint8_t control);
    // The five requests, as lineSettingsRequests() gives them.
    QByteArray requests() const;
    // One thing the server sent; anything but a reply to a setting passes by.
    void take(const Event &event);
    // Every setting has its reply.
    bool answered() const;
    // A reply names another value than the one asked.
    bool mismatch() const { return m_mismatch; }

private:
    static constexpr int kCount = 5; // commands 1..5
    QByteArray m_asked[kCount];
    bool m_replied[kCount] = {};
    bool m_mismatch = false;
};

// SET-LINESTATE-MASK for the errors in LineErrors, so that the server tells
// of a damaged byte instead of passing it on as if nothing happened.
QByteArray lineErrorMaskRequest();
// A NOTIFY-LINESTATE that reports one of LineErrors.
bool reportsLineError(const Event &event);

} // namespace telnet
