#pragma once
// Code pages 866 (print template) and 1251 (firmware code, text export).
// They are part of the analyzer's memory and of the export format, so the
// tables live here instead of depending on how Qt was built (ICU or not).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

enum class CodePage { Cp866, Cp1251 };

// Every one of the 256 byte values decodes to one character. The C0
// controls and DEL stay themselves in both pages (as Windows has them).
QString CodePageText(CodePage page, QByteArrayView bytes);

// The byte for one character, or nothing when the page lacks it.
std::optional<std::uint8_t> CodePageByte(CodePage page, char32_t c);

// One byte per character; '?' for each character (code point) the page
// lacks, a lone surrogate included.
QByteArray CodePageBytes(CodePage page, QStringView text);
