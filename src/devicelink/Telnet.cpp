/*
 * Speaks Telnet with a serial device server, including the COM port option that sets up the remote
 * line. Received bytes pass through the decoder, which separates plain data from events;
 * negotiation events supply the verbs and options the negotiator answers, and subnegotiations are
 * read as replies about the line. The decoder and negotiator keep their state between calls.
 * Outgoing bytes are returned to the caller, never sent from here.
 */
#include "Telnet.h"

namespace telnet {

QByteArray escape(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 4);
    for (const char c : data) {
        out.append(c);
        // IAC introduces commands, so a data byte of that value is doubled: 01 FF 02 becomes 01 FF
        // FF 02 in hex.
        if (std::uint8_t(c) == IAC)
            out.append(char(IAC));
    }
    return out;
}

void Decoder::reset()
{
    m_state = Data;
    m_verb = 0;
    m_sub.clear();
}

void Decoder::afterIac(std::uint8_t b, Output &out)
{
    m_state = Data;
    // The four negotiation verbs are the highest codes below IAC, and both callers handle IAC
    // themselves, so this comparison catches exactly those four. An option byte must follow.
    if (b >= WILL) {
        m_verb = b;
        m_state = Option;
    } else if (b == SB) {
        m_state = Sub;
    } else {
        out.events.append({Event::Command, b, 0, {}});
    }
}

// The state outlives the call, so a command split between two pieces is decoded as if it had come
// whole. Events and data are returned apart, without their order relative to each other.
Decoder::Output Decoder::feed(const QByteArray &piece)
{
    Output out;
    for (const char c : piece) {
        const std::uint8_t b = std::uint8_t(c);
        switch (m_state) {
        case Data:
            if (b == IAC)
                m_state = Iac;
            else
                out.data.append(c);
            break;
        case Iac:
            if (b == IAC) {
                out.data.append(c);
                m_state = Data;
            } else {
                afterIac(b, out);
            }
            break;
        case Option:
            out.events.append({Event::Negotiation, m_verb, b, {}});
            m_state = Data;
            break;
        case Sub:
            // The verb field is free during a subnegotiation and holds the option until the event
            // is built.
            m_verb = b; // the option
            m_sub.clear();
            m_state = SubData;
            break;
        case SubData:
            // Bytes past the limit are dropped, but the state machine goes on looking for the end,
            // so an overlong payload is cut short and does not spill into the data.
            if (b == IAC)
                m_state = SubIac;
            else if (m_sub.size() < kMaxSubnegotiation)
                m_sub.append(c);
            break;
        case SubIac:
            if (b == IAC) {
                if (m_sub.size() < kMaxSubnegotiation)
                    m_sub.append(c);
                m_state = SubData;
                break;
            }
            // Reported before the terminating byte is examined, so the event precedes whatever
            // that byte begins.
            out.events.append({Event::Subnegotiation, SB, m_verb, m_sub});
            m_sub.clear();
            m_state = Data;
            // A peer that ends a subnegotiation without SE: the byte is the
            // next command.
            if (b != SE)
                afterIac(b, out);
            break;
        }
    }
    return out;
}

namespace {
QByteArray command(std::uint8_t verb, std::uint8_t option)
{
    QByteArray out;
    out += char(IAC);
    out += char(verb);
    out += char(option);
    return out;
}
} // namespace

Negotiator::Negotiator(QList<std::uint8_t> ours, QList<std::uint8_t> theirs)
    : m_ours(std::move(ours)), m_theirs(std::move(theirs))
{
}

QByteArray Negotiator::start()
{
    QByteArray out;
    for (const std::uint8_t o : m_ours) {
        // Marked as asked before any answer is taken: the peer's consent then counts as a reply
        // and is not answered again.
        m_us[o] = Asked;
        out += command(WILL, o);
    }
    for (const std::uint8_t o : m_theirs) {
        m_them[o] = Asked;
        out += command(DO, o);
    }
    return out;
}

QByteArray Negotiator::take(std::uint8_t verb, std::uint8_t option)
{
    const bool enable = verb == WILL || verb == DO;
    const bool theirSide = verb == WILL || verb == WONT;
    // WILL and WONT speak of the peer's side, DO and DONT of ours. Each side has its own wishes
    // and states, so one option can be on in one direction and off in the other.
    const QList<std::uint8_t> &wanted = theirSide ? m_theirs : m_ours;
    QHash<std::uint8_t, State> &states = theirSide ? m_them : m_us;
    QSet<std::uint8_t> &refused = theirSide ? m_refusedThem : m_refusedUs;
    QSet<std::uint8_t> &declined = theirSide ? m_declinedThem : m_declinedUs;
    const std::uint8_t agree = theirSide ? DO : WILL;
    const std::uint8_t disagree = theirSide ? DONT : WONT;

    const State state = states.value(option, Off);
    if (enable) {
        if (!wanted.contains(option)) {
            // An unwanted option is declined once; repeated offers get silence, which keeps two
            // stubborn peers from answering each other for ever.
            if (declined.contains(option))
                return {};
            declined.insert(option);
            return command(disagree, option);
        }
        states[option] = On;
        refused.remove(option);
        // Only a change the peer began is acknowledged. A wanted option that is Off answers WILL
        // with DO; one that is Asked or On turns or stays On silently.
        return state == Off ? command(agree, option) : QByteArray();
    }
    states[option] = Off;
    // Refusal of our own request is recorded, not answered. A later agreement removes the record.
    // Only switching off an option that was On is confirmed.
    if (state == Asked)
        refused.insert(option);
    return state == On ? command(disagree, option) : QByteArray();
}

QByteArray baudRateValue(std::uint32_t baud)
{
    QByteArray out;
    // Highest byte first: 9600 is 00 00 25 80 in hex.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((baud >> shift) & 0xFF);
    return out;
}

QByteArray comPortRequest(std::uint8_t command, const QByteArray &value)
{
    QByteArray out;
    out += char(IAC);
    out += char(SB);
    out += char(OptComPort);
    out += char(command);
    // Only the value is escaped; the IAC bytes of the frame must stay single to be read as
    // commands.
    out += escape(value);
    out += char(IAC);
    out += char(SE);
    return out;
}

QByteArray lineSettingsRequests(std::uint32_t baud, std::uint8_t dataSize, std::uint8_t parity, std::uint8_t stopSize,
                                std::uint8_t control)
{
    return LineSettings(baud, dataSize, parity, stopSize, control).requests();
}

std::optional<ComPortReply> comPortReply(const Event &event)
{
    if (event.kind != Event::Subnegotiation || event.option != OptComPort || event.payload.isEmpty())
        return std::nullopt;
    const std::uint8_t code = std::uint8_t(event.payload[0]);
    // Replies carry the request's code plus CpServerOffset. Lower codes are not replies; for the
    // rest the offset is removed, so callers compare with the request codes.
    if (code < CpServerOffset)
        return std::nullopt;
    return ComPortReply{std::uint8_t(code - CpServerOffset), event.payload.mid(1)};
}

LineSettings::LineSettings(std::uint32_t baud, std::uint8_t dataSize, std::uint8_t parity, std::uint8_t stopSize,
                           std::uint8_t control)
{
    // The order must follow the command codes from CpSetBaudRate up, because requests() and take()
    // turn an index into a code and back by simple addition and subtraction.
    m_asked[0] = baudRateValue(baud);
    m_asked[1] = QByteArray(1, char(dataSize));
    m_asked[2] = QByteArray(1, char(parity));
    m_asked[3] = QByteArray(1, char(stopSize));
    m_asked[4] = QByteArray(1, char(control));
}

QByteArray LineSettings::requests() const
{
    QByteArray out;
    for (int i = 0; i < kCount; ++i)
        out += comPortRequest(std::uint8_t(CpSetBaudRate + i), m_asked[i]);
    return out;
}

void LineSettings::take(const Event &event)
{
    const auto reply = comPortReply(event);
    if (!reply || reply->command < CpSetBaudRate || reply->command > CpSetControl)
        return;
    const int i = reply->command - CpSetBaudRate;
    // Only the first reply to each setting counts; later ones change neither the answer flag nor
    // the verdict.
    if (m_replied[i])
        return;
    m_replied[i] = true;
    // A server replies with the value it really uses, so a different one means the setting was not
    // accepted as asked. The setting still counts as answered.
    if (reply->value != m_asked[i])
        m_mismatch = true;
}

bool LineSettings::answered() const
{
    for (const bool r : m_replied) {
        if (!r)
            return false;
    }
    return true;
}

QByteArray lineErrorMaskRequest()
{
    return comPortRequest(CpSetLineStateMask, QByteArray(1, char(LineErrors)));
}

bool reportsLineError(const Event &event)
{
    const auto reply = comPortReply(event);
    // Other line state bits may be set in the same byte, so it is masked to the errors that
    // lineErrorMaskRequest asks for.
    return reply && reply->command == CpNotifyLineState && !reply->value.isEmpty()
           && (std::uint8_t(reply->value[0]) & LineErrors) != 0;
}

} // namespace telnet
