#include "Gauge.h"

#include <QPalette>

TGauge::TGauge(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setAlignment(Qt::AlignCenter);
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

void TGauge::ShowProgress(int done, int total, qint64 elapsedMs)
{
    const int percent = total > 0 ? int(qint64(qBound(0, done, total)) * 100 / total) : 0;
    setValue(minimum() + (maximum() - minimum()) * percent / 100);
    setFormat(ProgressText(done, total, elapsedMs));
    setTextVisible(true);
}

QString TGauge::ProgressText(int done, int total, qint64 elapsedMs)
{
    if (total <= 0)
        return QStringLiteral("0 %");
    done = qBound(0, done, total);
    QString text = QStringLiteral("%1 %").arg(qint64(done) * 100 / total);
    if (done == 0 || done == total)
        return text;
    // Rounded up: the estimate never says 0:00 while work is left.
    const qint64 leftSec = (elapsedMs * (total - done) / done + 999) / 1000;
    const qint64 h = leftSec / 3600, m = leftSec / 60 % 60, s = leftSec % 60;
    const QString left =
        h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
              : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return text + QStringLiteral(", осталось ") + left;
}
