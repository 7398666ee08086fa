#include "Unit2.h"
#include "ui_Unit2.h"

#include "Capabilities.h"
#include "DeviceInfo.h"
#include "FileIO.h"
#include "ImageParts.h"
#include "Indicator.h"
#include "ListStrings.h"
#include "PrintTemplate.h"
#include "RecordArea.h"
#include "Unit2Strings.h"
#include "WindowStrings.h"
#include "WriteCheck.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>
#include <cmath>
#include <utility>

namespace S = Unit2Strings;
namespace W = WindowStrings;

namespace {

// What a version code allows this window to do.
Capabilities Caps(std::uint8_t version)
{
    return CapabilitiesOf(Model::Milk, version);
}
bool FirmwareCodeOnly(std::uint8_t version)
{
    const Capabilities c = Caps(version);
    return c.readMain == Gate::Go && c.readOther == Gate::Refuse;
}
bool FullCommandSet(std::uint8_t version)
{
    return Caps(version).readOther == Gate::Go;
}
bool WritesAllowed(std::uint8_t version)
{
    return Caps(version).write == Gate::Go;
}
bool SnapshotReadsClock(std::uint8_t version)
{
    return Caps(version).clockBeforeSnapshot;
}
bool ClockSetWithoutReadBack(std::uint8_t version)
{
    const Capabilities c = Caps(version);
    return c.setClock == Gate::Go && !c.clockReadBack;
}
} // namespace

TForm2::TForm2(const QStringList &extraPorts, QWidget *parent) : TAnalyzerWindow(extraPorts, parent), ui(new Ui::TForm2)
{
    ui->setupUi(this);
    TakeSharedControls(ui);
    TakeOwnControls();
    AddArchiveBar(TabLastMeas);

    NumberEdit1->setEntryRequired(wordvalue);
    NumberEdit1->setDisplayFormat(QStringLiteral("0;-0"));
    NumberEdit1->setValue(0);
    Gauge1->setRange(0, 100);
    Gauge1->hide();

    ConnectControls();
    setFont(WindowFont());
    GridPrint->setFont(WindowFixedFont());
    GridPrint->SetColSizing(true);
    GridLastMeas->SetColSizing(true);

    FormCreate();
    // The in-place list shows a cell's text as the cell does; set after the
    // rows have taken their height from the list, which stays as it was.
    cmbPrint->setFont(GridPrint->font());

    // Controls at fixed places stay in sight however small the window gets.
    for (QWidget *container : std::initializer_list<QWidget *>{TabMain, TabExtInd, Panel1, Panel2})
        KeepControlsVisible(container);
    // A small screen or a large scale factor: the window scrolls, the
    // progress and the status line stay in sight under it.
    ScrollWhenScreenTooSmall(this, {Gauge1, StatusText});
}

TForm2::~TForm2()
{
    DropLink();
    delete ui;
}

void TForm2::TakeOwnControls()
{
    TabPrint = ui->TabPrint;
    TabExtInd = ui->TabExtInd;
    TabLastMeas = ui->TabLastMeas;
    GroupBox1 = ui->GroupBox1;
    GroupBox2 = ui->GroupBox2;
    Panel1 = ui->Panel1;
    Panel2 = ui->Panel2;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    Label4 = ui->Label4;
    Label5 = ui->Label5;
    Label6 = ui->Label6;
    Label7 = ui->Label7;
    btnWrite = ui->btnWrite;
    GridPrint = ui->GridPrint;
    GridLastMeas = ui->GridLastMeas;
    cmbPrint = ui->cmbPrint;
    SpinEdit1 = ui->SpinEdit1;
    SpinEdit2 = ui->SpinEdit2;
    SpinEdit3 = ui->SpinEdit3;
    cmbExtInd1 = ui->cmbExtInd1;
    cmbExtInd2 = ui->cmbExtInd2;
    cmbExtInd3 = ui->cmbExtInd3;
    cmbExtInd4 = ui->cmbExtInd4;
}

void TForm2::ConnectControls()
{
    connect(btnRead, &QPushButton::clicked, this, &TForm2::btnReadClick);
    connect(btnWrite, &QPushButton::clicked, this, &TForm2::btnWriteClick);
    connect(btnOpen, &QPushButton::clicked, this, &TForm2::btnOpenClick);
    connect(btnSave, &QPushButton::clicked, this, &TForm2::btnSaveClick);
    connect(btnReadFull, &QPushButton::clicked, this, &TForm2::btnReadFullClick);
    connect(btnSaveFull, &QPushButton::clicked, this, &TForm2::btnSaveFullClick);
    connect(btnSetTime, &QPushButton::clicked, this, &TForm2::btnSetTimeClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm2::PageControl1Change);
    connect(GridPrint, &TColorStringGrid::cellSelecting, this, &TForm2::GridPrintSelectCell);
    // Only a pick in the drop-down (a click or Enter there, the entry that
    // was already chosen as well) or Enter on the list takes a choice; the
    // arrow keys merely browse it (PrintListKey).
    connect(cmbPrint, &QComboBox::activated, this, &TForm2::cmbPrintChange);
    connect(GridPrint, &QTableWidget::itemChanged, this, &TForm2::ShowChangedMarks);
    for (QSpinBox *spin : {SpinEdit1, SpinEdit2, SpinEdit3})
        connect(spin, &QSpinBox::valueChanged, this, &TForm2::ShowChangedMarks);
    for (QComboBox *list : {cmbExtInd1, cmbExtInd2, cmbExtInd3, cmbExtInd4})
        connect(list, &QComboBox::currentIndexChanged, this, &TForm2::ShowChangedMarks);

    // Focus loss of the in-place list leaves the cell as it was; wheel turns
    // over the list go to the grid instead (the list never changes by the wheel).
    cmbPrint->installEventFilter(this);
    cmbPrint->view()->installEventFilter(this);
    cmbPrint->view()->viewport()->installEventFilter(this);
    // The column widths follow the grids' visible width: the viewports are
    // resized last, once the layout has settled (also when a tab is shown).
    GridPrint->viewport()->installEventFilter(this);
    GridLastMeas->viewport()->installEventFilter(this);
    // The in-place list stays over its own cell when the grid scrolls.
    connect(GridPrint->verticalScrollBar(), &QScrollBar::valueChanged, this, &TForm2::FollowPrintList);
    connect(GridPrint->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TForm2::FollowPrintList);
}

// ---- start-up, captions, layout ----------------------------------------------

void TForm2::FormCreate()
{
    PageControl1->setCurrentWidget(TabMain);
    versProg->clear();
    IndTime->clear();

    GridPrint->SetColCount(3);
    GridPrint->SetRowCount(kTemplateRows);
    GridPrint->SetEditable(true);
    for (int r = 1; r < GridPrint->RowCount(); ++r)
        GridPrint->SetCells(0, r, QString::number(r));

    TextToGrid(InitialLogGrid(), GridLastMeas);
    GridLastMeas->SetEditable(false);

    FillPortList();

    // The in-place list covers one cell exactly.
    cmbPrint->resize(cmbPrint->width(), cmbPrint->sizeHint().height());
    GridPrint->SetDefaultRowHeight(cmbPrint->height());

    PageControl1Change();
    ApplyCaptions();
    FormResize();
    TemplateTaken();
    IndicatorTaken();
}

void TForm2::ApplyCaptions()
{
    setWindowTitle(W::Caption);
    GridPrint->SetCells(0, 0, W::ColNumber);
    GridPrint->SetCells(1, 0, S::ColText);
    GridPrint->SetCells(2, 0, S::ColParameter);
    {
        const QSignalBlocker block(cmbPrint);
        cmbPrint->clear();
        cmbPrint->addItems(PrintChoices());
        cmbPrint->setMaxVisibleItems(cmbPrint->count());
        cmbPrint->setCurrentIndex(0);
    }
    GridLastMeas->SetCells(0, 0, W::ColNumber);
    btnOpen->setText(W::OpenFile);
    btnSave->setText(W::SaveFile);
    btnRead->setText(W::ReadDevice);
    btnWrite->setText(S::WriteDevice);
    btnSetTime->setText(W::SetTime);
    btnReadFull->setText(W::ReadFull);
    btnSaveFull->setText(W::SaveFull);
    Label1->setText(S::LinesBefore);
    Label2->setText(S::LinesAfter);
    Label3->setText(S::Copies);
    Label4->setText(W::PortLabel);
    Label5->setText(W::DeviceLabel);
    Label6->setText(W::VersionLabel);
    Label7->setText(W::ClockLabel);
    PageControl1->setTabText(PageControl1->indexOf(TabMain), W::TabMain);
    PageControl1->setTabText(PageControl1->indexOf(TabPrint), S::TabPrint);
    PageControl1->setTabText(PageControl1->indexOf(TabExtInd), S::TabExtInd);
    PageControl1->setTabText(PageControl1->indexOf(TabLastMeas), W::TabMeasurements);
    GroupBox1->setTitle(S::IndicatorGroup);
    GroupBox2->setTitle(W::GeneralGroup);
    FillIndicatorChoices(cmbExtInd1);
    FillIndicatorChoices(cmbExtInd2);
    FillIndicatorChoices(cmbExtInd3);
    FillIndicatorChoices(cmbExtInd4);
    ShowChangedMarks();
}

void TForm2::FormResize()
{
    GridPrint->SetColWidths(2, qRound(GridPrint->DefaultColWidth() * 3.5));
    const int textWidth = GridPrint->viewport()->width() - GridPrint->ColWidths(0) - GridPrint->ColWidths(2) - 2;
    GridPrint->SetColWidths(1, qMax(0, textWidth));
    // The share of the width is the least a log column gets; none is
    // narrower than its widest text, the grid scrolls sideways instead.
    const int cols = qMax(1, GridLastMeas->ColCount());
    const int share = qMax(1, GridLastMeas->viewport()->width() / cols - 1);
    GridLastMeas->SetDefaultColWidth(share);
    GridLastMeas->FitColumnsToText(share);
}

void TForm2::showEvent(QShowEvent *event)
{
    m_closing = false;
    TAnalyzerDialog::showEvent(event);
}

QString TForm2::UnsavedEditsQuestion() const
{
    const bool print = TemplateChanged();
    const bool indicator = IndicatorChanged();
    if (print && indicator)
        return S::AskCloseChangedTabs.arg(S::TabPrint, S::TabExtInd);
    if (print || indicator)
        return S::AskCloseChangedTab.arg(print ? S::TabPrint : S::TabExtInd);
    return QString();
}

void TForm2::PageControl1Change()
{
    btnSave->setEnabled(true);
    btnWrite->setEnabled(true);
    btnOpen->setEnabled(true);
    QWidget *page = PageControl1->currentWidget();
    if (page == TabMain) {
        btnWrite->setEnabled(false);
        btnOpen->setEnabled(false);
        btnSave->setEnabled(false);
    } else if (page == TabLastMeas) {
        btnWrite->setEnabled(false);
        btnOpen->setEnabled(false);
    }
    KeepBusyControlsDisabled();
}

// ---- device commands ---------------------------------------------------------

void TForm2::ReadRange(int tag, int first, int last)
{
    EEP1->Tag = tag;
    EEP1->ReadBlocks({static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)});
}

void TForm2::WriteRange(int tag, int first, int last)
{
    EEP1->Tag = tag;
    EEP1->WriteBlocks({static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)});
}

void TForm2::btnReadClick()
{
    if (TransferRunning(IsTabRead(EEP1->Tag)))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    const std::uint8_t version = CommandPrologue();
    QWidget *page = PageControl1->currentWidget();
    if (FirmwareCodeOnly(version)) {
        DeviceTime = 0;
        ShowClock(0);
        if (page == TabMain)
            ReadRange(kind::kFirmwareRead, kFirmwareFirst, kFirmwareLast);
        else
            ShowVersionError();
    } else if (FullCommandSet(version)) {
        if (page == TabLastMeas) {
            EEP1->Tag = kind::kLogRead;
            EEP1->ReadBlocks(RecordReadRange(version, kMilkLogAddress, *MilkLogLast(version)));
        } else if (page == TabMain) {
            ReadClock();
            ReadRange(kind::kFirmwareRead, kFirmwareFirst, kFirmwareLast);
        } else if (page == TabPrint) {
            ReadRange(kind::kTemplateRead, kTemplateFirst, kTemplateLast);
        } else if (page == TabExtInd) {
            ReadRange(kind::kIndicatorRead, kIndicatorFirst, kIndicatorLast);
        }
    } else {
        ShowNotAvailable(version, Model::Milk);
    }
}

void TForm2::btnWriteClick()
{
    if (TransferRunning(IsWrite(EEP1->Tag)))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    QWidget *page = PageControl1->currentWidget();
    // Closing the window while the connection is made asks as during the
    // write, and a yes keeps the write from starting.
    EEP1->Tag = page == TabPrint ? kind::kTemplateWrite : kind::kIndicatorWrite;
    const std::uint8_t version = CommandPrologue();
    if (!WritesAllowed(version)) {
        ShowVersionError();
        return;
    }
    if (page == TabPrint) {
        if (StorePrintTemplate(version)) {
            m_templateSent = TemplateState();
            WriteRange(kind::kTemplateWrite, kTemplateFirst, kTemplateLast);
        }
    } else if (page == TabExtInd) {
        // Slots stored before a refusal stay in the image.
        for (QComboBox *list : {cmbExtInd1, cmbExtInd2, cmbExtInd3, cmbExtInd4})
            if (!StoreIndicatorSetting(list, version))
                return;
        m_indicatorSent = IndicatorState();
        WriteRange(kind::kIndicatorWrite, kIndicatorFirst, kIndicatorLast);
    }
}

void TForm2::btnReadFullClick()
{
    if (TransferRunning(EEP1->Tag == kind::kSnapshot))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    EEP1->Tag = kind::kSnapshot;
    const std::uint8_t version = CommandPrologue();
    const std::optional<int> last = MilkSnapshotLast(version);
    if (!last) {
        ShowNotAvailable(version, Model::Milk);
        return;
    }
    if (SnapshotReadsClock(version))
        ReadClock();
    ReadRange(kind::kSnapshot, 0, *last);
}

void TForm2::btnSaveFullClick()
{
    SaveSnapshot();
}

void TForm2::btnSetTimeClick()
{
    if (TransferRunning(false))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    const std::uint8_t version = CommandPrologue();
    if (version == 0)
        return;
    const QString title =
        QApplication::applicationDisplayName().isEmpty() ? W::Caption : QApplication::applicationDisplayName();
    if (ClockSetWithoutReadBack(version)) {
        if (SetClockNoted()) {
            QMessageBox box(QMessageBox::NoIcon, title, S::ClockSet, QMessageBox::Ok, this);
            box.exec();
            ShowStatus(W::DoneClockSet);
        }
    } else if (FullCommandSet(version)) {
        if (!SetClockNoted())
            return;
        if (ReadClockBackQuietly()) {
            ShowStatus(W::DoneClockSet);
        } else {
            // The clock is set; only its check is missing. The link's "no
            // answer" box would read as a failed set.
            QMessageBox box(QMessageBox::Warning, title, S::ClockSetUnchecked, QMessageBox::Ok, this);
            box.exec();
            ShowStatus(S::DoneClockSetUnchecked);
        }
    } else {
        ShowVersionError();
    }
}

// ---- transfer results --------------------------------------------------------

QPushButton *TForm2::TransferButton(int tag, bool read)
{
    return read ? TAnalyzerWindow::TransferButton(tag, read) : btnWrite;
}

void TForm2::ShowTransferResult(int tag)
{
    switch (tag) {
    case kind::kSnapshot:
        ShowSettingTab(kTemplateFile);
        ShowSettingTab(kIndicatorFile);
        if (SnapshotHoldsRecords(EEP1->Image))
            ShowLog(GridLastMeas, kMilkLogAddress);
        break;
    case kind::kTemplateRead:
        ShowSettingTab(kTemplateFile);
        break;
    case kind::kIndicatorRead:
        ShowSettingTab(kIndicatorFile);
        break;
    // What was sent when the write began; edits made meanwhile stay marked.
    case kind::kTemplateWrite:
        m_templateBase = m_templateSent;
        ShowChangedMarks();
        break;
    case kind::kIndicatorWrite:
        m_indicatorBase = m_indicatorSent;
        ShowChangedMarks();
        break;
    case kind::kLogRead:
        ShowLog(GridLastMeas, kMilkLogAddress);
        break;
    default:
        break;
    }
}

QStringList TForm2::RecordAreasRead(int tag) const
{
    const QStringList log{QStringLiteral("log")};
    if (tag == kind::kLogRead)
        return log;
    if (tag == kind::kSnapshot && SnapshotHoldsRecords(EEP1->Image))
        return log;
    return {};
}

// ---- clock -------------------------------------------------------------------

bool TForm2::ReadClockBackQuietly()
{
    // The set before it is what the user asked for; a failed read of the
    // check is told by the caller, not by the link's boxes.
    TEEP::TNotifyEvent noAnswer = std::exchange(EEP1->OnNoAnswerDevice, nullptr);
    TEEP::TNotifyEvent portFailed = std::exchange(EEP1->OnErrorOpenPort, nullptr);
    ReadClock();
    EEP1->OnNoAnswerDevice = std::move(noAnswer);
    EEP1->OnErrorOpenPort = std::move(portFailed);
    return DeviceTime > 0;
}

// ---- print tab ---------------------------------------------------------------

void TForm2::ShowPrintTemplate()
{
    const PrintTemplateView view = DecodePrintTemplate(EEP1->Image);
    ClearGrid(GridPrint);
    const int rows = qMin(GridPrint->RowCount(), kTemplateRows);
    for (int r = 1; r < rows; ++r) {
        GridPrint->SetCells(1, r, view.text[r]);
        GridPrint->SetCells(2, r, view.choice[r]);
    }
    // The spin fields clamp to 1..15.
    SpinEdit1->setValue(view.linesBefore);
    SpinEdit2->setValue(view.linesAfter);
    SpinEdit3->setValue(view.copies);
}

bool TForm2::StorePrintTemplate(std::uint8_t version)
{
    PrintTemplateView view;
    const int rows = qMin(GridPrint->RowCount(), kTemplateRows);
    for (int r = 1; r < rows; ++r) {
        view.text[r] = GridPrint->Cells(1, r);
        view.choice[r] = GridPrint->Cells(2, r);
    }
    view.linesBefore = SpinEdit1->value();
    view.linesAfter = SpinEdit2->value();
    view.copies = SpinEdit3->value();
    const StoreResult result = EncodePrintTemplate(EEP1->Image, view, version);
    if (result.ok)
        return true;
    ShowError(this, result.message);
    // Column first, then row: the list comes up over the refused row's choice.
    if (result.refusedRow > 0) {
        GridPrint->SetCurrentCell(2, qMax(1, GridPrint->Row()));
        GridPrint->SetCurrentCell(2, result.refusedRow);
        // The grid announces only a change of the current cell; the refused
        // cell may have been current already.
        if (!cmbPrint->isVisible() || m_listRow != result.refusedRow)
            GridPrintSelectCell(2, result.refusedRow);
    }
    return false;
}

void TForm2::GridPrintSelectCell(int ACol, int ARow)
{
    if (ACol != 2 || ARow == 0)
        return;
    m_listRow = ARow;
    PlacePrintList();
    {
        const QSignalBlocker block(cmbPrint);
        cmbPrint->setCurrentIndex(
            cmbPrint->findText(GridPrint->Cells(ACol, ARow), Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    cmbPrint->raise();
    cmbPrint->show();
    cmbPrint->setFocus(Qt::OtherFocusReason);
}

void TForm2::PlacePrintList()
{
    const QRect r = GridPrint->CellRect(2, m_listRow).translated(GridPrint->pos());
    cmbPrint->setGeometry(r.left() + 1, r.top() + 1, r.width() + 1, r.height() + 1);
}

void TForm2::FollowPrintList()
{
    if (!cmbPrint->isVisible() || m_listRow < 1)
        return;
    // In sight: inside the viewport and not under the fixed row or column.
    QRect sight = GridPrint->viewport()->geometry();
    sight.setTop(sight.top() + GridPrint->RowHeights(0));
    sight.setLeft(sight.left() + GridPrint->ColWidths(0));
    if (sight.contains(GridPrint->CellRect(2, m_listRow)))
        PlacePrintList();
    else
        HidePrintList();
}

void TForm2::HidePrintList()
{
    m_inPrintChange = true; // no choice is taken
    cmbPrint->hidePopup();
    cmbPrint->hide();
    GridPrint->setFocus(Qt::OtherFocusReason);
    m_inPrintChange = false;
}

void TForm2::cmbPrintChange()
{
    if (m_inPrintChange)
        return;
    m_inPrintChange = true;
    const int col = GridPrint->Col();
    const int row = GridPrint->Row();
    if (col >= 0 && row >= 0)
        GridPrint->SetCells(col, row, cmbPrint->currentIndex() < 0 ? QString() : cmbPrint->currentText());
    cmbPrint->hide();
    GridPrint->setFocus(Qt::OtherFocusReason);
    m_inPrintChange = false;
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == GridPrint->viewport() || watched == GridLastMeas->viewport()) {
        if (event->type() == QEvent::Resize)
            FormResize();
        return TAnalyzerDialog::eventFilter(watched, event);
    }
    if (watched == cmbPrint && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // The open drop-down and a change of the active window keep the list.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason
            && !QApplication::activePopupWidget() && cmbPrint->isVisible()) {
            m_inPrintChange = true;
            cmbPrint->hide();
            m_inPrintChange = false;
        }
        return false;
    }
    if (watched == cmbPrint && event->type() == QEvent::KeyPress)
        return PrintListKey(static_cast<QKeyEvent *>(event));
    if (event->type() == QEvent::Wheel
        && (watched == cmbPrint || watched == cmbPrint->view() || watched == cmbPrint->view()->viewport())) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Also when the window was not active and no focus events came.
        HidePrintList();
        QWidget *target = GridPrint->viewport();
        const QPointF global = wheel->globalPosition();
        QWheelEvent resent(target->mapFromGlobal(global), global, wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                           wheel->pointingDevice());
        QCoreApplication::sendEvent(target, &resent);
        return true;
    }
    return TAnalyzerDialog::eventFilter(watched, event);
}

bool TForm2::PrintListKey(QKeyEvent *key)
{
    const bool alt = key->modifiers() & Qt::AltModifier;
    const int count = cmbPrint->count();
    const int current = cmbPrint->currentIndex();
    int browse = -1;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        cmbPrintChange();
        return true;
    case Qt::Key_Escape:
        HidePrintList();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt)
            return false; // opens the drop-down
        browse = key->key() == Qt::Key_Up ? qMax(0, current - 1) : qMin(count - 1, current + 1);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_Home:
        browse = 0;
        break;
    case Qt::Key_PageDown:
    case Qt::Key_End:
        browse = count - 1;
        break;
    default:
        // The list's own letter search would take the entry it finds.
        if (!key->text().isEmpty() && key->text().at(0).isPrint() && key->text() != QLatin1String(" ")
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return true;
        return false;
    }
    const QSignalBlocker block(cmbPrint);
    cmbPrint->setCurrentIndex(browse);
    return true;
}

QStringList TForm2::TemplateState() const
{
    QStringList state;
    const int rows = qMin(GridPrint->RowCount(), kTemplateRows);
    for (int r = 1; r < rows; ++r)
        state << GridPrint->Cells(1, r) << GridPrint->Cells(2, r);
    for (const QSpinBox *spin : {SpinEdit1, SpinEdit2, SpinEdit3})
        state << QString::number(spin->value());
    return state;
}

QList<int> TForm2::IndicatorState() const
{
    QList<int> state;
    for (const QComboBox *list : {cmbExtInd1, cmbExtInd2, cmbExtInd3, cmbExtInd4})
        state << list->currentIndex();
    return state;
}

void TForm2::ShowChangedMarks()
{
    PageControl1->setTabText(PageControl1->indexOf(TabPrint),
                             S::TabPrint + (TemplateChanged() ? S::ChangedMark : QString()));
    PageControl1->setTabText(PageControl1->indexOf(TabExtInd),
                             S::TabExtInd + (IndicatorChanged() ? S::ChangedMark : QString()));
}

// ---- indicator tab -----------------------------------------------------------

int TForm2::SlotAddress(const QComboBox *list) const
{
    if (list == cmbExtInd2)
        return kIndicatorSlotAddress[1];
    if (list == cmbExtInd3)
        return kIndicatorSlotAddress[2];
    if (list == cmbExtInd4)
        return kIndicatorSlotAddress[3];
    return kIndicatorSlotAddress[0];
}

void TForm2::FillIndicatorChoices(QComboBox *list)
{
    list->clear();
    list->addItems(IndicatorChoices());
    list->setMaxVisibleItems(list->count());
    list->setCurrentIndex(0);
}

void TForm2::ShowIndicatorSetting(QComboBox *list)
{
    list->setCurrentIndex(IndicatorIndex(EEP1->Image, SlotAddress(list)));
}

bool TForm2::StoreIndicatorSetting(QComboBox *list, std::uint8_t version)
{
    const int slot = SlotAddress(list);
    const int index = list->currentIndex();
    // Judged as stored, by the check every write of the slot passes; a
    // refused choice leaves the image as it was.
    DeviceImage stored = EEP1->Image;
    StoreIndicator(stored, slot, index);
    if (const std::optional<WriteRefusal> refused = ContentRefusal(stored, {slot, slot + 1}, version)) {
        ShowError(this, refused->message);
        list->setFocus(Qt::OtherFocusReason);
        return false;
    }
    StoreIndicator(EEP1->Image, slot, index);
    return true;
}

// ---- measurement tab ---------------------------------------------------------

bool TForm2::ShowLog(TColorStringGrid *grid, int address)
{
    TextGrid model = GridToText(grid);
    const bool shown = ShowLogInto(model, EEP1->Image, address, QLocale());
    TextToGrid(model, grid);
    FormResize();
    return shown;
}

// ---- setting files -----------------------------------------------------------

// The folder each kind's file dialogs remember.
static QString SettingDialog(const SettingFileKind &kind)
{
    return &kind == &kTemplateFile ? QStringLiteral("template") : QStringLiteral("indicator");
}

const SettingFileKind *TForm2::PageSettingFile() const
{
    const QWidget *page = PageControl1->currentWidget();
    const std::pair<const QWidget *, const SettingFileKind *> tabs[] = {{TabPrint, &kTemplateFile},
                                                                        {TabExtInd, &kIndicatorFile}};
    for (const auto &[tab, kind] : tabs)
        if (page == tab)
            return kind;
    return nullptr;
}

void TForm2::ShowSettingTab(const SettingFileKind &kind)
{
    if (&kind == &kTemplateFile) {
        ShowPrintTemplate();
    } else {
        for (QComboBox *list : {cmbExtInd1, cmbExtInd2, cmbExtInd3, cmbExtInd4})
            ShowIndicatorSetting(list);
    }
    SettingTabTaken(kind);
}

void TForm2::SettingTabTaken(const SettingFileKind &kind)
{
    if (&kind == &kTemplateFile)
        TemplateTaken();
    else
        IndicatorTaken();
}

void TForm2::StoreSettingTab(const SettingFileKind &kind)
{
    // A file keeps what the tab shows, whatever a version would refuse.
    if (&kind == &kTemplateFile) {
        StorePrintTemplate(kSettingFileVersion);
    } else {
        for (QComboBox *list : {cmbExtInd1, cmbExtInd2, cmbExtInd3, cmbExtInd4})
            StoreIndicatorSetting(list, kSettingFileVersion);
    }
}

void TForm2::btnOpenClick()
{
    const SettingFileKind *kind = PageSettingFile();
    if (!kind)
        return;
    const QString name = AskFile(SettingDialog(*kind), QFileDialog::AcceptOpen, kind->filter, kind->suffix);
    if (name.isEmpty())
        return;
    QString why = WrongSettingExtension(name, *kind);
    if (!why.isEmpty() || !LoadSettingFile(EEP1->Image, name, *kind, &why)) {
        // The image is untouched: the print table shows it again, so that a
        // later write sends what the table shows, not an emptied one.
        if (kind == &kTemplateFile)
            ShowPrintTemplate();
        ShowError(this, FileErrorText(W::ErrReadFile, why));
        return;
    }
    ShowSettingTab(*kind);
    ShowStatus(W::DoneOpened.arg(QDir::toNativeSeparators(name)));
}

void TForm2::btnSaveClick()
{
    if (PageControl1->currentWidget() == TabLastMeas) {
        SaveGridAsText(GridLastMeas);
        return;
    }
    const SettingFileKind *kind = PageSettingFile();
    if (!kind)
        return;
    const QString name = AskFile(SettingDialog(*kind), QFileDialog::AcceptSave, kind->filter, kind->suffix);
    if (name.isEmpty())
        return;
    StoreSettingTab(*kind);
    QString why;
    if (!SaveSettingFile(EEP1->Image, name, *kind, &why)) {
        ShowError(this, FileErrorText(W::ErrWriteFile, why));
        return;
    }
    SettingTabTaken(*kind);
    ShowStatus(W::DoneSaved.arg(QDir::toNativeSeparators(name)));
}
