// The analyzer clock's text: the locale's short date and its short time
// without seconds.
#include "WindowCommon.h"

#include <QtTest>

// Checks ShortTimeFormat by formatting one fixed time, 21:05:09, in four locales, where the nine
// seconds must not show, and checks that ClockText turns a clock value of 0 into an empty string.
class TestClockText : public QObject {
    Q_OBJECT
private slots:
    void shortTimeWithoutSeconds_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::newRow("C") << "C"
                           << "21:05";
        QTest::newRow("ru_RU") << "ru_RU"
                               << "21:05";
        QTest::newRow("en_US") << "en_US"
                               << "9:05\u202FPM";
        QTest::newRow("de_DE") << "de_DE"
                               << "21:05";
    }
    void shortTimeWithoutSeconds()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        const QLocale l(locale);
        QString shown = l.toString(QTime(21, 5, 9), ShortTimeFormat(l));
        shown.replace(QChar(' '), QChar(0x202F)); // the AM/PM gap differs between CLDR versions
        // The expected text gets the same replacement as the shown one, so a plain space and
        // U+202F before PM compare as equal.
        time.replace(QChar(' '), QChar(0x202F));
        QCOMPARE(shown, time);
    }
    void emptyForNoClock() { QCOMPARE(ClockText(0), QString()); }
};

QTEST_MAIN(TestClockText)
#include "tst_clocktext.moc"
