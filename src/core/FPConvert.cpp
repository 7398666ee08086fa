#include "FPConvert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

constexpr std::uint32_t kSignBit = 0x00800000u;
constexpr std::uint32_t kLeadingOne = 0x00400000u;
constexpr std::uint32_t kMantissaMask = 0x007FFFFFu;

// Rounds the decimal digit string `digits` (no sign, no point) so that only
// the first `keep` digits remain, halves away from zero. The digits are an
// exact expansion, so looking at the first dropped digit decides the half.
// Returns true when the carry added a new leading digit.
bool RoundDigits(std::string &digits, int keep)
{
    if (keep < 0) {
        digits.assign(1, '0');
        return false;
    }
    if (keep >= static_cast<int>(digits.size()))
        return false;
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (!up)
        return false;
    for (int i = keep - 1; i >= 0; --i) {
        char &d = digits[static_cast<size_t>(i)];
        if (d == '9') {
            d = '0';
        } else {
            ++d;
            return false;
        }
    }
    digits.insert(digits.begin(), '1');
    return true;
}

// Exact decimal expansion of a finite non-negative double: integer digits
// (without leading zeros, empty for values below 1) and fraction digits.
void ExactDecimal(double value, std::string &intPart, std::string &fracPart)
{
    // Every double has a finite decimal expansion of at most 1074 fraction
    // digits; to_chars gives it exactly and, unlike printf, always with a
    // point whatever the C library's locale.
    static thread_local char buf[1500];
    // value = M * 2^(x - 53) with an integer M: 53 - x fraction digits hold
    // it exactly (asking for more only writes zeros).
    int x = 0;
    std::frexp(value, &x);
    const int digits = std::min(1080, std::max(0, 53 - x));
    const std::to_chars_result end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    std::string s(buf, end.ptr);
    const auto dot = s.find('.');
    intPart = s.substr(0, dot);
    fracPart = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // Trimmed at once: the expansion has up to a thousand trailing zeros.
    fracPart.resize(fracPart.find_last_not_of('0') + 1);
    size_t lead = 0;
    while (lead < intPart.size() && intPart[lead] == '0')
        ++lead;
    intPart.erase(0, lead);
}

QString Scientific(const std::string &intPart, const std::string &fracPart, bool negative, const QString &point)
{
    std::string digits = intPart + fracPart;
    int exponent = static_cast<int>(intPart.size()) - 1;
    if (RoundDigits(digits, 9)) {
        ++exponent;
        digits.resize(9);
    }
    while (digits.size() < 3)
        digits.push_back('0');
    // Keep at least two decimals in the mantissa, drop further trailing zeros.
    while (digits.size() > 3 && digits.back() == '0')
        digits.pop_back();
    QString text;
    if (negative)
        text += QLatin1Char('-');
    text += QLatin1Char(digits[0]);
    text += point;
    text += QString::fromLatin1(digits.data() + 1, static_cast<int>(digits.size() - 1));
    text += QStringLiteral("E+");
    text += QStringLiteral("%1").arg(exponent, 2, 10, QLatin1Char('0'));
    return text;
}

} // namespace

std::optional<double> DecodeDeviceFloat(std::uint32_t word)
{
    if ((word & ~kSignBit) == 0)
        return 0.0;
    if (!(word & kLeadingOne))
        return std::nullopt;
    const int exponent = static_cast<std::int8_t>(word >> 24);
    if (exponent == 127)
        return 0.0;
    const double mantissa = static_cast<double>(word & kMantissaMask);
    const double value = std::ldexp(mantissa, exponent - 22);
    return (word & kSignBit) ? -value : value;
}

std::uint32_t DeviceFloatWord(const std::uint8_t *bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
           | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t EncodeDeviceFloat(double value)
{
    if (value == 0.0 || std::isnan(value))
        return 0;
    const bool negative = value < 0;
    double magnitude = std::fabs(value);
    int exp2 = 0;
    double fraction = std::frexp(magnitude, &exp2); // magnitude = fraction * 2^exp2, fraction in [0.5, 1)
    std::int64_t mantissa = std::llround(std::ldexp(fraction, 23)); // 2^22 .. 2^23
    int exponent = exp2 - 1;
    if (mantissa >= (std::int64_t(1) << 23)) {
        mantissa >>= 1;
        ++exponent;
    }
    if (exponent < -128)
        return 0; // below the smallest device float
    if (exponent > 126 || std::isinf(value)) {
        // Saturate: 127 is reserved for zero.
        exponent = 126;
        mantissa = kMantissaMask;
    }
    std::uint32_t word =
        (static_cast<std::uint32_t>(static_cast<std::uint8_t>(exponent)) << 24) | static_cast<std::uint32_t>(mantissa);
    if (negative)
        word |= kSignBit;
    return word;
}

QString FloatText(double value, const QLocale &locale)
{
    if (!std::isfinite(value))
        return QStringLiteral("?");
    const QString point = locale.decimalPoint();
    const bool negative = std::signbit(value);
    // Below ten million it is the value to two places: to_chars rounds
    // correctly, but exact halves (odd eighths) to even, where the window
    // rounds them away from zero; those take the long way. The exact
    // expansion costs more than the rest of a decoded record.
    const double magnitude = std::fabs(value);
    const double eighths = magnitude * 8;
    if (magnitude < 1e7 && !(eighths == std::floor(eighths) && std::fmod(eighths, 2.0) == 1.0)) {
        char buffer[32];
        const std::to_chars_result end =
            std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 2);
        const char *dot = std::find(buffer, end.ptr, '.');
        QString text;
        if (negative && std::any_of(buffer, end.ptr, [](char c) { return c >= '1' && c <= '9'; }))
            text += QLatin1Char('-');
        text += QLatin1String(buffer, dot);
        text += point;
        text += QLatin1String(dot + 1, end.ptr);
        return text;
    }
    std::string intPart, fracPart;
    ExactDecimal(std::fabs(value), intPart, fracPart);

    const int intDigits = static_cast<int>(intPart.size());
    if (intDigits > 9)
        return Scientific(intPart, fracPart, negative, point);

    // Two decimals, but never more than nine significant digits.
    const int decimals = intDigits == 0 ? 2 : std::min(2, 9 - intDigits);
    std::string digits = intPart + fracPart;
    int intLen = intDigits;
    if (RoundDigits(digits, intDigits + decimals))
        ++intLen;
    if (intLen > 9)
        return Scientific(intPart, fracPart, negative, point);
    digits.resize(static_cast<size_t>(intLen + decimals), '0');
    std::string whole = digits.substr(0, static_cast<size_t>(intLen));
    if (whole.empty())
        whole = "0";
    std::string frac = digits.substr(static_cast<size_t>(intLen));
    frac.resize(2, '0'); // fewer decimals kept than shown: pad with zeros

    const bool allZero =
        whole.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
    QString text;
    if (negative && !allZero)
        text += QLatin1Char('-');
    text += QString::fromLatin1(whole.data(), static_cast<int>(whole.size()));
    text += point;
    text += QString::fromLatin1(frac.data(), static_cast<int>(frac.size()));
    return text;
}
