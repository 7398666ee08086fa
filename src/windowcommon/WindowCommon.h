#pragma once
// Pieces both analyzer windows share: the device number,
// the file dialogs, the error box, the grids' text handling and the clock
// text.
#include "ClGrid.h"
#include "Gauge.h"
#include "EEP.h"
#include "TextGrid.h"
#include "numedit.h"

#include <QColor>
#include <QDialog>
#include <QFileDialog>
#include <QFont>
#include <QList>
#include <QLocale>
#include <QString>

class QCloseEvent;
class QKeyEvent;
class QWidget;

// The device number field's value taken to the nearest whole number and kept
// within 0..65535, so that it can never address another analyzer.
std::uint16_t DeviceNumberOf(const TNumberEdit *edit);

// A file name from a fresh dialog, the platform's own where it has one (tests
// set Qt::AA_DontUseNativeDialogs to answer Qt's); empty when the user cancels. `folder`, when given,
// holds where the user was last time and is updated.
QString AskFileName(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter, const QString &suffix,
                    const QString &proposed = QString(), QFileDialog::FileMode fileMode = QFileDialog::AnyFile,
                    QString *folder = nullptr);

// Modal box: the text, caption "Ошибка", the critical icon, one OK button.
void ShowError(QWidget *parent, const QString &text);

// Moving a grid's texts to and from the plain model the decoders fill.
TextGrid GridToText(const TColorStringGrid *grid);
void TextToGrid(const TextGrid &model, TColorStringGrid *grid);

// Empties every cell outside row 0 and column 0.
void ClearGrid(TColorStringGrid *grid);
// The tab-separated text export of a grid; false when the file could not be written.
bool SaveGridText(const TColorStringGrid *grid, const QString &fileName, QString *why = nullptr);

// Short date, two spaces, short time (hours and minutes) of the system
// locale; empty for 0.
QString ClockText(double dateTimeValue);
// The locale's short time format without seconds.
QString ShortTimeFormat(const QLocale &locale);

// The one font of the program's windows: a sans font with 11-pixel
// characters, the size the layouts are drawn for.
QFont WindowFont();
// The same size in fixed pitch, for the print template table.
QFont WindowFixedFont();

// Controls placed at fixed spots inside `container` stay in sight: the
// container is never made smaller than the rectangle they cover.
void KeepControlsVisible(QWidget *container);

// The window's controls go into a scroll area that asks for no more room
// than the window's screen has: where the window fits (the usual case) it
// looks and sizes as before; on a small screen or at a large scale factor
// the window fits the screen and scrolls. Its size, set so far, is capped
// to the screen as well. `below`: controls of the window's layout that stay
// in sight under the scrolled part. Call it once the layout is complete.
void ScrollWhenScreenTooSmall(QWidget *window, const QList<QWidget *> &below = {});

// The window whole on one screen: the one that holds most of it (the
// primary screen when none does, say the monitor it was on is gone), no
// larger than that screen's available area and moved in where it sticks out.
// For a geometry brought back from an earlier run, before the window shows.
void KeepOnScreen(QWidget *window);

// Enter and Return press the push button that has the focus and nothing
// else: no button is a window's default, so Enter in a field presses none.
// True when the key was one of them (it is then used up).
bool TakeEnter(QWidget *window, QKeyEvent *event);

// A question box with "Да" and "Нет", "Нет" preselected (also Esc); true
// for "Да".
bool AskYesNo(QWidget *parent, const QString &text);

// The rules both analyzer windows share: Esc never closes the window (the
// device number field uses it to restore the number), Enter presses only a
// focused button, and a close by the user (title-bar button, Alt+F4) asks
// first when work would be lost. The program ending (SIGINT, SIGTERM) closes
// it without a question.
class TAnalyzerDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    // What closing now would lose, as one statement; empty when nothing.
    QString LossOnClose() const { return CloseQuestion().section(QLatin1Char('\n'), 0, 0); }

protected:
    // The question to ask before the window goes; empty when nothing is lost.
    virtual QString CloseQuestion() const { return QString(); }
    // The user has chosen to close all the same.
    virtual void CloseConfirmed() {}

    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

// At a termination signal the windows close without a question: the session
// or a supervisor is ending the program, and a box would only hold that up
// until the program is killed. What that loses, one line per window, for the
// program to say on its error output.
QStringList LossesAtSignal();
