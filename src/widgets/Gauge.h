#pragma once
// The progress gauge of the analyzer windows.
#include <QColor>
#include <QProgressBar>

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
