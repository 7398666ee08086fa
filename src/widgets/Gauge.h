#pragma once
// The progress gauge of the analyzer windows.
#include <QColor>
#include <QPixmap>
#include <QProgressBar>
#include <QString>

// Progress bar 0..100 whose bar colour can be set.
class TGauge : public QProgressBar {
    Q_OBJECT
public:
    explicit TGauge(QWidget *parent = nullptr);
    void SetForeColor(const QColor &color);
    QColor ForeColor() const { return m_color; }
    // Adds to the progress; stops at the maximum.
    void AddProgress(int delta);
    // `done` of `total` steps after `elapsedMs`: the bar, and on it the
    // percentage and the time left at the pace so far.
    void ShowProgress(int done, int total, qint64 elapsedMs);

    // "37 %, осталось 5:12"; the time left only once a step is done.
    static QString ProgressText(int done, int total, qint64 elapsedMs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    // The groove under the bar, drawn once per look: the style draws it
    // with antialiased lines across the whole width, several times dearer
    // than the bar and its text together, and it does not change with the
    // progress.
    QPixmap m_groove;
    QString m_grooveKey;
};
