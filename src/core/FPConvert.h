#pragma once
// The analyzers' 4-byte float: exponent byte (signed), sign bit 23, mantissa
// bits 22..0 with an explicit leading one in bit 22.
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

// The value, or nothing for a malformed word.
std::optional<double> DecodeDeviceFloat(std::uint32_t word);
// Little-endian word from four bytes.
std::uint32_t DeviceFloatWord(const std::uint8_t *bytes);
// The word for a value (for simulated memory and test fixtures); 0 -> 0x00000000.
std::uint32_t EncodeDeviceFloat(double value);
// Fixed-point text with exactly two decimals and the locale's decimal
// separator, no group separators; scientific notation past nine integer digits.
QString FloatText(double value, const QLocale &locale = QLocale());
