// Answers of any length and content against every answer test, requests
// built from fuzzed numbers against their own echoes, and the device float
// with its text form.
//
// Input: device (2 bytes, low first), address (2), value (1), head selector
// (1: bit 7 set takes the low 3 bits as the length of a raw head that
// follows, otherwise the byte is the command of a proper head), a double
// (8 raw bytes), a device float word (4, low first), then the answer.
#include "FuzzCommon.h"

#include "FPConvert.h"
#include "Protocol.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos = 0;

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint16_t word()
    {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, size - pos);
        QByteArray b(reinterpret_cast<const char *>(data + pos), static_cast<int>(n));
        pos += n;
        return b;
    }
    QByteArray rest() { return bytes(size - pos); }
};

const QLocale &Comma()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

void CheckAnswers(const QByteArray &answer, const QByteArray &head)
{
    const bool echo1 = head.size() >= 4 && answer.size() >= 5 && answer.mid(1, 4) == head.left(4);
    const std::uint8_t version = wire::decodeVersionAnswer(answer, head);
    FUZZ_CHECK(version == (echo1 ? std::uint8_t(answer[0]) : 0));

    const bool echo0 = head.size() >= 4 && answer.size() >= 4 && answer.left(4) == head.left(4);
    FUZZ_CHECK(wire::checkSetClockAnswer(answer, head) == echo0);

    const double clock = wire::decodeReadClockAnswer(answer, head);
    FUZZ_CHECK(clock >= 0 && std::isfinite(clock));
    if (clock != 0) {
        FUZZ_CHECK(answer.size() >= 20 && head.size() >= 4 && answer.mid(16, 4) == head.left(4));
        for (int i = 0; i < 16; ++i)
            FUZZ_CHECK(std::uint8_t(answer[i]) >= 0x80, "clock byte %d below 0x80", i);
        const double days = std::floor(clock);
        const int year = QDate(1899, 12, 30).addDays(static_cast<qint64>(days)).year();
        // Year nibbles above 9 still count: 2000 + 15 + 10 * 15 at most.
        FUZZ_CHECK(year >= 2000 && year <= 2165, "year %d", year);
        const double seconds = (clock - days) * 86400.0;
        FUZZ_CHECK(seconds >= 0 && seconds < 86400.0);
        FUZZ_CHECK(std::fabs(seconds - std::round(seconds)) < 1e-3, "whole seconds only");
    }

    const std::uint8_t cell = wire::decodeReadCellAnswer(answer);
    if (answer.size() >= 2)
        FUZZ_CHECK(cell == ((answer[0] & 0x0F) | ((answer[1] & 0x0F) << 4)));

    // The fuzzed head stands in for a request here: only its last two bytes count.
    const bool echoTail = answer.size() >= 2 && head.size() >= 2 && answer.left(2) == head.right(2);
    FUZZ_CHECK(wire::checkWriteCellAnswer(answer, head) == echoTail);
}

void CheckRequests(std::uint16_t device, std::uint16_t address, std::uint8_t value)
{
    const QByteArray head = wire::requestHead(device, wire::CmdVersion);
    FUZZ_CHECK(head.size() == 5 && std::uint8_t(head[4]) == wire::CmdVersion);
    // Only the first byte has mark 0x90, the other three 0xA0.
    FUZZ_CHECK((std::uint8_t(head[0]) & 0xF0) == 0x90);
    for (int i = 1; i < 4; ++i)
        FUZZ_CHECK((std::uint8_t(head[i]) & 0xF0) == 0xA0);

    // An analyzer that answers properly is understood.
    FUZZ_CHECK(wire::decodeVersionAnswer(char(value) + head.left(4), head) == value);
    FUZZ_CHECK(wire::checkSetClockAnswer(head.left(4), head));

    const QByteArray read = wire::readCellRequest(device, address);
    const QByteArray write = wire::writeCellRequest(device, address, value);
    FUZZ_CHECK(read.size() == wire::kReadCellRequestLen && write.size() == wire::kWriteCellRequestLen);
    FUZZ_CHECK(read.left(4) == head.left(4) && write.left(9).mid(5) == read.mid(5));
    const bool high = address >= kLowBankSize;
    FUZZ_CHECK(std::uint8_t(read[4]) == (high ? wire::CmdReadCellHigh : wire::CmdReadCellLow));
    FUZZ_CHECK(std::uint8_t(write[4]) == (high ? wire::CmdWriteCellHigh : wire::CmdWriteCellLow));
    int bankAddress = 0;
    for (int i = 0; i < 4; ++i) {
        FUZZ_CHECK((std::uint8_t(read[5 + i]) & 0xF0) == 0x80);
        bankAddress |= (read[5 + i] & 0x0F) << (4 * i);
    }
    FUZZ_CHECK(bankAddress == (high ? address - kLowBankSize : address), "address %u", address);
    // The value's echo is accepted and, read back as a cell answer, is the value.
    FUZZ_CHECK(wire::checkWriteCellAnswer(write.right(2), write));
    FUZZ_CHECK(wire::decodeReadCellAnswer(write.right(2)) == value);
}

// Set-clock bytes of a moment, carried back as a read-clock answer.
void CheckClockRoundTrip(std::uint16_t device, std::uint32_t seed)
{
    const QDate date = QDate(2000, 1, 1).addDays(seed % 36525);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>((seed / 36525) % 86400) * 1000);
    const QByteArray clock = wire::clockBytes(QDateTime(date, time));
    FUZZ_CHECK(clock.size() == 8);
    const QByteArray head = wire::requestHead(device, wire::CmdReadClock);
    QByteArray answer;
    for (char b : clock) {
        answer.append(char(0x80 | (b & 0x0F)));
        answer.append(char(0x80 | ((b >> 4) & 0x0F)));
    }
    answer += head.left(4);
    const double value = wire::decodeReadClockAnswer(answer, head);
    FUZZ_CHECK(value == wire::toDateTimeValue(date, time), "%s %s gave %f", fuzz::Utf8(date.toString(Qt::ISODate)),
               fuzz::Utf8(time.toString()), value);
}

void CheckFloatText(double value, const QLocale &locale)
{
    const QString text = FloatText(value, locale);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text == QLatin1String("?"));
        return;
    }
    const QString point = locale.decimalPoint();
    static const QRegularExpression fixed(QStringLiteral("^-?[0-9]{1,9}[.,][0-9]{2}$"));
    static const QRegularExpression scientific(QStringLiteral("^-?[1-9][.,][0-9]{2,8}E\\+[0-9]{2,3}$"));
    const bool isFixed = fixed.match(text).hasMatch();
    FUZZ_CHECK(isFixed || scientific.match(text).hasMatch(), "%.17g gave \"%s\"", value, fuzz::Utf8(text));
    FUZZ_CHECK(text.count(point) == 1, "%.17g gave \"%s\"", value, fuzz::Utf8(text));
    FUZZ_CHECK(text != QLatin1String("-0") + point + QLatin1String("00"));
    // Scientific only where nine integer digits are not enough.
    FUZZ_CHECK(isFixed == (std::fabs(value) < 999999999.5), "%.17g gave \"%s\"", value, fuzz::Utf8(text));
    QString plain = text;
    plain.replace(point, QLatin1String("."));
    const double back = std::strtod(plain.toLatin1().constData(), nullptr);
    // Two decimals, at most nine significant digits.
    const double tolerance = std::max(0.005, std::fabs(value) * 1e-8) + std::fabs(value) * 1e-14;
    FUZZ_CHECK(std::fabs(back - value) <= tolerance, "%.17g gave \"%s\"", value, fuzz::Utf8(text));
}

void CheckDeviceFloat(std::uint32_t word)
{
    const auto value = DecodeDeviceFloat(word);
    const bool zero = (word & ~0x00800000u) == 0 || ((word & 0x00400000u) && (word >> 24) == 127);
    const bool malformed = !zero && !(word & 0x00400000u);
    FUZZ_CHECK(value.has_value() == !malformed, "word %08x", word);
    if (!value)
        return;
    FUZZ_CHECK(std::isfinite(*value));
    if (zero) {
        FUZZ_CHECK(*value == 0.0, "word %08x", word);
        return;
    }
    // Every other well-formed word is exact in a double and comes back whole.
    FUZZ_CHECK(EncodeDeviceFloat(*value) == word, "word %08x -> %.17g -> %08x", word, *value,
               EncodeDeviceFloat(*value));
    CheckFloatText(*value, QLocale::c());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in{data, size};
    const std::uint16_t device = in.word();
    const std::uint16_t address = static_cast<std::uint16_t>(in.word() % kImageSize);
    const std::uint8_t value = in.byte();
    const std::uint8_t selector = in.byte();
    const QByteArray head = (selector & 0x80) ? in.bytes(selector & 0x07) : wire::requestHead(device, selector);
    const QByteArray doubleBytes = in.bytes(8);
    double number = 0;
    std::memcpy(&number, doubleBytes.constData(), static_cast<std::size_t>(doubleBytes.size()));
    const QByteArray wordBytes = in.bytes(4);
    std::uint8_t w[4] = {0, 0, 0, 0};
    std::memcpy(w, wordBytes.constData(), static_cast<std::size_t>(wordBytes.size()));
    const QByteArray answer = in.rest();

    CheckAnswers(answer, head);
    CheckRequests(device, address, value);
    CheckClockRoundTrip(device, static_cast<std::uint32_t>(DeviceFloatWord(w)));
    CheckDeviceFloat(DeviceFloatWord(w));
    CheckFloatText(number, QLocale::c());
    CheckFloatText(number, Comma());
    return 0;
}
