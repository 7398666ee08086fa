/*
 * Collects the helpers that analyzer windows are built from: value and text conversion, file and
 * message boxes, fonts, fitting a window to its screen, and the dialog base class with its key and
 * close rules. The sizing helpers share FrameExtent and ScreenRoom, so they agree on how much of a
 * screen is left for a window's contents. The base class sends keys through TakeEnter and asks its
 * closing question through AskYesNo; the same question text feeds LossesAtSignal, which only
 * reports and closes nothing.
 */
#include "WindowCommon.h"

#include "Protocol.h"
#include "WindowStrings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <cmath>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

std::uint16_t DeviceNumberOf(const TNumberEdit *edit)
{
    // Rounded before the range checks and limited before the cast, because converting an
    // out-of-range floating value to an integer is undefined. 12.5 gives 13, 0.4 and -3 give 0,
    // 70000 gives 65535.
    const long double v = std::round(edit->Value());
    if (!(v > 0)) // also NaN
        return 0;
    if (v > 65535)
        return 65535;
    return static_cast<std::uint16_t>(v);
}

QString AskFileName(QWidget *parent, QFileDialog::AcceptMode mode, const QString &filter, const QString &suffix,
                    const QString &proposed, QFileDialog::FileMode fileMode, QString *folder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(fileMode);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (folder && !folder->isEmpty())
        dialog.setDirectory(*folder);
    dialog.selectFile(proposed);
    // Cancelling returns before `folder` is touched, so the remembered folder stays.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    const QString name = dialog.selectedFiles().constFirst();
    // The chosen file's folder: a path typed into the name field leaves the
    // dialog's own folder where it was.
    if (folder)
        *folder = QFileInfo(name).absolutePath();
    return name;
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
    // Written as a negation so that NaN also gives an empty text.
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
    // Takes the separator along with the seconds: "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP"
    // becomes "h:mm AP".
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
    // childrenRect() leaves out hidden children and sees only the present geometry, so call this
    // once the controls are placed.
    const QRect used = container->childrenRect();
    if (used.isEmpty())
        return;
    // expandedTo() keeps a larger minimum that was set before. Controls reaching to right() = 299
    // are 300 pixels wide in all and ask for a width of 304.
    container->setMinimumSize(
        container->minimumSize().expandedTo(QSize(used.right() + 1 + margin, used.bottom() + 1 + margin)));
}

namespace {

// The window frame's extent beyond the window: its own once known, else the
// allowance QDialog places windows by (a 10-pixel border and a 40-pixel title).
QSize FrameExtent(const QWidget *window)
{
    const QSize frame = window->frameGeometry().size() - window->size();
    if (!window->isVisible() || frame.isNull())
        return QSize(2 * 10, 40 + 10);
    return frame;
}

// The room a window may take on its screen: the available area less the
// window frame.
QSize ScreenRoom(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size() - FrameExtent(window);
}

// Asks for what its contents need, no more than the screen has.
class ScreenScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize minimumSizeHint() const override { return Fit(widget()->minimumSizeHint()); }
    QSize sizeHint() const override { return Fit(widget()->sizeHint()); }

private:
    QSize Fit(const QSize &inside) const
    {
        const int frame = 2 * frameWidth();
        // The screen limit is applied last and so wins over the contents' own minimum: contents
        // 900 high with room for 700 ask for 700, and the rest scrolls.
        return (inside.expandedTo(widget()->minimumSize()) + QSize(frame, frame)).boundedTo(ScreenRoom(window()));
    }
};

} // namespace

void ScrollWhenScreenTooSmall(QWidget *window, const QList<QWidget *> &below)
{
    QLayout *controls = window->layout();
    // Taken out before the layout moves, or these widgets would move into the scrolled contents
    // with it.
    for (QWidget *w : below)
        controls->removeWidget(w);
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("ScrollContents"));
    // This also leaves the window without a layout, which lets it take the new one created below.
    contents->setLayout(controls); // the controls move along with their layout
    auto *area = new ScreenScrollArea(window);
    area->setObjectName(QStringLiteral("ScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus); // no stop of its own in the Tab order
    // The contents grow with the area; scroll bars appear only when it is smaller than their
    // minimum.
    area->setWidgetResizable(true);
    area->setWidget(contents);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(area);
    for (QWidget *w : below)
        layout->addWidget(w);
    window->resize(window->size().boundedTo(ScreenRoom(window)));
}

void KeepOnScreen(QWidget *window)
{
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return; // the screen's own size then
    // A window's position is its frame's.
    QRect outer(window->pos(), window->size() + FrameExtent(window));
    const QScreen *home = nullptr;
    qint64 most = 0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        // A screen the window does not touch gives an empty intersection with area 0, which never
        // exceeds `most`. On a tie the screen listed first stays.
        const QRect common = screen->availableGeometry().intersected(outer);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > most) {
            most = area;
            home = screen;
        }
    }
    if (!home)
        home = QGuiApplication::primaryScreen();
    if (!home)
        return;
    const QRect room = home->availableGeometry();
    const QSize size = window->size().boundedTo(room.size() - FrameExtent(window));
    if (size != window->size())
        window->resize(size);
    // Read back from the window instead of using `size`, because the window's minimum size may
    // have kept it larger than asked.
    outer.setSize(window->size() + FrameExtent(window));
    // The inner qMin pulls the window in from the right and bottom, the outer qMax then from the
    // left and top, so the top left corner stays visible when the window is larger than the room.
    // With a room 1920 wide from 0 and a window 800 wide, left 1500 becomes 1120 and left -50
    // becomes 0.
    const QPoint place(qMax(room.left(), qMin(outer.left(), room.right() + 1 - outer.width())),
                       qMax(room.top(), qMin(outer.top(), room.bottom() + 1 - outer.height())));
    if (place != window->pos())
        window->move(place);
}

bool TakeEnter(QWidget *window, QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // A disabled or hidden button is not clicked, nor is anything when another kind of widget has
    // the focus, but the key is used up all the same. QDialog's own handling of Enter therefore
    // never sees it.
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
    // Closing the box by its title bar also counts as this button, so only an explicit Yes returns
    // true.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TAnalyzerDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject, and so close, the window on Esc; accepting the key here keeps it from
    // getting there.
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
                // An ignored close event leaves the window open, and CloseConfirmed is not called.
                event->ignore();
                return;
            }
            // Runs only after a question was asked and answered with Yes, and before the base
            // class handles the close. With nothing to lose, or when the program closes the
            // window, it is skipped.
            CloseConfirmed();
        }
    }
    QDialog::closeEvent(event);
}

QStringList LossesAtSignal()
{
    QStringList lines;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Null for other top-level widgets such as message boxes, which are passed over like
        // hidden windows.
        const auto *window = qobject_cast<const TAnalyzerDialog *>(w);
        if (!window || !window->isVisible())
            continue;
        const QString loss = window->LossOnClose();
        if (!loss.isEmpty())
            lines << QStringLiteral("окно «%1» закрыто без вопроса: %2").arg(window->windowTitle(), loss);
    }
    return lines;
}
