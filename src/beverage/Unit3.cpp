/*
 * Drives the window for the beverage analyzer: it reads firmware, clock and record areas over the
 * link, sets the clock, and shows records in two grids. Each command first obtains the version
 * code, which decides whether it may go on. A tag set on EEP1 before the read names the purpose of
 * the transfer, and the result methods use the same tag to choose which grids to fill and which
 * areas to report. Device reads and opened files end in one shared image, EEP1->Image, from which
 * the grids are drawn.
 */
#include "Unit3.h"
#include "ui_Unit3.h"

#include "Capabilities.h"
#include "ClGrid.h"
#include "DeviceImage.h"
#include "DeviceInfo.h"
#include "RecordArea.h"
#include "TextGrid.h"
#include "Unit3Strings.h"
#include "WindowStrings.h"
#include "numedit.h"

#include <QDateTime>
#include <QDir>
#include "FileIO.h"
#include <QFileDialog>
#include <QTimer>
#include <cmath>

namespace S = Unit3Strings;
namespace W = WindowStrings;

namespace {

// Addresses of the image that this window reads.
constexpr std::uint16_t kUsrPadLast = kUsrPadRange.last;
constexpr std::uint16_t kPadLast = kPadRange.last;

// What a version code allows this window to do.
Capabilities Caps(std::uint8_t version)
{
    return CapabilitiesOf(Model::Beverage, version);
}
// Only Gate::Go lets a read through; any other gate value counts as a refusal.
bool RecordReadsAllowed(std::uint8_t version)
{
    return Caps(version).readOther == Gate::Go;
}
bool ClockSetAllowed(std::uint8_t version)
{
    return Caps(version).setClock == Gate::Go;
}

} // namespace

TForm3::TForm3(const QStringList &extraPorts, QWidget *parent) : TAnalyzerWindow(extraPorts, parent), ui(new Ui::Form3)
{
    // Creates the widgets, so every line that touches ui has to come after it.
    ui->setupUi(this);
    TakeSharedControls(ui);
    AddArchiveBar(ui->TabPad);

    connect(ui->btnOpen, &QPushButton::clicked, this, &TForm3::btnOpenClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TForm3::btnSaveClick);
    connect(ui->btnRead, &QPushButton::clicked, this, &TForm3::btnReadClick);
    connect(ui->btnSetTime, &QPushButton::clicked, this, &TForm3::btnSetTimeClick);
    connect(ui->btnReadFull, &QPushButton::clicked, this, &TForm3::btnReadFullClick);
    connect(ui->btnSaveFull, &QPushButton::clicked, this, &TForm3::btnSaveFullClick);

    setFont(WindowFont());
    for (TColorStringGrid *grid : {ui->GridUsrPad, ui->GridPad}) {
        grid->SetRangeSelect(true);
        grid->SetColSizing(true);
    }

    FormCreate();
    // Connected after FormCreate, so choosing the first tab there does not fire the slot.
    // FormCreate calls PageControl1Change itself instead, since Qt emits no signal when the index
    // is already 0.
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, &TForm3::PageControl1Change);

    // Controls at fixed places stay in sight however small the window gets.
    KeepControlsVisible(ui->TabMain);
    KeepControlsVisible(ui->Panel1);
    // A small screen or a large scale factor: the window scrolls, the
    // progress and the status line stay in sight under it.
    ScrollWhenScreenTooSmall(this, {Gauge1, StatusText});
}

TForm3::~TForm3()
{
    // Runs while the widgets still exist. After the delete below ui dangles, though the base
    // destructor has yet to run.
    DropLink();
    delete ui;
}

void TForm3::FitColumns(TColorStringGrid *grid)
{
    grid->FitColumnsToText(grid->DefaultColWidth());
}

void TForm3::FormCreate()
{
    ui->PageControl1->setCurrentIndex(0);
    ui->versProg->clear();
    ui->IndTime->clear();

    for (TColorStringGrid *grid : {ui->GridUsrPad, ui->GridPad}) {
        TextToGrid(InitialPadGrid(), grid);
        grid->SetEditable(false);
    }

    FillPortList();

    PageControl1Change();
    // Has to follow the TextToGrid calls: it writes the header cell over the initial text and then
    // fits the columns to the final contents.
    ApplyCaptions();
}

void TForm3::ApplyCaptions()
{
    setWindowTitle(W::Caption);
    ui->Label4->setText(W::PortLabel);
    ui->Label5->setText(W::DeviceLabel);
    ui->btnOpen->setText(W::OpenFile);
    ui->btnSave->setText(W::SaveFile);
    ui->btnRead->setText(W::ReadDevice);
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabMain), W::TabMain);
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabUsrPad), S::UsrPadTab());
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabPad), W::TabMeasurements);
    ui->GroupBox2->setTitle(W::GeneralGroup);
    ui->Label6->setText(W::VersionLabel);
    ui->Label7->setText(W::ClockLabel);
    ui->btnSetTime->setText(W::SetTime);
    ui->btnReadFull->setText(W::ReadFull);
    ui->btnSaveFull->setText(W::SaveFull);
    ui->GridUsrPad->SetCells(0, 0, W::ColNumber);
    ui->GridPad->SetCells(0, 0, W::ColNumber);
    FitColumns(ui->GridUsrPad);
    FitColumns(ui->GridPad);
}

void TForm3::PageControl1Change()
{
    // The main tab has no grid to save; btnSaveClick handles only the two record tabs.
    ui->btnSave->setEnabled(ui->PageControl1->currentWidget() != ui->TabMain);
    // Comes last because the line above may just have enabled the save button during a transfer.
    KeepBusyControlsDisabled();
}

// ---- commands that talk to the analyzer -----------------------------------

void TForm3::btnReadClick()
{
    if (TransferRunning(IsTabRead(EEP1->Tag)))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    const std::uint8_t version = CommandPrologue();
    if (!RecordReadsAllowed(version)) {
        ShowNotAvailable(version, Model::Beverage);
        return;
    }

    // The old time is forgotten whichever tab is open, but only the main tab reads the clock
    // again. Reading records therefore leaves DeviceTime at zero.
    DeviceTime = 0;
    ShowClock(0);

    QWidget *page = ui->PageControl1->currentWidget();
    if (page == ui->TabMain) {
        ReadClock();
        // The tag is set before the read starts, because the result is sorted by it. TagFirmware
        // matches no case in ShowTransferResult, so no grid changes.
        EEP1->Tag = TagFirmware;
        EEP1->ReadBlocks({kFirmwareFirst, kFirmwareLast});
    } else if (page == ui->TabUsrPad) {
        EEP1->Tag = TagUsrPad;
        // The range depends on the version as well as the area, so the version must be known by
        // now.
        EEP1->ReadBlocks(RecordReadRange(version, kUsrPadAddress, kUsrPadLast));
    } else if (page == ui->TabPad) {
        EEP1->Tag = TagPad;
        EEP1->ReadBlocks(RecordReadRange(version, kPadAddress, kPadLast));
    }
}

void TForm3::btnReadFullClick()
{
    if (TransferRunning(EEP1->Tag == TagFull))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    EEP1->Tag = TagFull;
    const std::uint8_t version = CommandPrologue();
    // An empty optional means this version has no snapshot range, and the command ends before any
    // block is read.
    const std::optional<MemRange> range = Caps(version).snapshot;
    if (!range) {
        ShowNotAvailable(version, Model::Beverage);
        return;
    }
    ReadClock();
    // The casts keep the low 16 bits: a bound of 0x10000 would turn into 0, so a snapshot range
    // must not reach beyond 0xFFFF.
    EEP1->ReadBlocks({std::uint16_t(range->first), std::uint16_t(range->last)});
}

void TForm3::btnSetTimeClick()
{
    if (TransferRunning(false))
        return;
    // One connection to a device server for all the click does.
    const TEEP::THold hold(EEP1);
    if (!ClockSetAllowed(CommandPrologue())) {
        ShowVersionError();
        return;
    }
    // The clock is read back, and success reported, only when setting it returned true; on false
    // this method adds no message of its own.
    if (SetClockNoted()) {
        ReadClock();
        ShowStatus(W::DoneClockSet);
    }
}

// ---- transfer results -----------------------------------------------------

void TForm3::ShowTransferResult(int tag)
{
    switch (tag) {
    case TagFull:
        // A full image need not hold records. If it does not, both grids keep what they showed
        // before.
        if (SnapshotHoldsRecords(EEP1->Image)) {
            ShowRecords(ui->GridUsrPad, kUsrPadAddress);
            ShowRecords(ui->GridPad, kPadAddress);
        }
        break;
    case TagUsrPad:
        ShowRecords(ui->GridUsrPad, kUsrPadAddress);
        break;
    case TagPad:
        ShowRecords(ui->GridPad, kPadAddress);
        break;
    default:
        break;
    }
}

// Must stay in step with ShowTransferResult: an area is listed under the same tags and the same
// snapshot test that fill its grid. Other tags, such as TagFirmware, give an empty list.
QStringList TForm3::RecordAreasRead(int tag) const
{
    const QString notepad = QStringLiteral("notepad"), measurements = QStringLiteral("measurements");
    switch (tag) {
    case TagFull:
        return SnapshotHoldsRecords(EEP1->Image) ? QStringList{notepad, measurements} : QStringList{};
    case TagUsrPad:
        return {notepad};
    case TagPad:
        return {measurements};
    default:
        return {};
    }
}

// ---- files ----------------------------------------------------------------

void TForm3::btnOpenClick()
{
    // The snapshot question is reached only when no transfer is running, as the first test
    // short-circuits the second.
    if (TransferRunning(false) || !MayReplaceSnapshot())
        return;
    const QString fileName = AskFile(QStringLiteral("image"), QFileDialog::AcceptOpen, W::FilterBin, W::SuffixBin,
                                     QString(), QFileDialog::ExistingFile);
    if (fileName.isEmpty())
        return;
    // Judged before it becomes the image: a refused file changes nothing.
    QString why;
    const std::optional<DeviceImage> image = TEEP::ImageOfFile(fileName, &why);
    if (!image) {
        ShowError(this, FileErrorText(W::ErrReadFile, why));
        return;
    }
    // A file can be readable and still not suit this window, so this second test also stands
    // before the image is replaced.
    if (!BeverageImageAccepted(*image)) {
        ShowError(this, S::ErrUnsupported());
        return;
    }
    EEP1->Image = *image;
    m_snapshotUnsaved = false; // the image now holds the file
    ui->versProg->setText(OpenedImageLabel(EEP1->Image));
    // The field keeps the number the user gave for the analyzer on the line;
    // the file's own is only told.
    ShowStatus(W::DoneOpenedDevice.arg(QDir::toNativeSeparators(fileName)).arg(ImageDeviceNumber(EEP1->Image)));
    ShowRecords(ui->GridPad, kPadAddress);
    ShowRecords(ui->GridUsrPad, kUsrPadAddress);
    // The records are filed under the number found in the image, not the one in the window's
    // field, which may belong to another analyzer.
    KeepRecords({QStringLiteral("notepad"), QStringLiteral("measurements")}, ImageDeviceNumber(EEP1->Image));
}

void TForm3::btnSaveClick()
{
    QWidget *page = ui->PageControl1->currentWidget();
    // Any page other than the two record tabs gives nullptr, and the click then does nothing.
    TColorStringGrid *grid = page == ui->TabUsrPad ? ui->GridUsrPad : page == ui->TabPad ? ui->GridPad : nullptr;
    if (!grid)
        return;
    SaveGridAsText(grid);
}

void TForm3::btnSaveFullClick()
{
    SaveSnapshot();
}

// ---- record grids ---------------------------------------------------------

void TForm3::ShowRecords(TColorStringGrid *grid, int address)
{
    // The grid's present text is the starting point, so cells that ShowRecordsInto leaves alone
    // survive the trip back into the grid.
    TextGrid text = GridToText(grid);
    ShowRecordsInto(text, EEP1->Image, address);
    TextToGrid(text, grid);
    FitColumns(grid);
}

// The leading :: in the body selects the free function; without it the method would call itself
// endlessly. SaveGridText below relies on the same prefix.
void TForm3::ClearGrid(TColorStringGrid *grid)
{
    ::ClearGrid(grid);
}

bool TForm3::SaveGridText(TColorStringGrid *grid, const QString &fileName, QString *why)
{
    return ::SaveGridText(grid, fileName, why);
}
