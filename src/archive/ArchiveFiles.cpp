/*
 * Writes tables as Excel workbooks or semicolon-separated CSV through one interface: Begin with a
 * title and columns, Write with blocks of rows, then Finish, with Error telling what failed. The
 * workbook writer passes cells to libxlsxwriter, while the CSV writer builds each block's bytes
 * itself and falls back on QLocale where its own formatting does not apply. Both keep the last
 * converted text of a column, since values repeat from row to row. A third writer wraps another
 * one and runs it on its own thread behind a short queue, so the caller can prepare the next block
 * meanwhile.
 */
#include "ArchiveFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#ifdef Q_OS_UNIX
#include <locale.h>
#endif
#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

namespace archive {

namespace {

// libxlsxwriter prints numbers with the C library's formatting, which
// follows LC_NUMERIC: under a comma locale a sheet would hold "18,5", which
// no reader takes. Its calls run with the C numbers on this thread only.
class CNumbers {
public:
    CNumbers()
    {
#ifdef Q_OS_UNIX
        // Made once and kept for the life of the process. uselocale acts on the calling thread
        // alone, so Begin, Write, Finish and the destructor of Xlsx each make their own CNumbers:
        // behind Background, the first three run on another thread than the one that built the
        // writer.
        static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
        if (c)
            m_previous = uselocale(c);
#endif
    }
    ~CNumbers()
    {
#ifdef Q_OS_UNIX
        // Still 0 when the "C" locale could not be made; then nothing was switched and nothing is
        // put back.
        if (m_previous)
            uselocale(m_previous);
#endif
    }
    // A copy would put the earlier locale back a second time, at the wrong moment.
    CNumbers(const CNumbers &) = delete;
    CNumbers &operator=(const CNumbers &) = delete;

private:
#ifdef Q_OS_UNIX
    locale_t m_previous = locale_t(0);
#endif
};

// A column's values repeat from row to row (the analyzer's name, a pull's
// first-seen time): the last one of each column is kept converted.
template<typename Value> class LastPerColumn {
public:
    // The reference holds only until the next Get or Clear: growing m_last moves its entries, and
    // a new value in the same column replaces the bytes.
    template<typename Convert> const QByteArray &Get(size_t column, const Value &value, Convert convert)
    {
        if (column >= m_last.size())
            m_last.resize(column + 1);
        auto &[last, bytes] = m_last[column];
        // Null bytes mark a column with nothing converted yet. Without that test, a first value
        // equal to a default-made Value would pass for one already converted.
        if (bytes.isNull() || !Same(last, value)) {
            last = value;
            bytes = convert(value);
        }
        return bytes;
    }
    // Lets go of the last table's texts. Entries left over could not give a wrong text, as Get
    // compares the value before it reuses the bytes.
    void Clear() { m_last.clear(); }

private:
    // The same string is most often the same data (the reader shares a
    // pull's analyzer name): no characters compared. Otherwise the bytes at
    // once: QString's == goes through its ordering comparison.
    static bool Same(const Value &a, const Value &b)
    {
        // The sizes are compared first, so memcmp does not run past the shorter string. It counts
        // bytes, 2 to a QChar: 5 characters are 10 bytes.
        if constexpr (std::is_same_v<Value, QString>)
            return a.size() == b.size()
                   && (a.constData() == b.constData()
                       || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0);
        else
            return a == b;
    }

    std::vector<std::pair<Value, QByteArray>> m_last;
};

QString HeaderText(const Column &c)
{
    return c.unit.isEmpty() ? c.header : c.header + QStringLiteral(", ") + c.unit;
}

// One workbook, with a new sheet for each Begin. Sheets and formats belong to m_book and are freed
// with it, so Finish has to be the last call. An m_error once set makes Finish return false even
// if the file itself closed well.
class Xlsx final : public TableWriter {
public:
    explicit Xlsx(const QString &file) : m_file(file)
    {
        m_tmp = QDir::tempPath().toLocal8Bit();
        lxw_workbook_options options{};
        // Each row goes to a temporary file as it is written.
        options.constant_memory = LXW_TRUE;
        // The options hold a bare pointer, so the bytes live in a member and not in a temporary
        // that would be gone by the next statement.
        options.tmpdir = m_tmp.data();
        // Lets the parts of the file pass 4 GB, which the 32-bit sizes of a plain zip cannot
        // express.
        options.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(QFile::encodeName(file).constData(), &options);
        // With m_book null, Begin, Write and Finish return false and Error keeps this reason.
        if (!m_book) {
            m_error = QStringLiteral("Файл не создан: %1").arg(file);
            return;
        }
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
        m_date = workbook_add_format(m_book);
        format_set_num_format(m_date, "dd.mm.yyyy hh:mm:ss");
        m_two = workbook_add_format(m_book);
        format_set_num_format(m_two, "0.00");
    }
    ~Xlsx() override
    {
        // The book is still open here only if Finish was not called. Closing it writes what there
        // is and frees the library's memory, but the result goes nowhere.
        const CNumbers numbers;
        if (m_book)
            workbook_close(m_book);
    }

    bool Begin(const QString &title, const std::vector<Column> &columns) override
    {
        const CNumbers numbers;
        if (!m_book)
            return false;
        // Sheet names: at most 31 characters, none of []:*?/\, unique.
        static const QRegularExpression bad(QStringLiteral("[\\[\\]:*?/\\\\]"));
        QString name = QString(title).replace(bad, QStringLiteral("_")).left(31);
        if (name.isEmpty())
            name = QStringLiteral("Лист");
        for (int n = 2; m_names.contains(name); ++n)
            name = QString(title).replace(bad, QStringLiteral("_")).left(27) + QStringLiteral(" (%1)").arg(n);
        m_names.insert(name);
        m_texts.Clear();
        m_sheet = workbook_add_worksheet(m_book, name.toUtf8().constData());
        // A null sheet also makes a later Write return false.
        if (!m_sheet)
            return Failed();
        // The rows' temporary file in megabytes, not the C library's 4 KB:
        // fewer write calls.
        if (m_sheet->optimize_tmpfile) {
            // setvbuf is allowed only before the first output to a stream, so this stays ahead of
            // the caption cells. 1 << 20 is 1048576 bytes.
            setvbuf(m_sheet->optimize_tmpfile, nullptr, _IOFBF, 1 << 20);
#ifdef __GLIBC__
            // Only this writer's thread touches it: no lock taken and
            // released around each of the library's dozen prints a row.
            __fsetlocking(m_sheet->optimize_tmpfile, FSETLOCKING_BYCALLER);
#endif
        }
        m_row = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (worksheet_write_string(m_sheet, 0, lxw_col_t(c), HeaderText(columns[c]).toUtf8().constData(), m_bold))
                return Failed();
            // 19 is the length of a time in m_date's format: 10 characters of date, a space and 8
            // of time.
            worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c),
                                 columns[c].sortKey == kSortFirstSeen || columns[c].sortKey == kSortMeasured ? 19 : 12,
                                 nullptr);
        }
        // Keeps the caption row in view while the data, which starts at row 1, scrolls under it.
        worksheet_freeze_panes(m_sheet, 1, 0);
        m_row = 1;
        return true;
    }

    bool Write(const std::vector<Row> &rows) override
    {
        const CNumbers numbers;
        if (!m_sheet)
            return false;
        // With constant_memory the library can only go down the sheet: once a later row is begun,
        // an earlier one is out of reach. So m_row only grows until the next Begin.
        for (const Row &row : rows) {
            // LXW_ROW_MAX is 1048576 and row 0 holds the captions, so 1048575 data rows fit. Rows
            // before the limit stay in the sheet, yet Finish will report the failure.
            if (m_row >= LXW_ROW_MAX) {
                m_error = QStringLiteral("В листе Excel не больше %1 строк").arg(LXW_ROW_MAX);
                return false;
            }
            for (size_t c = 0; c < row.size(); ++c) {
                const Cell &cell = row[c];
                lxw_error e = LXW_NO_ERROR;
                switch (cell.kind) {
                // Nothing is written, but the column index still advances, so later cells keep
                // their places.
                case Cell::Kind::Empty:
                    break;
                case Cell::Kind::Text:
                    e = worksheet_write_string(m_sheet, m_row, lxw_col_t(c), Utf8(c, cell.text).constData(), nullptr);
                    break;
                case Cell::Kind::Number:
                    // The format changes only what is shown; the number itself is not rounded to
                    // two places.
                    e = worksheet_write_number(m_sheet, m_row, lxw_col_t(c), cell.number,
                                               cell.decimals == 2 ? m_two : nullptr);
                    break;
                case Cell::Kind::DateTime: {
                    const QDate d = cell.time.date();
                    const QTime t = cell.time.time();
                    // Excel's day number as libxlsxwriter reckons it, without
                    // its calendar walk; before March 1900 its own (Excel's
                    // leap day 1900).
                    if (d >= QDate(1900, 3, 1)) {
                        // The time is stored as a fraction of a day: 1 March 1900 is 61 days after
                        // the epoch, so noon on that day is 61.5.
                        const double seconds = t.hour() * 3600 + t.minute() * 60 + t.second() + t.msec() / 1000.0;
                        e = worksheet_write_number(m_sheet, m_row, lxw_col_t(c),
                                                   double(kExcelEpoch.daysTo(d)) + seconds / (24 * 60 * 60), m_date);
                    } else {
                        lxw_datetime dt{d.year(), d.month(),  d.day(),
                                        t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
                        e = worksheet_write_datetime(m_sheet, m_row, lxw_col_t(c), &dt, m_date);
                    }
                    break;
                }
                }
                // Stops at the first cell the library refuses, such as a text over its limit of
                // 32767 characters. Cells before it in this row have already been handed over.
                if (e != LXW_NO_ERROR) {
                    m_error = QString::fromUtf8(lxw_strerror(e));
                    return false;
                }
            }
            ++m_row;
        }
        return true;
    }

    bool Finish() override
    {
        const CNumbers numbers;
        if (!m_book)
            return false;
        // workbook_close frees the book whether or not it succeeds, so the pointer is cleared at
        // once; otherwise the destructor would close it again. An error noted earlier is kept,
        // being nearer to the cause.
        const lxw_error e = workbook_close(m_book);
        m_book = nullptr;
        if (e != LXW_NO_ERROR && m_error.isEmpty())
            m_error = QStringLiteral("Файл не записан: %1: %2").arg(m_file, QString::fromUtf8(lxw_strerror(e)));
        return m_error.isEmpty();
    }

    QString Error() const override
    {
        return m_error;
    }

private:
    bool Failed()
    {
        // An earlier message is kept. The result is always false, so callers can fail with a
        // single return.
        if (m_error.isEmpty())
            m_error = QStringLiteral("Файл не записан: %1").arg(m_file);
        return false;
    }

    // A column's text in UTF-8.
    const QByteArray &Utf8(size_t column, const QString &text)
    {
        return m_texts.Get(column, text, [](const QString &t) { return t.toUtf8(); });
    }

    // Day 0 is 30 December and not the 31st because Excel counts a 29 February 1900 that did not
    // exist. From 1 March 1900 on, plain day counting from here gives Excel's numbers.
    static inline const QDate kExcelEpoch = QDate(1899, 12, 30);

    QString m_file;
    QByteArray m_tmp;
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_bold = nullptr;
    lxw_format *m_date = nullptr;
    lxw_format *m_two = nullptr;
    // Next row to write in the current sheet, counted from 0.
    lxw_row_t m_row = 0;
    QSet<QString> m_names;
    LastPerColumn<QString> m_texts;
    QString m_error;
};

// A date-time pattern of digits, AM/PM and literals ("dd.MM.yyyy H:mm",
// "M/d/yy h:mm AP") written by hand: QLocale asks the system locale for its
// digits on every call, which costs more than the rest of a row. Not valid
// where the pattern holds anything else (month names, zones, quotes):
// QLocale writes those.
class TimePattern {
public:
    // Splits the pattern into runs of one repeated character. "dd.MM.yyyy H:mm" becomes day 2,
    // ".", month 2, ".", year 4, a space, hour 1, ":" and minute 2, so 5 March 2024, 9:07 is
    // written "05.03.2024 9:07". An early return leaves m_valid false, and Text then ignores
    // whatever pieces were gathered.
    TimePattern(const QString &pattern, const QLocale &locale)
    {
        if (locale.zeroDigit() != QLatin1String("0"))
            return;
        // As QLocale: 'h' counts to 12 wherever the pattern has an AM/PM.
        const bool twelve = pattern.contains(QLatin1Char('a'), Qt::CaseInsensitive);
        m_am = locale.amText();
        m_pm = locale.pmText();
        for (qsizetype i = 0; i < pattern.size();) {
            const char16_t c = pattern[i].unicode();
            qsizetype n = 1;
            while (i + n < pattern.size() && pattern[i + n].unicode() == c)
                ++n;
            Piece piece{Part::Literal, int(n), {}};
            if (c == u'a' || c == u'A') {
                // The mark is "A" or "AP", not a run of one letter, so n is set anew. The case of
                // its first letter decides the case of the output.
                n = i + 1 < pattern.size() && pattern[i + 1].toLower() == QLatin1Char('p') ? 2 : 1;
                piece.part = c == u'a' ? Part::ampm : Part::AmPm;
            } else if (n > 2 && c != u'y' && pattern[i].isLetter()) {
                // Three or more of a letter can ask for names, as "MMM" does. Years are let
                // through to their own test, which takes "yy" and "yyyy"; "yyy" falls to the last
                // letter test and is refused there.
                return;
            } else if (c == u'd') {
                piece.part = Part::Day;
            } else if (c == u'M') {
                piece.part = Part::Month;
            } else if (c == u'y' && (n == 2 || n == 4)) {
                piece.part = Part::Year;
            } else if (c == u'h') {
                piece.part = twelve ? Part::Hour12 : Part::Hour;
            } else if (c == u'H') {
                piece.part = Part::Hour;
            } else if (c == u'm') {
                piece.part = Part::Minute;
            } else if (c == u's') {
                piece.part = Part::Second;
            } else if (pattern[i].isLetter() || c == u'\'') {
                return;
            } else {
                piece.literal = pattern.mid(i, n);
            }
            m_pieces.push_back(std::move(piece));
            i += n;
        }
        m_valid = true;
    }

    // Empty where QLocale has to write it (years of other than four digits).
    QString Text(const QDateTime &time) const
    {
        const QDate d = time.date();
        const QTime t = time.time();
        // An invalid date has year 0, so it is left to QLocale as well.
        if (!m_valid || d.year() < 1000 || d.year() > 9999)
            return {};
        QString out;
        // Pads to two places at most: 5 is "5" at width 1 and "05" at width 2. Four-digit years
        // need no padding, and "yy" passes the year modulo 100, so 2005 gives "05".
        const auto number = [&](int value, int width) {
            if (width == 2 && value < 10)
                out += QLatin1Char('0');
            out += QString::number(value);
        };
        for (const Piece &p : m_pieces) {
            switch (p.part) {
            case Part::Literal:
                out += p.literal;
                break;
            case Part::Day:
                number(d.day(), p.width);
                break;
            case Part::Month:
                number(d.month(), p.width);
                break;
            case Part::Year:
                number(p.width == 2 ? d.year() % 100 : d.year(), p.width);
                break;
            case Part::Hour:
                number(t.hour(), p.width);
                break;
            case Part::Hour12:
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                number(t.hour() % 12 == 0 ? 12 : t.hour() % 12, p.width);
                break;
            case Part::Minute:
                number(t.minute(), p.width);
                break;
            case Part::Second:
                number(t.second(), p.width);
                break;
            case Part::AmPm:
                out += (t.hour() < 12 ? m_am : m_pm).toUpper();
                break;
            case Part::ampm:
                out += (t.hour() < 12 ? m_am : m_pm).toLower();
                break;
            }
        }
        return out;
    }

private:
    enum class Part { Literal, Day, Month, Year, Hour, Hour12, Minute, Second, AmPm, ampm };
    struct Piece {
        Part part;
        int width;
        QString literal;
    };
    std::vector<Piece> m_pieces;
    QString m_am, m_pm;
    bool m_valid = false;
};

// One table in one file. Fields are separated by ';' because the locale's decimal point may be a
// comma: "18,5" then needs no quotes.
class ExcelCsv final : public TableWriter {
public:
    ExcelCsv(const QString &file, const QLocale &locale)
        : m_file(file), m_locale(locale), m_timeFormat(locale.dateTimeFormat(QLocale::ShortFormat)),
          m_pattern(m_timeFormat, locale)
    {
        // Numbers as Excel reads them back in this locale: no group separators.
        m_locale.setNumberOptions(QLocale::OmitGroupSeparator);
        // What QLocale puts in a number, asked once.
        m_plainDigits = m_locale.zeroDigit() == QLatin1String("0");
        m_point = m_locale.decimalPoint().toUtf8();
        m_minus = m_locale.negativeSign().toUtf8();
    }

    bool Begin(const QString &, const std::vector<Column> &columns) override
    {
        // Set before the file is opened, so Begin is not tried again after a failed open, and
        // Finish can tell a failed start from none.
        if (m_begun) {
            m_error = QStringLiteral("В файл CSV входит одна таблица");
            return false;
        }
        m_begun = true;
        m_out.setFileName(m_file);
        if (!m_out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_error = QStringLiteral("Файл не создан: %1: %2").arg(m_file, m_out.errorString());
            return false;
        }
        QStringList header;
        for (const Column &c : columns)
            header << Quoted(HeaderText(c));
        // The byte order mark tells Excel that the text is UTF-8; without it Excel may read the
        // file in the system's code page.
        return Put("\xEF\xBB\xBF" + header.join(QLatin1Char(';')).toUtf8() + "\r\n");
    }

    bool Write(const std::vector<Row> &rows) override
    {
        if (!m_out.isOpen())
            return false;
        // The block's bytes made straight in UTF-8: no text per field.
        QByteArray block;
        // An estimate that spares regrowth; the array still grows when rows are longer.
        block.reserve(qsizetype(rows.size()) * 128);
        for (const Row &row : rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                if (c > 0)
                    block += ';';
                const Cell &cell = row[c];
                switch (cell.kind) {
                case Cell::Kind::Empty:
                    break;
                case Cell::Kind::Text:
                    block += TextBytes(c, cell.text);
                    break;
                case Cell::Kind::Number:
                    // AppendFixed adds nothing when it returns false, so QLocale's text can follow
                    // without half a number before it. Negative decimals ask for the shortest form
                    // that reads back as the same value.
                    if (!AppendFixed(block, cell.number, cell.decimals))
                        block +=
                            (cell.decimals < 0 ? m_locale.toString(cell.number, 'g', QLocale::FloatingPointShortest)
                                               : m_locale.toString(cell.number, 'f', cell.decimals))
                                .toUtf8();
                    break;
                case Cell::Kind::DateTime:
                    block += TimeBytes(c, cell.time);
                    break;
                }
            }
            block += "\r\n";
        }
        return Put(block);
    }

    bool Finish() override
    {
        // QFile buffers its output, so a full disk may show up only in this flush and not in Put.
        if (m_out.isOpen() && !m_out.flush() && m_error.isEmpty())
            m_error = QStringLiteral("Файл не записан: %1: %2").arg(m_file, m_out.errorString());
        m_out.close();
        // Without a Begin there is no file, which counts as a failure.
        if (!m_begun && m_error.isEmpty())
            m_error = QStringLiteral("Файл не записан: %1").arg(m_file);
        return m_error.isEmpty();
    }

    QString Error() const override { return m_error; }

private:
    // `value` with `decimals` places as QLocale writes it ('f', no group
    // separators); false where QLocale has to: no plain digits, 'g', a
    // value too large or not finite, "-0,00", or a half-way case (QLocale
    // rounds those up, the C library to even).
    bool AppendFixed(QByteArray &out, double value, int decimals) const
    {
        // These limits also keep the rounded text well inside the buffer: a sign, at most 10
        // digits, a point and 6 places are 18 characters.
        if (!m_plainDigits || decimals < 0 || decimals > 6 || !std::isfinite(value) || std::fabs(value) >= 1e9)
            return false;
        char buffer[64];
        // Below 1e9 a half-way value is exact: its shortest digits end in 5
        // one place past `decimals`.
        const std::to_chars_result shortest =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        // A tiny value such as 1e-300 needs more than 64 characters in fixed form and leaves here.
        if (shortest.ec != std::errc())
            return false;
        const char *point = std::find(buffer, shortest.ptr, '.');
        // 0.125 to 2 places has 3 digits after the point and ends in 5, so QLocale rounds it.
        // 18.46 to 1 place has one digit too many as well but ends in 6, so it goes on and becomes
        // 18.5, written with m_point.
        if (point != shortest.ptr && shortest.ptr - point - 1 == decimals + 1 && shortest.ptr[-1] == '5')
            return false;
        const std::to_chars_result fixed =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
        if (fixed.ec != std::errc())
            return false;
        const char *p = buffer, *end = fixed.ptr;
        if (*p == '-') {
            // -0.001 to 2 places prints as "-0.00": only zeros and the point follow the sign, so
            // QLocale writes it. This is the last return of false, and it comes before anything is
            // added to `out`.
            if (std::all_of(p + 1, end, [](char c) { return c == '0' || c == '.'; }))
                return false;
            out += m_minus;
            ++p;
        }
        const char *dot = std::find(p, end, '.');
        out.append(p, dot - p);
        if (dot != end) {
            out += m_point;
            out.append(dot + 1, end - dot - 1);
        }
        return true;
    }

    // A column's text, quoted and in UTF-8.
    const QByteArray &TextBytes(size_t column, const QString &text)
    {
        // The quoted form is what is kept, so a repeated text is not searched for special
        // characters again.
        return m_texts.Get(column, text, [](const QString &t) { return Quoted(t).toUtf8(); });
    }

    // A column's time as the locale writes it, quoted and in UTF-8.
    const QByteArray &TimeBytes(size_t column, const QDateTime &time)
    {
        return m_times.Get(column, time, [this](const QDateTime &t) {
            QString text = m_pattern.Text(t);
            // Empty when the pattern or the year is one that TimePattern does not write.
            if (text.isEmpty())
                text = m_locale.toString(t, m_timeFormat);
            return Quoted(text).toUtf8();
        });
    }

    static QString Quoted(const QString &text)
    {
        // A comma needs no quotes here, as the separator is ';'. Inner quotes are doubled before
        // the outer pair is added: a;"b" becomes "a;""b""".
        if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
            && !text.contains(QLatin1Char('\r')))
            return text;
        QString q = text;
        q.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }

    bool Put(const QByteArray &bytes)
    {
        // A short count is as much a failure as -1, since part of the block would be lacking.
        if (m_out.write(bytes) == bytes.size())
            return true;
        m_error = QStringLiteral("Файл не записан: %1: %2").arg(m_file, m_out.errorString());
        return false;
    }

    QString m_file;
    QLocale m_locale;
    QString m_timeFormat;
    // Has to stay declared after m_timeFormat, which it is built from: members are initialised in
    // the order of declaration.
    TimePattern m_pattern;
    bool m_plainDigits = false;
    QByteArray m_point, m_minus;
    LastPerColumn<QString> m_texts;
    LastPerColumn<QDateTime> m_times;
    QFile m_out;
    bool m_begun = false;
    QString m_error;
};

// Runs the wrapped writer on one thread of its own. Begin and Write only queue a job: true means
// accepted, not written, and a failure shows as false from a later call and from Finish. m_mutex
// guards the queue, the spent rows and the changes of the flags; Error touches the writer only
// while the thread is idle.
class Background final : public TableWriter {
public:
    explicit Background(std::unique_ptr<TableWriter> writer) : m_writer(std::move(writer))
    {
        // Started in the body, once the members exist, because Run uses the mutex and the queue at
        // once.
        m_thread = std::thread([this] { Run(); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor goes
    // through Finish, which joins it.
    ~Background() override { Finish(); }

    bool Begin(const QString &title, const std::vector<Column> &columns) override
    {
        return Push({Job::Kind::Begin, title, columns, {}});
    }
    // Copies the rows, as the caller keeps its own; the overload for temporaries moves them into
    // the job.
    bool Write(const std::vector<Row> &rows) override { return Push({Job::Kind::Write, {}, {}, rows}); }
    bool Write(std::vector<Row> &&rows) override { return Push({Job::Kind::Write, {}, {}, std::move(rows)}); }

    bool Finish() override
    {
        // Once joined, later calls, the destructor's among them, return the same result.
        // m_finished needs no lock here, because the thread that sets it has ended by then.
        if (!m_thread.joinable())
            return m_finished;
        Push({Job::Kind::Finish, {}, {}, {}});
        m_thread.join();
        return m_finished;
    }

    QString Error() const override
    {
        // A job leaves the queue before it is written, so an empty queue alone does not mean idle.
        // The lock stays held while the writer is asked, which keeps Run from starting another
        // job.
        std::unique_lock<std::mutex> lock(m_mutex);
        // What the writer says once it has done what it was given.
        m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
        return m_writer->Error();
    }

private:
    struct Job {
        enum class Kind { Begin, Write, Finish } kind;
        QString title;
        std::vector<Column> columns;
        std::vector<Row> rows;
    };

    bool Push(Job &&job)
    {
        // Declared before the lock, so on the early return the lock is released first and the rows
        // are freed outside it.
        std::vector<std::vector<Row>> spent;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Two jobs may wait while a third is being written, which bounds the memory when the
        // caller is faster than the disk. A failure ends the wait, so the caller learns of it.
        m_changed.wait(lock, [this] { return m_jobs.size() < 2 || m_failed; });
        spent.swap(m_spent);
        // Finish is queued even after a failure: it is the one job that makes Run return, and
        // without it the join would wait for ever.
        if (m_failed && job.kind != Job::Kind::Finish)
            return false;
        m_jobs.push_back(std::move(job));
        // The caller, Error and Run wait on the same variable with different tests, so all of them
        // are woken; waking just one might pick a waiter that cannot go on.
        m_changed.notify_all();
        lock.unlock();
        // Freed here, on the thread that made them: freed on the writer's,
        // each cell went back to this thread's heap under its lock, fought
        // over whenever both threads ran at once.
        spent.clear();
        return true;
    }

    void Run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Set under the same lock as the pop, so Error cannot find the queue empty and the
                // writer seemingly idle in between.
                m_busy = true;
            }
            bool ok = true;
            if (job.kind == Job::Kind::Finish) {
                // Called even after a failure, so that the writer can close its file; m_failed
                // still makes the result false.
                const bool finished = m_writer->Finish();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_finished = finished && !m_failed;
                m_busy = false;
                m_changed.notify_all();
                return;
            }
            // Read without the lock, as this thread alone changes m_failed. After a failure,
            // further jobs are taken and dropped, so the queue drains and Finish gets its turn.
            if (!m_failed)
                ok = job.kind == Job::Kind::Begin ? m_writer->Begin(job.title, job.columns) : m_writer->Write(job.rows);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!job.rows.empty())
                m_spent.push_back(std::move(job.rows));
            m_failed = m_failed || !ok;
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::unique_ptr<TableWriter> m_writer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<std::vector<Row>> m_spent; // written, for the caller to free
    bool m_busy = false;
    bool m_failed = false;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<TableWriter> InBackground(std::unique_ptr<TableWriter> writer)
{
    return std::make_unique<Background>(std::move(writer));
}

std::unique_ptr<TableWriter> XlsxWriter(const QString &file)
{
    return std::make_unique<Xlsx>(file);
}

std::unique_ptr<TableWriter> ExcelCsvWriter(const QString &file, const QLocale &locale)
{
    return std::make_unique<ExcelCsv>(file, locale);
}

bool WriteTable(TableWriter &writer, const Table &table)
{
    // A failed Begin skips the rows. Finish is left to the caller, who can first add more tables
    // where the writer takes them, as Xlsx does.
    return writer.Begin(table.title, table.columns) && writer.Write(table.rows);
}

} // namespace archive
