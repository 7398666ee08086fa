#pragma once
// Pieces both analyzer windows share: the error box, the grids' text
// handling, the clock text and the progress gauge.
#include "ClGrid.h"
#include "TextGrid.h"

#include <QColor>
#include <QLocale>
#include <QProgressBar>
#include <QString>

class QWidget;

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
