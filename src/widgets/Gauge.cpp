#include "Gauge.h"

#include <QPalette>

TGauge::TGauge(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    SetForeColor(palette().color(QPalette::Active, QPalette::Highlight));
}

void TGauge::SetForeColor(const QColor &color)
{
    m_color = color;
    QPalette p = palette();
    p.setColor(QPalette::Active, QPalette::Highlight, color);
    p.setColor(QPalette::Inactive, QPalette::Highlight, color);
    setPalette(p);
}

void TGauge::AddProgress(int delta)
{
    setValue(qMin(maximum(), value() + delta));
}
