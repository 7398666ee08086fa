#pragma once
// Pieces both analyzer windows share: the link's events, the device number,
// the file dialogs, the error box, the grids' text handling, the clock text
// and the progress gauge.
#include "ClGrid.h"
#include "EEP.h"
#include "TextGrid.h"
#include "numedit.h"

#include <QColor>
#include <QFileDialog>
#include <QLocale>
#include <QProgressBar>
#include <QString>

class QWidget;

// Binds the link's five events to the window's handlers of the same names.
template <class Form>
void BindLinkEvents(TEEP *eep, Form *form)
{
    eep->OnStartReadWrite = [form](QObject *s, bool r) { form->EEP1StartReadWrite(s, r); };
    eep->OnProgressReadWrite = [form](QObject *s) { form->EEP1ProgressReadWrite(s); };
    eep->OnCompleteReadWrite = [form](QObject *s, bool e) { form->EEP1CompleteReadWrite(s, e); };
    eep->OnErrorOpenPort = [form](QObject *s) { form->EEP1ErrorOpenPort(s); };
    eep->OnNoAnswerDevice = [form](QObject *s) { form->EEP1NoAnswerDevice(s); };
}

// The device number field's value taken to the nearest whole number and kept
// within 0..65535, so that it can never address another analyzer.
std::uint16_t DeviceNumberOf(const TNumberEdit *edit);

// A file name from a fresh, non-native dialog (the same on every platform and
// answerable in tests); empty when the user cancels. `folder`, when given,
// holds where the user was last time and is updated.
QString AskFileName(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter,
                    const QString &suffix, const QString &proposed = QString(),
                    QFileDialog::FileMode fileMode = QFileDialog::AnyFile,
                    QString *folder = nullptr);

// Modal box: the text, caption "Ошибка", the critical icon, one OK button.
void ShowError(QWidget *parent, const QString &text);

// Moving a grid's texts to and from the plain model the decoders fill.
TextGrid GridToText(const TColorStringGrid *grid);
void TextToGrid(const TextGrid &model, TColorStringGrid *grid);

// Empties every cell outside row 0 and column 0.
void ClearGrid(TColorStringGrid *grid);
// The tab-separated text export of a grid; false when the file could not be written.
bool SaveGridText(const TColorStringGrid *grid, const QString &fileName);

// Short date, two spaces, short time (hours and minutes) of the system
// locale; empty for 0.
QString ClockText(double dateTimeValue);
// The locale's short time format without seconds.
QString ShortTimeFormat(const QLocale &locale);

// Progress bar 0..100 whose bar colour can be set.
class TGauge : public QProgressBar {
    Q_OBJECT
public:
    explicit TGauge(QWidget *parent = nullptr);
    void SetForeColor(const QColor &color);
    QColor ForeColor() const { return m_color; }
    // Adds to the progress; stops at the maximum.
    void AddProgress(int delta);

private:
    QColor m_color;
};
