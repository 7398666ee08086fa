#pragma once

// One-line numeric entry field. Keeps its number in Value, shows it through
// DisplayFormat, filters typed keys by the kind of number and reads the text
// back into Value when the focus leaves.

#include <QLineEdit>
#include <QString>

class TNumberEdit : public QLineEdit {
    Q_OBJECT
    // EntryRequired comes first: it resets DisplayFormat, so a format given in
    // a .ui file must be applied after it.
    Q_PROPERTY(TNumberEditType EntryRequired READ EntryRequired WRITE setEntryRequired)
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE setDisplayFormat)
    Q_PROPERTY(double Value READ valueAsDouble WRITE setValue NOTIFY valueChanged)

public:
    enum TNumberEditType { integervalue, longintvalue, floatingpointvalue, wordvalue };
    Q_ENUM(TNumberEditType)

    explicit TNumberEdit(QWidget *parent = nullptr);

    TNumberEditType EntryRequired() const { return FEntryRequired; }
    void setEntryRequired(TNumberEditType kind);
    void SetEntryRequired(TNumberEditType kind) { setEntryRequired(kind); }

    QString DisplayFormat() const { return FDisplayFormat; }
    void setDisplayFormat(const QString &format);
    void SetDisplayFormat(const QString &format) { setDisplayFormat(format); }

    long double Value() const { return FValue; }
    double valueAsDouble() const { return static_cast<double>(FValue); }
    void setValue(long double value);
    void SetValue(long double value) { setValue(value); }

    // The number the field had when it last received the focus.
    long double SavedValue() const { return FSavedValue; }

    // Text becomes Value formatted with DisplayFormat.
    void UpdateText();
    // Reads the text into Value; an unreadable text, or an integer outside the
    // kind's range, beeps and leaves Value as it was.
    void ParseText();
    // DisplayFormat from EntryRequired, then UpdateText.
    void ApplyEntryFormat();

    QSize sizeHint() const override;

    // Formats value with a two- or three-section format text such as
    // "0;-0" or "#,##0.00;-#,##0.00" using the default locale's separators.
    static QString FormatNumber(long double value, const QString &format);

signals:
    void valueChanged(double value);
    // A text could not be taken on leaving the field (the beep was sounded).
    void textRejected();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QChar decimalSeparator() const;
    bool acceptsChar(QChar c) const;
    bool charPassesRules(QChar c) const;
    void storeValue(long double value);

    TNumberEditType FEntryRequired = floatingpointvalue;
    QString FDisplayFormat;
    long double FValue = 0;
    long double FSavedValue = 0;
    // The first click after the focus came selects the whole number, unless
    // the user has typed since.
    bool FSelectOnClick = false;
};

using TNumberEditType = TNumberEdit::TNumberEditType;
inline constexpr TNumberEditType integervalue = TNumberEdit::integervalue;
inline constexpr TNumberEditType longintvalue = TNumberEdit::longintvalue;
inline constexpr TNumberEditType floatingpointvalue = TNumberEdit::floatingpointvalue;
inline constexpr TNumberEditType wordvalue = TNumberEdit::wordvalue;
