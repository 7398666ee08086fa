#pragma once
// The locales tests run under: a test under a named locale sets both the C
// library's (what printf-family and strtod follow) and Qt's default, so that
// a text built with the wrong one shows the wrong separator; texts written
// with a point are turned into the running locale's.
#include <QByteArray>
#include <QChar>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <cctype>
#include <clocale>
#include <string>
#include <vector>

namespace testsupport {

struct TestLocale {
    const char *name;
    QChar point; // decimal separator expected under it
    QChar group; // group separator expected under it
};

// The C locale and the desktops the program is used on: comma and point
// decimals, point, comma and no-break space groups.
inline const std::vector<TestLocale> &testLocales()
{
    static const std::vector<TestLocale> locales = {
        {"C", QLatin1Char('.'), QLatin1Char(',')},
        {"ru_RU.UTF-8", QLatin1Char(','), QChar(0x00A0)},
        {"de_DE.UTF-8", QLatin1Char(','), QLatin1Char('.')},
        {"en_US.UTF-8", QLatin1Char('.'), QLatin1Char(',')},
    };
    return locales;
}

// Sets both locales for its lifetime and puts the previous ones back.
class LocaleScope {
public:
    explicit LocaleScope(const char *name) : m_previousQt(QLocale())
    {
        if (const char *current = std::setlocale(LC_ALL, nullptr))
            m_previousC = current;
        m_ok = std::setlocale(LC_ALL, name) != nullptr;
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope()
    {
        std::setlocale(LC_ALL, m_previousC.c_str());
        QLocale::setDefault(m_previousQt);
    }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

    // False when the C library does not have the locale (not generated).
    bool ok() const { return m_ok; }

private:
    std::string m_previousC = "C";
    QLocale m_previousQt;
    bool m_ok = false;
};

// The text with '.' and ',' swapped for the locale's separators ("#,##0.00"
// style in, the locale's own out).
inline QString localized(const QString &text, const TestLocale &locale)
{
    QString out;
    for (QChar c : text)
        out += c == QLatin1Char('.') ? locale.point : c == QLatin1Char(',') ? locale.group : c;
    return out;
}

// The text with each point between two digits made the decimal separator of
// the locale in force (Qt's default: what the windows and varnex show).
inline QString inRunningLocale(QString text)
{
    static const QRegularExpression decimal(QStringLiteral("(?<=\\d)\\.(?=\\d)"));
    return text.replace(decimal, QLocale().decimalPoint());
}

// The same for bytes in an ASCII-compatible encoding (UTF-8, 1251).
inline QByteArray inRunningLocale(const QByteArray &bytes)
{
    const QByteArray point = QLocale().decimalPoint().toLatin1();
    QByteArray out = bytes;
    for (qsizetype i = 1; i + 1 < out.size(); ++i)
        if (out[i] == '.' && std::isdigit(static_cast<unsigned char>(out[i - 1]))
            && std::isdigit(static_cast<unsigned char>(out[i + 1])))
            out.replace(i, 1, point);
    return out;
}

} // namespace testsupport
