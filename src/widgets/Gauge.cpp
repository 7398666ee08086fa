/*
 * Shows progress as a coloured bar with a caption, and keeps repainting cheap while progress is
 * reported often. ShowProgress turns a step count into a bar value and a caption from
 * ProgressText, and returns early when the display would stay the same. Painting lays the bar and
 * the text over a groove kept as a pixmap. That pixmap is redrawn when its key changes, so
 * whatever the groove's look depends on must be part of the key.
 */
#include "Gauge.h"

#include <QPainter>
#include <QPalette>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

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
    // Both groups are set so that the bar keeps its colour when the window loses focus.
    p.setColor(QPalette::Active, QPalette::Highlight, color);
    p.setColor(QPalette::Inactive, QPalette::Highlight, color);
    setPalette(p);
}

void TGauge::AddProgress(int delta)
{
    // QProgressBar ignores a value outside its range, so without the cap 95 + 10 would leave the
    // bar at 95 instead of 100.
    setValue(qMin(maximum(), value() + delta));
}

void TGauge::ShowProgress(int done, int total, qint64 elapsedMs)
{
    // 64-bit arithmetic, since done * 100 overflows an int beyond about 21 million steps.
    const int percent = total > 0 ? int(qint64(qBound(0, done, total)) * 100 / total) : 0;
    const int v = minimum() + (maximum() - minimum()) * percent / 100;
    const QString text = ProgressText(done, total, elapsedMs);
    if (v == value() && text == format() && isTextVisible())
        return;
    // One paint per step: a new value alone repaints the bar at once, and
    // the new text would paint it a second time.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    setValue(v);
    // QProgressBar substitutes %p, %v and %m here; the percent sign of this text is followed by a
    // comma or nothing, so it stays as written.
    setFormat(text);
    setTextVisible(true);
    // Restores the former state, so a caller that had updates switched off keeps them off.
    setUpdatesEnabled(updates);
}

QString TGauge::ProgressText(int done, int total, qint64 elapsedMs)
{
    if (total <= 0)
        return QStringLiteral("0 %");
    done = qBound(0, done, total);
    QString text = QStringLiteral("%1 %").arg(qint64(done) * 100 / total);
    // With no step done there is no pace to go by, and the division below would be by zero.
    if (done == 0 || done == total)
        return text;
    // Rounded up: the estimate never says 0:00 while work is left.
    const qint64 leftSec = (elapsedMs * (total - done) / done + 999) / 1000;
    // 37 of 100 steps after 183000 ms leave 311594 ms, rounded up to 312 s and shown as 5:12.
    const qint64 h = leftSec / 3600, m = leftSec / 60 % 60, s = leftSec % 60;
    const QString left =
        h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
              : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return text + QStringLiteral(", осталось ") + left;
}

void TGauge::paintEvent(QPaintEvent *)
{
    // As QProgressBar paints itself (groove, bar, text), the groove from a cache.
    QStyleOptionProgressBar opt;
    initStyleOption(&opt);
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2@%3 %4 %5 %6 %7")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(opt.palette.cacheKey())
                            .arg(int(opt.palette.currentColorGroup()))
                            .arg(int(opt.state))
                            .arg(quintptr(style()));
    if (key != m_grooveKey) {
        // Allocated in device pixels; with the ratio set on it, the painter still works in widget
        // coordinates.
        m_groove = QPixmap(size() * ratio);
        m_groove.setDevicePixelRatio(ratio);
        m_groove.fill(Qt::transparent);
        QPainter groovePainter(&m_groove);
        QStyleOptionProgressBar groove = opt;
        groove.rect = style()->subElementRect(QStyle::SE_ProgressBarGroove, &opt, this);
        style()->drawControl(QStyle::CE_ProgressBarGroove, &groove, &groovePainter, this);
        m_grooveKey = key;
    }
    QStylePainter painter(this);
    painter.drawPixmap(0, 0, m_groove);
    QStyleOptionProgressBar part = opt;
    part.rect = style()->subElementRect(QStyle::SE_ProgressBarContents, &opt, this);
    painter.drawControl(QStyle::CE_ProgressBarContents, part);
    if (opt.textVisible) {
        part.rect = style()->subElementRect(QStyle::SE_ProgressBarLabel, &opt, this);
        painter.drawControl(QStyle::CE_ProgressBarLabel, part);
    }
}
