/*
 * Encodes requests to the analyzer and checks and decodes its answers, without touching a port.
 * Requests begin with a head carrying the device number in nibbles; most answers repeat its first
 * four bytes, which ties them to the device addressed. Cell requests add a bank address, and a
 * write is confirmed by its last two bytes instead. Separate helpers unpick parity marks in the
 * received stream and convert between calendar time and day-count values.
 */
#include "Protocol.h"

#include "MemoryMap.h"

namespace wire {

namespace {
constexpr std::uint8_t kMarkDevLow = 0x90;
constexpr std::uint8_t kMarkDev = 0xA0;
constexpr std::uint8_t kMarkNibble = 0x80;

// Packed decimal for 0 to 99: 59 becomes 0x59.
std::uint8_t bcd(int v)
{
    return std::uint8_t(((v / 10) << 4) | (v % 10));
}

// Bank command and address within the bank for an image address.
void bankOf(std::uint16_t address, bool write, std::uint8_t &command, std::uint16_t &bankAddress)
{
    // Each bank counts from zero: the image address kLowBankSize becomes address 0 of the high
    // bank.
    if (address < kLowBankSize) {
        command = write ? CmdWriteCellLow : CmdReadCellLow;
        bankAddress = address;
    } else {
        command = write ? CmdWriteCellHigh : CmdReadCellHigh;
        bankAddress = std::uint16_t(address - kLowBankSize);
    }
}

QByteArray cellRequest(std::uint16_t device, std::uint16_t address, bool write)
{
    std::uint8_t command;
    std::uint16_t bankAddress;
    bankOf(address, write, command, bankAddress);
    QByteArray r = requestHead(device, command);
    // Low nibble first: bank address 0x1234 goes out as 84 83 82 81 in hex.
    for (int shift = 0; shift < 16; shift += 4)
        r.append(char(kMarkNibble | ((bankAddress >> shift) & 0x0F)));
    return r;
}

// Compares only the four device bytes, not the command. A short answer gives a shorter slice and
// so fails to match.
bool echoes(const QByteArray &answer, int from, const QByteArray &head)
{
    return head.size() >= 4 && answer.mid(from, 4) == head.left(4);
}
} // namespace

QByteArray requestHead(std::uint16_t device, std::uint8_t command)
{
    // Device 0x1234 gives 94 A3 A2 A1 in hex, then the command; only the lowest nibble has its own
    // mark.
    QByteArray h(5, 0);
    h[0] = char(kMarkDevLow | (device & 0x0F));
    h[1] = char(kMarkDev | ((device >> 4) & 0x0F));
    h[2] = char(kMarkDev | ((device >> 8) & 0x0F));
    h[3] = char(kMarkDev | ((device >> 12) & 0x0F));
    h[4] = char(command);
    return h;
}

QByteArray clockBytes(const QDateTime &now)
{
    const QTime t = now.time();
    const QDate d = now.date();
    QByteArray b(8, 0);
    b[0] = char(bcd(t.second()));
    b[1] = char(bcd(t.minute()));
    b[2] = char(bcd(t.hour()));
    b[3] = char(bcd(d.day()));
    b[4] = char(bcd(d.month()));
    b[5] = char(d.dayOfWeek() % 7 + 1); // Qt: Monday 1 .. Sunday 7; wire: Sunday 1
    // Two decimal digits hold the years 2000 to 2099 only.
    b[6] = char(bcd(d.year() - 2000));
    b[7] = 0;
    return b;
}

QByteArray readCellRequest(std::uint16_t device, std::uint16_t address)
{
    return cellRequest(device, address, false);
}

QByteArray writeCellRequest(std::uint16_t device, std::uint16_t address, std::uint8_t value)
{
    QByteArray r = cellRequest(device, address, true);
    // The low nibble goes first, as in the address: 0x5A is sent as 8A 85 in hex. These two bytes
    // are what checkWriteCellAnswer expects back.
    r.append(char(kMarkNibble | (value & 0x0F)));
    r.append(char(kMarkNibble | (value >> 4)));
    return r;
}

std::uint8_t decodeVersionAnswer(const QByteArray &answer, const QByteArray &head)
{
    // The version code comes before the echo, hence the offset of 1.
    if (answer.size() < kVersionAnswerLen || !echoes(answer, 1, head))
        return 0;
    return std::uint8_t(answer[0]);
}

bool checkSetClockAnswer(const QByteArray &answer, const QByteArray &head)
{
    return answer.size() >= kSetClockAnswerLen && echoes(answer, 0, head);
}

double decodeReadClockAnswer(const QByteArray &answer, const QByteArray &head)
{
    if (answer.size() < kReadClockAnswerLen || !echoes(answer, 16, head))
        return 0;
    // Sixteen bytes carry one decimal digit each, units before tens, with the echo after them. A
    // byte without its high bit set makes the whole answer invalid.
    int c[16];
    for (int i = 0; i < 16; ++i) {
        const auto b = std::uint8_t(answer[i]);
        if (b < 0x80)
            return 0;
        c[i] = b & 0x0F;
    }
    const int seconds = c[0] + 10 * (c[1] & 7);
    const int minutes = c[2] + 10 * c[3];
    // Two bits of the tens nibble: hours 20..23 carry a tens digit of 2.
    const int hours = c[4] + 10 * (c[5] & 3);
    const int day = c[6] + 10 * c[7];
    const int month = c[8] + 10 * c[9];
    // Digits 10 and 11 are not used, so the year starts at 12: digits 4 and 2 there give 2024.
    const int year = 2000 + c[12] + 10 * c[13];
    const QDate date(year, month, day);
    // Digits are not checked one by one; a nibble above 9 is refused only if the resulting date or
    // time is out of range.
    if (!date.isValid() || hours >= 24 || minutes >= 60 || seconds >= 60)
        return 0;
    return toDateTimeValue(date, QTime(hours, minutes, seconds));
}

std::uint8_t decodeReadCellAnswer(const QByteArray &answer)
{
    if (answer.size() < kCellAnswerLen)
        return 0;
    // Low nibble first, as in a write: 8A 85 in hex gives 0x5A. A short answer gives 0, as a
    // stored zero does.
    return std::uint8_t((answer[0] & 0x0F) | ((answer[1] & 0x0F) << 4));
}

bool checkWriteCellAnswer(const QByteArray &answer, const QByteArray &request)
{
    return answer.size() >= kCellAnswerLen && request.size() >= 2 && answer.left(2) == request.right(2);
}

ParityMarks::Result ParityMarks::feed(std::uint8_t in, std::uint8_t *out)
{
    switch (m_state) {
    case 0:
        if (in == 0xFF) {
            m_state = 1;
            return Pending;
        }
        *out = in;
        return Byte;
    case 1:
        if (in == 0xFF) {
            m_state = 0;
            *out = 0xFF;
            return Byte;
        }
        if (in == 0x00) {
            m_state = 2;
            return Pending;
        }
        m_state = 0; // no such escape: the stream is not what it claims
        return LineError;
    // The third byte of an error mark is consumed whatever its value, even 0xFF, so it cannot
    // start a new escape.
    default:
        m_state = 0;
        return LineError;
    }
}

static const QDate kEpoch(1899, 12, 30);

double toDateTimeValue(const QDate &date, const QTime &time)
{
    // Noon on 1 January 1900 is 2.5: two whole days since the epoch plus half a day.
    return double(kEpoch.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0;
}

double toDateTimeValue(const QDateTime &dt)
{
    return toDateTimeValue(dt.date(), dt.time());
}

QDateTime fromDateTimeValue(double value)
{
    // Written as a negation so that NaN is refused too.
    if (!(value > 0))
        return {};
    qint64 days = qint64(value);
    // Rounds to the nearest millisecond, since the fraction is rarely exact in binary. Rounding
    // can reach a full 86400000, which is no valid time of day, so it is carried into the next day
    // below.
    qint64 ms = qint64((value - double(days)) * 86400000.0 + 0.5);
    if (ms >= 86400000) {
        ++days;
        ms -= 86400000;
    }
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace wire
