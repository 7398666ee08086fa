/*
 * Tests TNumberEdit by using it as a person would: numbers are set, typed, pasted or clicked into,
 * the focus moves on, and the shown text, Value() and the textRejected signal are compared with
 * what is expected. Input is checked in two stages. Typed keys are filtered one by one, while text
 * from setText or the clipboard stands untouched until the focus leaves; then it is read and
 * reformatted, or refused in favour of the earlier number. Tests that need real entering and
 * leaving use FieldWindow, whose ready() must succeed before enter() and leave() mean anything.
 */
#include "numedit.h"
#include "TestLocales.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

// Data columns go through Qt's meta types, so the enum has to be declared to them before a column
// can hold it.
Q_DECLARE_METATYPE(TNumberEdit::TNumberEditType)

namespace {

// A fixed locale with '.' for decimals and ',' for groups keeps the expected texts independent of
// the machine's settings.
QLocale pointLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}
// The counterpart, with ',' for decimals.
QLocale commaLocale()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

// QFETCH finds a column by the variable's name, so this name must match the one in ENTER_LOCALE.
void addLocaleColumn()
{
    QTest::addColumn<QString>("locale");
}

// A macro and not a function, because scope has to live until the test function ends and QFAIL has
// to return from the test itself. It declares locale and scope, so it can stand only once in a
// block. A locale that is not available fails the test and does not skip it.
#define ENTER_LOCALE()                                                                                                 \
    QFETCH(QString, locale);                                                                                           \
    const testsupport::LocaleScope scope(qPrintable(locale));                                                          \
    if (!scope.ok())                                                                                                   \
    QFAIL(qPrintable(locale + QStringLiteral(" is not generated (scripts/varnex.sh test generates it)")))

// A window with the field and a second control that can take the focus away.
struct FieldWindow {
    QWidget window;
    // Both edits become children of window through the layout and are deleted with it.
    TNumberEdit *field;
    QLineEdit *other;

    FieldWindow()
    {
        auto *layout = new QVBoxLayout(&window);
        field = new TNumberEdit;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        // Activation finishes later, in the event loop; ready() waits for it.
        window.show();
        window.activateWindow();
    }

    // Ready with the focus on the other control, so that entering is real.
    bool ready()
    {
        // A widget gets the keyboard focus only in an active window, so this wait comes before the
        // focus is set.
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        other->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([this] { return other->hasFocus(); });
    }

    // Enters as the Tab key does, which selects the whole number; several tests rely on the first
    // key replacing it. A time-out returns from enter() only, so the failure is recorded while the
    // calling test runs on.
    void enter()
    {
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
    }
    // Losing the focus is what makes the field read its text, so Value() and the reformatted text
    // are checked after this.
    void leave()
    {
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!field->hasFocus());
    }
};

} // namespace

class TstNumberEdit : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init() before and cleanup() after each test function and each data row, also
    // when one fails. A comma locale set by one row therefore cannot reach the next.
    void init() { QLocale::setDefault(pointLocale()); }
    void cleanup() { QLocale::setDefault(pointLocale()); }

    void creation();
    void displayFormat_data();
    void displayFormat();
    void typing_data();
    void typing();
    void leaving_data();
    void leaving();
    void displayInLocale_data();
    void displayInLocale();
    void entryInLocale_data();
    void entryInLocale();
    void escapeRestoresValueOfEntry();
    void ctrlASelectsTheNumber();
    void firstClickSelectsUntilTypedInto();
    void returnGoesToTheDialog();
    void escapeStaysInTheField();
    void propertiesByName();
};

void TstNumberEdit::creation()
{
    // Set before the field is built: the format keeps its '.' whatever the locale, while the shown
    // text takes the comma.
    QLocale::setDefault(commaLocale());
    TNumberEdit field;
    QCOMPARE(field.EntryRequired(), TNumberEdit::floatingpointvalue);
    QCOMPARE(field.DisplayFormat(), QStringLiteral("0.00;-0.00"));
    QCOMPARE(field.text(), QStringLiteral("0,00"));
    QCOMPARE(field.Value(), 0.0L);
    QCOMPARE(field.size(), QSize(121, 25));
    QCOMPARE(field.sizeHint(), QSize(121, 25));
    QVERIFY(field.alignment() & Qt::AlignRight);

    // The kind brings its own format, which a later format overrides.
    field.setEntryRequired(wordvalue);
    QCOMPARE(field.DisplayFormat(), QStringLiteral("0;-0"));
    QCOMPARE(field.text(), QStringLiteral("0"));
    field.setDisplayFormat(QStringLiteral("0.0"));
    QCOMPARE(field.text(), QStringLiteral("0,0"));
    // Setting the same kind again still resets the format, so a format of one's own has to be set
    // after the kind.
    field.setEntryRequired(wordvalue);
    QCOMPARE(field.DisplayFormat(), QStringLiteral("0;-0"));
}

// The formats have one to three sections split by ';', for positive, negative and zero. '0' stands
// for a digit that is shown in any case, '#' for one shown only if needed. They are written with
// '.' and ',' in every locale.
void TstNumberEdit::displayFormat_data()
{
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    QTest::newRow("word 7") << false << "0;-0" << 7.0 << "7";
    QTest::newRow("negative integer") << false << "0;-0" << -12.0 << "-12";
    // Rounding halves to even would give 2 here; the field must show 3, and -3 for -2.5.
    QTest::newRow("half rounds away from zero") << false << "0;-0" << 2.5 << "3";
    QTest::newRow("negative half") << false << "0;-0" << -2.5 << "-3";
    // -0.4 rounds to 0, and the negative section would turn that into "-0"; the sign has to go.
    QTest::newRow("tiny negative shows plain zero") << false << "0;-0" << -0.4 << "0";
    QTest::newRow("two decimals point") << false << "0.00;-0.00" << 3.14159 << "3.14";
    QTest::newRow("two decimals comma") << true << "0.00;-0.00" << -3.5 << "-3,50";
    QTest::newRow("large word") << false << "0;-0" << 65535.0 << "65535";
    QTest::newRow("grouping") << false << "#,##0.00" << 1234567.891 << "1,234,567.89";
    // Without a negative section the value brings its own minus, and the half in -1.25 again
    // rounds away from zero.
    QTest::newRow("one section negative") << false << "0.0" << -1.25 << "-1.3";
    QTest::newRow("optional decimals") << false << "0.##" << 1.5 << "1.5";
    // Text in single quotes is shown as it stands, without the quotes.
    QTest::newRow("zero section") << false << "0;-0;'none'" << 0.0 << "none";
    QTest::newRow("literal suffix") << false << "0 'kg'" << 12.0 << "12 kg";
}

void TstNumberEdit::displayFormat()
{
    QFETCH(bool, comma);
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QLocale::setDefault(comma ? commaLocale() : pointLocale());

    TNumberEdit field;
    // The kind comes first, since it would otherwise replace the format under test. Rows such as
    // -12 and 3.14 in a word field show that setValue does not hold a number to the kind's range;
    // that is checked for entered text.
    field.setEntryRequired(wordvalue);
    field.setDisplayFormat(format);
    field.setValue(value);
    QCOMPARE(field.text(), shown);
}

// A refused key changes nothing and does not stop the ones after it: "1a.,2 " typed into an empty
// word field leaves "12".
void TstNumberEdit::typing_data()
{
    QTest::addColumn<TNumberEdit::TNumberEditType>("kind");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selEnd"); // equal to selStart: caret only
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");

    const auto word = TNumberEdit::wordvalue;
    const auto integer = TNumberEdit::integervalue;
    const auto longint = TNumberEdit::longintvalue;
    const auto real = TNumberEdit::floatingpointvalue;

    QTest::newRow("word 65535") << word << false << "" << 0 << 0 << "65535"
                                << "65535";
    // 655350 would pass the word's upper limit of 65535, so the key is dropped.
    QTest::newRow("word further 0") << word << false << "65535" << 5 << 5 << "0"
                                    << "65535";
    // A word has no sign, so the minus is refused wherever the caret stands.
    QTest::newRow("word minus at 0") << word << false << "655" << 0 << 0 << "-"
                                     << "655";
    QTest::newRow("word minus in middle") << word << false << "655" << 2 << 2 << "-"
                                          << "655";
    QTest::newRow("word minus at end") << word << false << "655" << 3 << 3 << "-"
                                       << "655";
    // A refused key must not delete the selection either, or the field would end up empty.
    QTest::newRow("word minus over all") << word << false << "655" << 0 << 3 << "-"
                                         << "655";
    QTest::newRow("word letters and separator dropped") << word << false << "" << 0 << 0 << "1a.,2 "
                                                        << "12";
    // The limit applies to the text as it would be after the key: 9 in place of the selected 6
    // gives 95535, which is too large, so the 6 stays.
    QTest::newRow("word digit over selection") << word << false << "65535" << 0 << 1 << "9"
                                               << "65535";

    // 32767 is the upper limit, so after 3276 a 7 passes and an 8 does not.
    QTest::newRow("int 7 after 3276") << integer << false << "3276" << 4 << 4 << "7"
                                      << "32767";
    QTest::newRow("int 8 after 3276") << integer << false << "3276" << 4 << 4 << "8"
                                      << "3276";
    // The lower limit is one further from zero: -32768 passes where 32768 did not, and -32769 is
    // refused again.
    QTest::newRow("int 8 after -3276") << integer << false << "-3276" << 5 << 5 << "8"
                                       << "-32768";
    QTest::newRow("int 9 after -3276") << integer << false << "-3276" << 5 << 5 << "9"
                                       << "-3276";
    QTest::newRow("int minus only at start") << integer << false << "12" << 1 << 1 << "-"
                                             << "12";
    QTest::newRow("int minus at start") << integer << false << "12" << 0 << 0 << "-"
                                        << "-12";
    QTest::newRow("int no separator") << integer << false << "12" << 2 << 2 << ".,"
                                      << "12";

    QTest::newRow("long digit by digit") << longint << false << "" << 0 << 0 << "2147483647"
                                         << "2147483647";
    // The same one-sided limit at 32 bits: 2147483648 is refused here, and with a minus it is
    // accepted below.
    QTest::newRow("long nine then 8") << longint << false << "214748364" << 9 << 9 << "8"
                                      << "214748364";
    QTest::newRow("long minus nine then 8") << longint << false << "-214748364" << 10 << 10 << "8"
                                            << "-2147483648";
    // 10000000000 does not fit into 32 bits at all, so the check has to notice it without
    // overflowing.
    QTest::newRow("long eleventh digit") << longint << false << "1000000000" << 10 << 10 << "0"
                                         << "1000000000";

    // The second separator is dropped but the 7 after it still counts, giving 1.57. It makes no
    // difference which separator key is pressed.
    QTest::newRow("float second point") << real << false << "1.5" << 3 << 3 << ".7"
                                        << "1.57";
    QTest::newRow("float second comma") << real << false << "1.5" << 3 << 3 << ",7"
                                        << "1.57";
    // The selection covers just the point, so the comma key may replace it. It comes out as the
    // locale's own '.', and the 7 then goes in behind it: 1.75.
    QTest::newRow("float comma replaces selected point") << real << false << "1.5" << 1 << 2 << ",7"
                                                         << "1.75";
    QTest::newRow("float point becomes comma") << real << true << "" << 0 << 0 << "3.25"
                                               << "3,25";
    QTest::newRow("float comma locale second") << real << true << "1,5" << 3 << 3 << ".7"
                                               << "1,57";
    QTest::newRow("float minus") << real << false << "2.5" << 0 << 0 << "-"
                                 << "-2.5";

    // 5 before the sign would read "5-12", so it is refused. In the next row the selection covers
    // "-1", and the same key replaces both to give 52.
    QTest::newRow("digit before minus") << real << false << "-12" << 0 << 0 << "5"
                                        << "-12";
    QTest::newRow("digit over minus and digit") << real << false << "-12" << 0 << 2 << "5"
                                                << "52";
    QTest::newRow("int digit before minus") << integer << false << "-12" << 0 << 0 << "5"
                                            << "-12";

    // QTest sends \b as the Backspace key.
    QTest::newRow("backspace edits") << word << false << "123" << 3 << 3 << "\b4"
                                     << "124";
    // The literal is in two parts because a hexadecimal escape would take the 4 as a further digit
    // of its own.
    QTest::newRow("delete edits") << word << false << "123" << 0 << 0
                                  << "\x7f"
                                     "4"
                                  << "423";
}

void TstNumberEdit::typing()
{
    QFETCH(TNumberEdit::TNumberEditType, kind);
    QFETCH(bool, comma);
    QFETCH(QString, start);
    QFETCH(int, selStart);
    QFETCH(int, selEnd);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    QLocale::setDefault(comma ? commaLocale() : pointLocale());

    FieldWindow w;
    QVERIFY(w.ready());
    w.field->setEntryRequired(kind);
    w.enter();
    // The text goes in after entering, so that the selection made on entry cannot undo the caret
    // or selection set next.
    w.field->setText(start);
    if (selEnd > selStart)
        w.field->setSelection(selStart, selEnd - selStart);
    else
        w.field->setCursorPosition(selStart);

    // One key at a time, so that each meets the filter with the text the previous one left behind.
    for (QChar c : keys) {
        if (c == QChar(127))
            QTest::keyClick(w.field, Qt::Key_Delete); // no ASCII mapping in QTest
        else
            QTest::keyClick(w.field, c.toLatin1());
    }
    QCOMPARE(w.field->text(), result);
}

// What becomes of a text when the focus leaves. In rejected rows the value falls back to 7 and the
// signal is expected once; in the others the text becomes the new value, shown in the kind's own
// format.
void TstNumberEdit::leaving_data()
{
    QTest::addColumn<TNumberEdit::TNumberEditType>("kind");
    QTest::addColumn<bool>("paste"); // paste through the clipboard, or setText
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("rejected");

    const auto word = TNumberEdit::wordvalue;
    const auto integer = TNumberEdit::integervalue;
    const auto longint = TNumberEdit::longintvalue;
    const auto real = TNumberEdit::floatingpointvalue;

    // Every field starts at 7.
    QTest::newRow("parentheses negative") << real << false << "(12)" << -12.0 << "-12.00" << false;
    QTest::newRow("letters dropped") << real << false << "1a2" << 12.0 << "12.00" << false;
    QTest::newRow("empty is zero") << real << false << "" << 0.0 << "0.00" << false;
    QTest::newRow("minus anywhere") << real << false << "3.5-" << -3.5 << "-3.50" << false;
    // Two separators, or one without digits, do not make a number and are refused, unlike the
    // empty text above, which counts as zero.
    QTest::newRow("two separators") << real << false << "1.2.3" << 7.0 << "7.00" << true;
    QTest::newRow("separator alone") << real << false << "." << 7.0 << "7.00" << true;
    QTest::newRow("float pasted") << real << true << "12.5 kg" << 12.5 << "12.50" << false;

    QTest::newRow("word 65535") << word << false << "65535" << 65535.0 << "65535" << false;
    // The key filter would stop 99999 at its last digit. setText and paste do not pass through
    // that filter, so the range has to be checked again on leaving.
    QTest::newRow("word 99999 set") << word << false << "99999" << 7.0 << "7" << true;
    QTest::newRow("word 99999 pasted") << word << true << "99999" << 7.0 << "7" << true;
    // The minus is not simply dropped as a stray letter is; that would turn the entry into an
    // acceptable 5.
    QTest::newRow("word -5 set") << word << false << "-5" << 7.0 << "7" << true;
    QTest::newRow("word -5 pasted") << word << true << "-5" << 7.0 << "7" << true;
    // The fraction takes it over the limit, and the entry is refused whole instead of being cut to
    // 65535.
    QTest::newRow("word 65535.6") << word << false << "65535.6" << 7.0 << "7" << true;
    QTest::newRow("int -32768") << integer << false << "-32768" << -32768.0 << "-32768" << false;
    QTest::newRow("int -32769") << integer << false << "-32769" << 7.0 << "7" << true;
    QTest::newRow("long -2147483648") << longint << false << "-2147483648" << -2147483648.0 << "-2147483648" << false;
    QTest::newRow("long 2147483648") << longint << true << "2147483648" << 7.0 << "7" << true;
}

void TstNumberEdit::leaving()
{
    QFETCH(TNumberEdit::TNumberEditType, kind);
    QFETCH(bool, paste);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(QString, shown);
    QFETCH(bool, rejected);

    FieldWindow w;
    QVERIFY(w.ready());
    w.field->setEntryRequired(kind);
    // Set before entering, so this is the number a refused text falls back to.
    w.field->setValue(7);
    QSignalSpy rejects(w.field, &TNumberEdit::textRejected);

    w.enter();
    if (paste) {
        QApplication::clipboard()->setText(text);
        // paste() replaces the selection, so the clipboard text becomes the whole content.
        w.field->selectAll();
        w.field->paste();
    } else {
        w.field->setText(text);
    }
    // Even a text such as "1.2.3" must still stand unchanged while the field has the focus.
    QCOMPARE(w.field->text(), text);
    w.leave();

    // The values in the table are exact in a double, so narrowing the long double loses nothing.
    QCOMPARE(static_cast<double>(w.field->Value()), value);
    QCOMPARE(w.field->text(), shown);
    // Exactly one signal: writing the old number back must not count as a second refusal.
    QCOMPARE(rejects.count(), rejected ? 1 : 0);
}

// Shown with the separators of the locale in force, the same digits in each.
void TstNumberEdit::displayInLocale_data()
{
    addLocaleColumn();
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown"); // with '.' and ',' as under C
    // 1e30 has no exact binary form. The nearest double is 1000000000000000019884624838656, and
    // the field has to show each of those digits instead of filling up with zeros; the same goes
    // for -1e35.
    const struct {
        const char *format;
        double value;
        const char *shown;
    } cases[] = {
        {"0.00;-0.00", 0.0, "0.00"},
        {"0.00;-0.00", -2.0, "-2.00"},
        {"0.00;-0.00", 1027.25, "1027.25"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"0.00;-0.00", 1e30, "1000000000000000019884624838656.00"},
        {"0.0", -1e35, "-99999999999999996863366107917975552.0"},
    };
    // Pairs each locale with each case. The row's name carries both, so a failure tells which
    // combination broke.
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        for (const auto &c : cases)
            QTest::addRow("%s %s %s", l.name, c.format, c.shown)
                << QString::fromLatin1(l.name) << QString::fromLatin1(c.format) << c.value
                << testsupport::localized(QString::fromLatin1(c.shown), l);
}

void TstNumberEdit::displayInLocale()
{
    ENTER_LOCALE();
    QFETCH(QString, format);
    QFETCH(double, value);
    QFETCH(QString, shown);
    TNumberEdit field;
    field.setDisplayFormat(format);
    field.setValue(value);
    QCOMPARE(field.text(), shown);
}

// Typed with either separator key, read back on leaving and shown again.
void TstNumberEdit::entryInLocale_data()
{
    addLocaleColumn();
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed"); // with '.' as under C
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    // 0.125 is exact in binary, so its half rounds away from zero to 0.13 on display, while the
    // value stays 0.125: rounding touches the text and not the number.
    const struct {
        const char *keys;
        const char *typed;
        double value;
        const char *shown;
    } cases[] = {
        {"1027.25", "1027.25", 1027.25, "1027.25"},
        {"-2,5", "-2.5", -2.5, "-2.50"},
        {"0.125", "0.125", 0.125, "0.13"},
        // 2^103: the half is below the long double's precision.
        {"10141204801825835211973625643008,5", "10141204801825835211973625643008.5", std::ldexp(1.0, 103),
         "10141204801825835211973625643008.00"},
    };
    for (const testsupport::TestLocale &l : testsupport::testLocales())
        for (const auto &c : cases)
            QTest::addRow("%s %s", l.name, c.keys) << QString::fromLatin1(l.name) << QString::fromLatin1(c.keys)
                                                   << testsupport::localized(QString::fromLatin1(c.typed), l) << c.value
                                                   << testsupport::localized(QString::fromLatin1(c.shown), l);
}

void TstNumberEdit::entryInLocale()
{
    ENTER_LOCALE();
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, shown);

    FieldWindow w;
    QVERIFY(w.ready());
    w.enter();
    // Entering selected the number already there, so the first key replaces it and the text is
    // exactly what was typed.
    QTest::keyClicks(w.field, keys);
    // Before leaving, the separator is already the locale's, but the digits are as typed, not yet
    // brought to two decimals.
    QCOMPARE(w.field->text(), typed);
    w.leave();
    QCOMPARE(static_cast<double>(w.field->Value()), value);
    QCOMPARE(w.field->text(), shown);
}

void TstNumberEdit::escapeRestoresValueOfEntry()
{
    FieldWindow w;
    QVERIFY(w.ready());
    w.field->setEntryRequired(wordvalue);
    w.field->setValue(42);

    w.enter();
    QCOMPARE(w.field->selectedText(), QStringLiteral("42"));
    QTest::keyClicks(w.field, "5");
    // The 5 took the place of the selected 42 instead of being added to it.
    QCOMPARE(w.field->text(), QStringLiteral("5"));
    w.leave();
    QCOMPARE(w.field->Value(), 5.0L);

    // The number restored is the one of this entry, not the first one.
    w.enter();
    QCOMPARE(w.field->SavedValue(), 5.0L);
    QTest::keyClicks(w.field, "123");
    QCOMPARE(w.field->text(), QStringLiteral("123"));
    QTest::keyClick(w.field, Qt::Key_Escape);
    QCOMPARE(w.field->text(), QStringLiteral("5"));
    // The restored number is selected again, as after entering, so the next key replaces it.
    QCOMPARE(w.field->selectedText(), QStringLiteral("5"));
    QCOMPARE(w.field->Value(), 5.0L);
    // Leaving reads the restored text once more and must arrive at the same value.
    w.leave();
    QCOMPARE(w.field->Value(), 5.0L);
}

void TstNumberEdit::ctrlASelectsTheNumber()
{
    FieldWindow w;
    QVERIFY(w.ready());
    w.field->setEntryRequired(wordvalue);
    w.enter();
    QTest::keyClicks(w.field, "123");
    // Typing leaves no selection, so the one found next can only come from Ctrl+A.
    QCOMPARE(w.field->selectedText(), QString());
    QTest::keyClick(w.field, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.field->selectedText(), QStringLiteral("123"));
    // The A is a command here: it must neither be entered nor change the digits.
    QCOMPARE(w.field->text(), QStringLiteral("123"));
    QTest::keyClicks(w.field, "9");
    QCOMPARE(w.field->text(), QStringLiteral("9"));
}

// The click that brings the focus selects the whole number, and the one after it places the caret.
// If the field was entered by Tab and typed into, already the first click places the caret.
void TstNumberEdit::firstClickSelectsUntilTypedInto()
{
    FieldWindow w;
    QVERIFY(w.ready());
    w.field->setEntryRequired(wordvalue);
    w.field->setValue(40);
    const QPoint left(4, w.field->height() / 2); // where the caret would land before the digits
    QTest::mouseClick(w.field, Qt::LeftButton, {}, left);
    QTRY_VERIFY(w.field->hasFocus());
    QCOMPARE(w.field->selectedText(), QStringLiteral("40"));
    // The next click is for the caret.
    QTest::mouseClick(w.field, Qt::LeftButton, {}, left);
    QCOMPARE(w.field->selectedText(), QString());
    // The digits are aligned to the right, so a click near the left edge puts the caret ahead of
    // them.
    QCOMPARE(w.field->cursorPosition(), 0);

    // Entered again and typed into: a click places the caret at once.
    w.leave();
    w.enter();
    QTest::keyClicks(w.field, "7");
    QTest::mouseClick(w.field, Qt::LeftButton, {}, left);
    QCOMPARE(w.field->selectedText(), QString());
    QCOMPARE(w.field->text(), QStringLiteral("7"));
}

// The field must pass Return on, so that the dialog's default button is pressed, once, while the
// text stays as it was.
void TstNumberEdit::returnGoesToTheDialog()
{
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *field = new TNumberEdit;
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    layout->addWidget(field);
    layout->addWidget(ok);
    QSignalSpy clicked(ok, &QPushButton::clicked);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    field->setFocus();
    field->setText(QStringLiteral("12"));
    field->setCursorPosition(2);

    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QStringLiteral("12"));
    QCOMPARE(clicked.count(), 1);
}

// Esc only brings the number back: a dialog holding the field is not closed.
void TstNumberEdit::escapeStaysInTheField()
{
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *field = new TNumberEdit;
    layout->addWidget(field);
    // A dialog emits rejected() when Esc reaches it, so a count of 0 shows that the field kept the
    // key to itself.
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, "7");
    QTest::keyClick(field, Qt::Key_Escape);
    // The number held on entry, in the format of a new field.
    QCOMPARE(field->text(), QStringLiteral("0.00"));
    QCOMPARE(rejected.count(), 0);
    QVERIFY(dialog.isVisible());
}

void TstNumberEdit::propertiesByName()
{
    // What a Designer form does: kind first, then format and value.
    TNumberEdit field;
    // setProperty() returns false if the name is not a declared property or the value cannot be
    // converted, so these checks cover both. The kind is accepted by its name.
    QVERIFY(field.setProperty("EntryRequired", QStringLiteral("wordvalue")));
    QCOMPARE(field.EntryRequired(), TNumberEdit::wordvalue);
    // The kind is accepted as a number too, so the order of the enumerators matters to whoever
    // sets it this way: 1 has to mean longintvalue.
    QVERIFY(field.setProperty("EntryRequired", 1));
    QCOMPARE(field.EntryRequired(), TNumberEdit::longintvalue);
    QVERIFY(field.setProperty("DisplayFormat", QStringLiteral("0.0;-0.0")));
    QVERIFY(field.setProperty("Value", 7.25));
    QCOMPARE(field.text(), QStringLiteral("7.3"));
    // The display rounds to 7.3, but the property gives back the full 7.25, even though the kind
    // is a whole-number one.
    QCOMPARE(field.property("Value").toDouble(), 7.25);
}

// Supplies main() with a QApplication, which the focus, clipboard and dialog tests depend on.
QTEST_MAIN(TstNumberEdit)
#include "tst_numedit.moc"
