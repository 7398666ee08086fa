#include "WindowCommon.h"

#include "Protocol.h"
#include "WindowStrings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPushButton>
#include <cmath>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>

std::uint16_t DeviceNumberOf(const TNumberEdit *edit)
{
    const long double v = std::round(edit->Value());
    if (!(v > 0)) // also NaN
        return 0;
    if (v > 65535)
        return 65535;
    return static_cast<std::uint16_t>(v);
}

QString AskFileName(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter,
                    const QString &suffix, const QString &proposed, QFileDialog::FileMode fileMode,
                    QString *folder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(fileMode);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (folder && !folder->isEmpty())
        dialog.setDirectory(*folder);
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (folder)
        *folder = dialog.directory().absolutePath();
    return dialog.selectedFiles().constFirst();
}

void ShowError(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok, parent);
    box.exec();
}

TextGrid GridToText(const TColorStringGrid *grid)
{
    TextGrid model(grid->ColCount(), grid->RowCount());
    for (int r = 0; r < model.RowCount; ++r)
        for (int c = 0; c < model.ColCount; ++c)
            model.SetCell(c, r, grid->Cells(c, r));
    return model;
}

void TextToGrid(const TextGrid &model, TColorStringGrid *grid)
{
    if (grid->ColCount() != model.ColCount)
        grid->SetColCount(model.ColCount);
    if (grid->RowCount() != model.RowCount)
        grid->SetRowCount(model.RowCount);
    for (int r = 0; r < model.RowCount; ++r)
        for (int c = 0; c < model.ColCount; ++c)
            grid->SetCells(c, r, model.Cell(c, r));
}

void ClearGrid(TColorStringGrid *grid)
{
    for (int r = 1; r < grid->RowCount(); ++r)
        for (int c = 1; c < grid->ColCount(); ++c)
            grid->SetCells(c, r, QString());
}

bool SaveGridText(const TColorStringGrid *grid, const QString &fileName, QString *why)
{
    return SaveGridTextFile(GridToText(grid), fileName, why);
}

QString ClockText(double dateTimeValue)
{
    if (!(dateTimeValue > 0))
        return QString();
    const QDateTime dt = wire::fromDateTimeValue(dateTimeValue);
    if (!dt.isValid())
        return QString();
    const QLocale locale = QLocale::system();
    return locale.toString(dt.date(), QLocale::ShortFormat) + QStringLiteral("  ")
        + locale.toString(dt.time(), ShortTimeFormat(locale));
}

QString ShortTimeFormat(const QLocale &locale)
{
    // The clock shows hours and minutes; some locales' short format (the C
    // locale's among them) carries seconds as well.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    format.remove(seconds);
    return format;
}

QFont WindowFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont WindowFixedFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

void KeepControlsVisible(QWidget *container)
{
    constexpr int margin = 4;
    const QRect used = container->childrenRect();
    if (used.isEmpty())
        return;
    container->setMinimumSize(container->minimumSize().expandedTo(
        QSize(used.right() + 1 + margin, used.bottom() + 1 + margin)));
}

bool TakeEnter(QWidget *window, QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (auto *button = qobject_cast<QPushButton *>(window->focusWidget()))
        if (button->isEnabled() && button->isVisible())
            button->click();
    event->accept();
    return true;
}

bool AskYesNo(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, parent ? parent->windowTitle() : QString(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(WindowStrings::Yes);
    box.button(QMessageBox::No)->setText(WindowStrings::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TAnalyzerDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if (TakeEnter(this, event))
        return;
    QDialog::keyPressEvent(event);
}

void TAnalyzerDialog::closeEvent(QCloseEvent *event)
{
    // Only the window system's close is the user's; the program closes its
    // windows itself when it is ended.
    if (event->spontaneous()) {
        const QString question = CloseQuestion();
        if (!question.isEmpty()) {
            if (!AskYesNo(this, question)) {
                event->ignore();
                return;
            }
            CloseConfirmed();
        }
    }
    QDialog::closeEvent(event);
}

QStringList LossesAtSignal()
{
    QStringList lines;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const auto *window = qobject_cast<const TAnalyzerDialog *>(w);
        if (!window || !window->isVisible())
            continue;
        const QString loss = window->LossOnClose();
        if (!loss.isEmpty())
            lines << QStringLiteral("окно «%1» закрыто без вопроса: %2").arg(window->windowTitle(), loss);
    }
    return lines;
}
