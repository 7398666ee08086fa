/*
 * Holds a number beside the text of a line edit and converts between the two at set moments.
 * Keystrokes pass a filter one character at a time, but the number does not follow the typing: the
 * text is parsed when the focus leaves and then rewritten from the stored number. A text that
 * fails to parse leaves the number alone, so the rewrite brings the former one back. For display,
 * a format text is split into sections, one is chosen by sign, and its placeholders are applied to
 * a string of already rounded digits.
 */
#include "numedit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

namespace {

// The negative section writes its own minus, because FormatNumber adds none when such a section
// exists.
const QString IntegerFormat = QStringLiteral("0;-0");
const QString FloatFormat = QStringLiteral("0.00;-0.00");

// ASCII digits only: QChar::isDigit would also take digits of other scripts, which the narrowing
// to char in readDecimal would garble.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool allDigits(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// Optional leading minus followed by digits only, within [lo, hi].
bool integerInRange(const QString &text, long long lo, long long hi)
{
    const bool minus = text.startsWith(QLatin1Char('-'));
    const QString digits = minus ? text.mid(1) : text;
    if (!allDigits(digits))
        return false;
    // Leading zeros do not change the value; drop them before the length test.
    qsizetype first = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty string.
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    const QString significant = digits.mid(first);
    // Eighteen digits always fit a long long, so neither the conversion nor the negation below can
    // overflow.
    if (significant.size() > 18)
        return false;
    long long v = significant.toLongLong();
    if (minus)
        v = -v;
    return v >= lo && v <= hi;
}

// Digits with at most one separator and at least one digit; read without
// depending on the C library's numeric locale.
bool readDecimal(const QString &collected, QChar sep, long double *out)
{
    int seps = 0;
    int digits = 0;
    std::string ascii;
    ascii.reserve(collected.size());
    // Expects nothing but digits and separators, as ParseText collects them: whatever is not the
    // separator counts as a digit. The separator becomes a point because the classic locale reads
    // only that, so "1,5" is read as "1.5".
    for (QChar c : collected) {
        if (c == sep) {
            ++seps;
            ascii.push_back('.');
        } else {
            ++digits;
            ascii.push_back(static_cast<char>(c.unicode()));
        }
    }
    if (seps > 1 || digits == 0)
        return false;
    std::istringstream in(ascii);
    in.imbue(std::locale::classic());
    long double v = 0;
    in >> v;
    if (in.fail() || !(in.eof() || in.peek() == std::char_traits<char>::eof()))
        return false;
    if (!std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// One parsed section of a number format. A 0 forces a digit and a # only leaves room for one:
// "0.0##" gives minInt 1, minFrac 1 and maxFrac 3. minFrac never exceeds maxFrac.
struct Section {
    QString prefix;
    QString suffix;
    int minInt = 0;
    int minFrac = 0;
    int maxFrac = 0;
    bool grouping = false;
};

// Splits a format text at ";" outside quotes.
QStringList splitSections(const QString &format)
{
    // Quotes stay in the pieces because parseSection still needs them to tell literals from
    // placeholders. An empty format yields one empty section, so the first element always exists.
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            cur += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            cur += c;
        } else if (c == QLatin1Char(';')) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

// Reads the section in one pass. Literals gather in pendingLiteral until the next placeholder
// shows where they belong: before the first one they are the prefix, after the last one the
// suffix.
Section parseSection(const QString &text)
{
    Section s;
    bool seenPlaceholder = false;
    bool afterPoint = false;
    QString pendingLiteral; // literals after a placeholder; a suffix if nothing follows
    QChar quote;
    for (QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                pendingLiteral += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            continue;
        }
        const bool placeholder = c == QLatin1Char('0') || c == QLatin1Char('#');
        if (placeholder || (seenPlaceholder && (c == QLatin1Char('.') || c == QLatin1Char(',')))
            || (!seenPlaceholder && c == QLatin1Char('.'))) {
            if (!seenPlaceholder) {
                s.prefix = pendingLiteral;
                seenPlaceholder = true;
            }
            // Literals between two placeholders are dropped: "0-0" means two integer digits
            // without a dash.
            pendingLiteral.clear();
            if (c == QLatin1Char('.')) {
                afterPoint = true;
            } else if (c == QLatin1Char(',')) {
                if (!afterPoint)
                    s.grouping = true;
            } else if (afterPoint) {
                ++s.maxFrac;
                // The last 0 decides, so in "0.0#0" all three places are forced.
                if (c == QLatin1Char('0'))
                    s.minFrac = s.maxFrac;
            } else if (c == QLatin1Char('0')) {
                ++s.minInt;
            }
            continue;
        }
        pendingLiteral += c;
    }
    if (seenPlaceholder)
        s.suffix = pendingLiteral;
    else
        s.prefix = pendingLiteral;
    return s;
}

// Fixed-point digits of m with a point, whatever the C library's locale.
std::string fixedText(long double m, int decimals)
{
    // The largest long double has 4933 integer digits.
    std::string buf(4940 + static_cast<size_t>(decimals), '\0');
    const std::to_chars_result end =
        std::to_chars(buf.data(), buf.data() + buf.size(), m, std::chars_format::fixed, decimals);
    // to_chars writes no terminator; its end pointer is the only mark of the length.
    buf.resize(static_cast<size_t>(end.ptr - buf.data()));
    return buf;
}

// Decimal digits of m rounded half away from zero to `decimals` places,
// with exactly `decimals` fraction digits and no separator.
std::string roundedDigits(long double m, int decimals)
{
    // Scaling first lets roundl settle the half: 1.25 to one place becomes 12.5, then "13". With a
    // mantissa of 64 bits or fewer, a number from 1e30 up is whole, so there is nothing to round.
    if (m < 1e30L) {
        const long double scaled = std::roundl(m * std::pow(10.0L, decimals));
        std::string d = fixedText(scaled, 0);
        // Pads to at least one integer digit: 0.05 to two places gives "5", then "005".
        // formatSection subtracts the fraction length from the size and relies on this.
        if (static_cast<int>(d.size()) < decimals + 1)
            d.insert(0, static_cast<size_t>(decimals + 1) - d.size(), '0');
        return d;
    }
    std::string d = fixedText(m, decimals);
    const auto point = d.find('.');
    if (point != std::string::npos)
        d.erase(point, 1);
    return d;
}

bool allZero(const std::string &digits)
{
    for (char c : digits)
        if (c != '0')
            return false;
    return true;
}

// Expects `digits` rounded to exactly s.maxFrac fraction digits, with at least one digit before
// them. For 1234.5 and "#,##0.0#" it gets "123450", splits it into 1234 and 50, cuts the spare
// zero and returns 1,234.5 in an English locale.
QString formatSection(const Section &s, const std::string &digits)
{
    const QLocale locale;
    const size_t intLen = digits.size() - static_cast<size_t>(s.maxFrac);
    QString intPart = QString::fromLatin1(digits.data(), static_cast<qsizetype>(intLen));
    QString frac = QString::fromLatin1(digits.data() + intLen, s.maxFrac);

    // Zeros are stripped first and then put back up to minInt, so "#.00" shows a half without a
    // zero before the separator.
    while (intPart.size() > 0 && intPart.at(0) == QLatin1Char('0'))
        intPart.remove(0, 1);
    while (intPart.size() < s.minInt)
        intPart.prepend(QLatin1Char('0'));
    while (frac.size() > s.minFrac && frac.endsWith(QLatin1Char('0')))
        frac.chop(1);

    if (s.grouping && intPart.size() > 3) {
        const QString group = locale.groupSeparator();
        // Works from the right, so an insertion does not shift the positions still to come:
        // 1234567 is cut at 4, then at 1.
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, group);
    }
    QString out = s.prefix + intPart;
    if (!frac.isEmpty())
        out += locale.decimalPoint() + frac;
    return out + s.suffix;
}

} // namespace

TNumberEdit::TNumberEdit(QWidget *parent) : QLineEdit(parent)
{
    FEntryRequired = floatingpointvalue;
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    resize(121, 25);
    ApplyEntryFormat();
    FValue = 0;
    FSavedValue = 0;
    UpdateText();
    // textEdited is emitted for the user's edits, not for setText, so rewriting the text leaves
    // the pending selection in force while typing cancels it.
    connect(this, &QLineEdit::textEdited, this, [this] { FSelectOnClick = false; });
}

QSize TNumberEdit::sizeHint() const
{
    return QSize(121, 25);
}

// Replaces the display format with the default of the kind, so a format of one's own has to be set
// after this call.
void TNumberEdit::setEntryRequired(TNumberEditType kind)
{
    FEntryRequired = kind;
    ApplyEntryFormat();
}

void TNumberEdit::ApplyEntryFormat()
{
    FDisplayFormat = FEntryRequired == floatingpointvalue ? FloatFormat : IntegerFormat;
    UpdateText();
}

void TNumberEdit::setDisplayFormat(const QString &format)
{
    if (format == FDisplayFormat)
        return;
    FDisplayFormat = format;
    UpdateText();
}

// Setting the number already held returns at once and leaves a half-typed text alone; another
// number replaces it.
void TNumberEdit::setValue(long double value)
{
    if (value == FValue)
        return;
    storeValue(value);
    UpdateText();
}

// Changes the number without touching the text; a caller that wants it shown follows with
// UpdateText. The number is stored before the signal, so a slot that reads it back gets the new
// one.
void TNumberEdit::storeValue(long double value)
{
    if (value == FValue)
        return;
    FValue = value;
    emit valueChanged(static_cast<double>(value));
}

void TNumberEdit::UpdateText()
{
    setText(FormatNumber(FValue, FDisplayFormat));
}

QChar TNumberEdit::decimalSeparator() const
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

// Drops everything but digits and separators, which lets prefixes, suffixes and group separators
// through, and takes a minus or an opening bracket anywhere as the sign. With a decimal comma, "(1
// 234,50)" is read as -1234.5.
void TNumberEdit::ParseText()
{
    const QString t = text();
    const QChar sep = decimalSeparator();
    const bool negative = t.contains(QLatin1Char('-')) || t.contains(QLatin1Char('('));

    QString collected;
    for (QChar c : t)
        if (isDigit(c) || c == sep)
            collected += c;

    long double v = 0;
    // A text without digits or separators counts as zero, not as an error.
    bool ok = collected.isEmpty() || readDecimal(collected, sep, &v);
    if (ok && negative && v != 0)
        v = -v;

    // Pasted or programmatic text bypasses the key filter; an integer kind must
    // still never hold a number it cannot represent (the device number is a
    // 16-bit word, and an out-of-range one would address another analyzer).
    if (ok) {
        switch (FEntryRequired) {
        case integervalue:
            ok = v >= -32768.0L && v <= 32767.0L;
            break;
        case longintvalue:
            ok = v >= -2147483648.0L && v <= 2147483647.0L;
            break;
        case wordvalue:
            ok = v >= 0.0L && v <= 65535.0L;
            break;
        case floatingpointvalue:
            break;
        }
    }
    // The number stays as it was; focusOutEvent then calls UpdateText, which puts it back in place
    // of the refused text.
    if (!ok) {
        QApplication::beep();
        emit textRejected();
        return;
    }
    storeValue(v);
}

// Judges the character by the kind of number alone; charPassesRules then judges it by its place in
// the text.
bool TNumberEdit::acceptsChar(QChar c) const
{
    if (c == QChar(8) || c == QChar(127) || isDigit(c))
        return true;
    if (c == QLatin1Char('-'))
        return FEntryRequired != wordvalue;
    if (c == decimalSeparator())
        return FEntryRequired == floatingpointvalue;
    return false;
}

bool TNumberEdit::charPassesRules(QChar c) const
{
    const QString t = text();
    int start = cursorPosition();
    int end = start;
    // A typed character replaces the selection, so the rules below have to look at the text
    // without that part.
    if (hasSelectedText()) {
        start = selectionStart();
        end = selectionEnd();
    }
    const QString selected = t.mid(start, end - start);
    const QChar sep = decimalSeparator();

    if (c == QLatin1Char('-'))
        return start == 0;
    // A second separator is allowed only if the one already there is being overwritten.
    if (c == sep)
        return !t.contains(sep) || selected.contains(sep);
    if (c == QChar(8) || c == QChar(127))
        return true;

    // A digit: never in front of the minus sign, and never carrying an
    // integer out of its range.
    if (!selected.contains(QLatin1Char('-')) && !t.isEmpty() && start == 0 && t.startsWith(QLatin1Char('-')))
        return false;
    // The text as it would be after the keystroke. For integervalue, an 8 typed after "3276" gives
    // "32768" and is refused, while after "-3276" it passes.
    const QString candidate = t.left(start) + c + t.mid(end);
    switch (FEntryRequired) {
    case integervalue:
        return candidate == QLatin1String("-") || integerInRange(candidate, -32768, 32767);
    case longintvalue: {
        const bool minus = candidate.startsWith(QLatin1Char('-'));
        const QString digits = minus ? candidate.mid(1) : candidate;
        if (!allDigits(digits) || digits.size() > 10)
            return false;
        // Strings of equal length compare as their numbers do, so no conversion is needed. Shorter
        // ones are always in range.
        if (digits.size() == 10)
            return digits <= (minus ? QLatin1String("2147483648") : QLatin1String("2147483647"));
        return true;
    }
    case wordvalue:
        return integerInRange(candidate, 0, 65535);
    case floatingpointvalue:
        return true;
    }
    return false;
}

void TNumberEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Goes back to the number noted when the field got the focus; valueChanged is emitted only
        // if it has changed since.
        storeValue(FSavedValue);
        UpdateText();
        selectAll();
        // Used up here: Esc restores the number and does nothing else (it
        // must not close the window the field is in).
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Not taken: leave it to the window (default button).
        event->ignore();
        return;
    }
    // Shortcuts carry a control character as their text: never typed.
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty()) {
        // No character: caret movement, selection, modifiers.
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar sep = decimalSeparator();
    // Point and comma both stand for the locale's separator, so either key works. Each character
    // goes in as an event of its own, because the rules for the next one read the text and caret
    // this one leaves behind.
    for (QChar c : typed) {
        if (c == QLatin1Char('.') || c == QLatin1Char(','))
            c = sep;
        if (!acceptsChar(c) || !charPassesRules(c))
            continue;
        QKeyEvent one(event->type(), event->key(), event->modifiers(), QString(c), event->isAutoRepeat());
        QLineEdit::keyPressEvent(&one);
    }
    // Accepted even if every character was refused, so that a refused key does not travel on to
    // the parent widget.
    event->accept();
}

void TNumberEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    FSavedValue = FValue;
    selectAll();
    // The click that brings the focus would otherwise put the caret in
    // front of the right-aligned digits and typing would append.
    FSelectOnClick = true;
}

void TNumberEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A drag has chosen its own part of the text.
    if (FSelectOnClick && !hasSelectedText())
        selectAll();
    // Works once per focus: a later click places the caret as usual.
    FSelectOnClick = false;
}

void TNumberEdit::focusOutEvent(QFocusEvent *event)
{
    // A context menu takes the focus only for a moment; the field is not left.
    if (event->reason() != Qt::PopupFocusReason) {
        // Parsing comes before the rewrite, which would otherwise wipe out what was typed. Both
        // come before the base handler, which emits editingFinished, so its listeners find the
        // number up to date.
        ParseText();
        UpdateText();
    }
    QLineEdit::focusOutEvent(event);
}

// Takes up to three sections: positive, negative and zero. A missing or empty negative section
// falls back to the first with a minus in front, so -2.5 gives -2.5 with "0.0" and (2.5) with
// "0.0;(0.0)".
QString TNumberEdit::FormatNumber(long double value, const QString &format)
{
    // NaN and infinity have no digits to lay out, so they are answered before any section is
    // applied.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    const QStringList sections = splitSections(format);
    if (format.isEmpty()) {
        QString g = QString::number(static_cast<double>(value), 'g', 18);
        return g.replace(QLatin1Char('.'), QLocale().decimalPoint());
    }

    const bool negative = value < 0;
    const long double magnitude = negative ? -value : value;
    const bool hasNegSection = sections.size() >= 2 && !sections.at(1).isEmpty();
    const bool hasZeroSection = sections.size() >= 3 && !sections.at(2).isEmpty();

    // Builds the zeros from the chosen section's own maxFrac, which may differ from that of the
    // section used for rounding.
    auto zero = [&]() {
        const Section s = parseSection(hasZeroSection ? sections.at(2) : sections.at(0));
        return formatSection(s, std::string(static_cast<size_t>(s.maxFrac) + 1, '0'));
    };

    if (negative) {
        const Section s = parseSection(hasNegSection ? sections.at(1) : sections.at(0));
        // The rounded digits decide, not the number: -0.004 with two places gives "000" and is
        // shown as 0.00.
        const std::string digits = roundedDigits(magnitude, s.maxFrac);
        // A number that rounds to zero is shown as zero, without a sign.
        if (allZero(digits))
            return zero();
        const QString body = formatSection(s, digits);
        return hasNegSection ? body : QLatin1Char('-') + body;
    }
    const Section s = parseSection(sections.at(0));
    const std::string digits = roundedDigits(magnitude, s.maxFrac);
    // A small positive number takes the zero section too: 0.004 with the format 0.00;-0.00;"none"
    // is shown as none.
    if (allZero(digits))
        return zero();
    return formatSection(s, digits);
}
