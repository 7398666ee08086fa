#include "Unit3.h"
#include "ui_Unit3.h"

#include "ClGrid.h"
#include "DeviceInfo.h"
#include "RecordArea.h"
#include "TextGrid.h"
#include "Unit3Strings.h"
#include "WindowStrings.h"
#include "WindowCommon.h"
#include "numedit.h"

#include <QDateTime>
#include <QFileDialog>
#include <QTimer>
#include <cmath>

namespace S = Unit3Strings;

namespace {

// Addresses of the image that this window reads.
constexpr std::uint16_t kImageLast = kImageSize - 1;
constexpr std::uint16_t kUsrPadLast = 8382;
constexpr std::uint16_t kPadLast = 20216;

} // namespace

TForm3::TForm3(QWidget *parent) : TAnalyzerDialog(parent), ui(new Ui::Form3)
{
    ui->setupUi(this);

    EEP1 = new TEEP; // no parent: ~TForm3 destroys it before the controls
    BindLinkEvents(EEP1, this);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm3::Timer1Timer);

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
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, &TForm3::PageControl1Change);
    Timer1->start();

    // Controls at fixed places stay in sight however small the window gets.
    KeepControlsVisible(ui->TabMain);
    KeepControlsVisible(ui->Panel1);
}

TForm3::~TForm3()
{
    Timer1->stop();
    // A transfer may still run: the link stops and waits for it and fires
    // no event while it goes, so nothing reaches the controls.
    delete EEP1;
    EEP1 = nullptr;
    delete ui;
}

QString TForm3::CloseQuestion() const
{
    return m_snapshotUnsaved ? WindowStrings::AskCloseUnsavedSnapshot : QString();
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

    ui->ComboBox1->clear();
    for (const QString &name : GetSerialPortNames().split(QLatin1Char(','), Qt::SkipEmptyParts))
        ui->ComboBox1->addItem(name);
    ui->ComboBox1->setCurrentIndex(ui->ComboBox1->count() > 0 ? 0 : -1);

    PageControl1Change();
    ApplyCaptions();
}

void TForm3::ApplyCaptions()
{
    setWindowTitle(S::FormCaption());
    ui->Label4->setText(S::PortLabel());
    ui->Label5->setText(S::DeviceLabel());
    ui->btnOpen->setText(S::OpenCaption());
    ui->btnSave->setText(S::SaveCaption());
    ui->btnRead->setText(S::ReadCaption());
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabMain), S::MainTab());
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabUsrPad), S::UsrPadTab());
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(ui->TabPad), S::PadTab());
    ui->GroupBox2->setTitle(S::InfoGroup());
    ui->Label6->setText(S::VersionLabel());
    ui->Label7->setText(S::ClockLabel());
    ui->btnSetTime->setText(S::SetTimeCaption());
    ui->btnReadFull->setText(S::ReadFullCaption());
    ui->btnSaveFull->setText(S::SaveFullCaption());
    ui->GridUsrPad->SetCells(0, 0, S::RowNumberHeader());
    ui->GridPad->SetCells(0, 0, S::RowNumberHeader());
    FitColumns(ui->GridUsrPad);
    FitColumns(ui->GridPad);
}

void TForm3::PageControl1Change()
{
    ui->btnSave->setEnabled(ui->PageControl1->currentWidget() != ui->TabMain);
}

void TForm3::PrepareExchange()
{
    EEP1->DeviceNumber = DeviceNumberOf(ui->NumberEdit1);
    EEP1->Port = ui->ComboBox1->currentText();
}

// ---- commands that talk to the analyzer -----------------------------------

void TForm3::btnReadClick()
{
    if (EEP1->Busy()) {
        if (EEP1->Tag >= 1 && EEP1->Tag <= 9)
            EEP1->StopTransfer();
        return;
    }
    PrepareExchange();
    const std::uint8_t version = EEP1->ReadVersion();
    if (version != 64 && version != 65)
        return;

    DeviceTime = 0;
    ShowClock(0);

    QWidget *page = ui->PageControl1->currentWidget();
    if (page == ui->TabMain) {
        ReadClock();
        EEP1->Tag = TagFirmware;
        EEP1->ReadBlocks({kFirmwareFirst, kFirmwareLast});
    } else if (page == ui->TabUsrPad) {
        EEP1->Tag = TagUsrPad;
        EEP1->ReadBlocks({kUsrPadAddress, kUsrPadLast});
    } else if (page == ui->TabPad) {
        EEP1->Tag = TagPad;
        EEP1->ReadBlocks({kPadAddress, kPadLast});
    }
}

void TForm3::btnReadFullClick()
{
    if (EEP1->Busy()) {
        if (EEP1->Tag == TagFull)
            EEP1->StopTransfer();
        return;
    }
    PrepareExchange();
    EEP1->Tag = TagFull;
    if (EEP1->ReadVersion() < 64)
        return;
    ReadClock();
    EEP1->ReadBlocks({0, kImageLast});
}

void TForm3::btnSetTimeClick()
{
    if (EEP1->Busy())
        return;
    PrepareExchange();
    if (EEP1->ReadVersion() < 64) {
        ShowError(this, S::ErrVersion());
        return;
    }
    if (EEP1->SetDeviceClock())
        ReadClock();
}

// ---- clock ----------------------------------------------------------------

void TForm3::ReadClock()
{
    EEP1->DeviceNumber = DeviceNumberOf(ui->NumberEdit1);
    DeviceTime = EEP1->ReadDeviceClock();
    ShowClock(DeviceTime);
}

void TForm3::ShowClock(double value)
{
    ui->IndTime->setText(value > 0 ? ClockText(value) : QString());
    ui->IndTime->setCursorPosition(0); // a text too long for the field shows its start
}

void TForm3::Timer1Timer()
{
    if (DeviceTime > 0) {
        DeviceTime += 1.0 / 86400.0;
        ShowClock(DeviceTime);
    }
}

// ---- transfer events ------------------------------------------------------

void TForm3::EEP1StartReadWrite(QObject *, bool)
{
    ui->Gauge1->SetForeColor(palette().color(QPalette::Active, QPalette::Highlight));
    if (EEP1->Tag == TagFull)
        ui->btnReadFull->setText(S::StopCaption());
    else
        ui->btnRead->setText(S::StopCaption());
    ui->Gauge1->setValue(0);
    ui->Gauge1->show();
}

void TForm3::EEP1ProgressReadWrite(QObject *)
{
    ui->Gauge1->AddProgress(1);
}

void TForm3::EEP1CompleteReadWrite(QObject *, bool Error)
{
    ui->Gauge1->hide();
    if (Error) {
        ShowError(this, S::ErrNotFinished());
    } else {
        switch (EEP1->Tag) {
        case TagFull:
            ui->versProg->setText(FirmwareCodeText(EEP1->Image));
            ui->btnSaveFull->setEnabled(true);
            m_snapshotUnsaved = true;
            if (SnapshotHoldsRecords(EEP1->Image)) {
                ShowRecords(ui->GridUsrPad, kUsrPadAddress);
                ShowRecords(ui->GridPad, kPadAddress);
            }
            break;
        case TagFirmware:
            if (const auto label = ModelLabel(EEP1->Image))
                ui->versProg->setText(*label);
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
    ui->btnRead->setText(S::ReadCaption());
    ui->btnReadFull->setText(S::ReadFullCaption());
}

void TForm3::EEP1ErrorOpenPort(QObject *)
{
    ShowError(this, S::ErrOpenPort());
}

void TForm3::EEP1NoAnswerDevice(QObject *)
{
    ShowError(this, S::ErrNoAnswer());
}

// ---- files ----------------------------------------------------------------

void TForm3::btnOpenClick()
{
    const QString fileName = AskFileName(this, QFileDialog::AcceptOpen, S::BinaryFilter(),
                                         QStringLiteral("bin"), QString(), QFileDialog::ExistingFile);
    if (fileName.isEmpty())
        return;
    if (!EEP1->LoadImage(fileName)) {
        ShowError(this, S::ErrReadFile());
        return;
    }
    m_snapshotUnsaved = false; // the image now holds the file
    if (!BeverageImageAccepted(EEP1->Image)) {
        ShowError(this, S::ErrUnsupported());
        return;
    }
    ui->versProg->setText(OpenedImageLabel(EEP1->Image));
    ui->NumberEdit1->SetValue(ImageDeviceNumber(EEP1->Image));
    ShowRecords(ui->GridPad, kPadAddress);
    ShowRecords(ui->GridUsrPad, kUsrPadAddress);
}

void TForm3::btnSaveClick()
{
    QWidget *page = ui->PageControl1->currentWidget();
    TColorStringGrid *grid = page == ui->TabUsrPad ? ui->GridUsrPad
                             : page == ui->TabPad  ? ui->GridPad
                                                   : nullptr;
    if (!grid)
        return;
    const QString fileName = AskFileName(this, QFileDialog::AcceptSave, S::TextFilter(),
                                         QStringLiteral("txt"), QString());
    if (fileName.isEmpty())
        return;
    if (!SaveGridText(grid, fileName))
        ShowError(this, S::ErrWriteFile());
}

void TForm3::btnSaveFullClick()
{
    const QString proposed = SnapshotFileName(DeviceNumberOf(ui->NumberEdit1), QDateTime::currentDateTime());
    const QString fileName = AskFileName(this, QFileDialog::AcceptSave, S::BinaryFilter(),
                                         QStringLiteral("bin"), proposed);
    if (fileName.isEmpty())
        return;
    if (!EEP1->SaveImage(fileName))
        ShowError(this, S::ErrWriteFile());
    else
        m_snapshotUnsaved = false;
}

// ---- record grids ---------------------------------------------------------

void TForm3::ShowRecords(TColorStringGrid *grid, int address)
{
    TextGrid text = GridToText(grid);
    ShowRecordsInto(text, EEP1->Image, address);
    TextToGrid(text, grid);
    FitColumns(grid);
}

void TForm3::ClearGrid(TColorStringGrid *grid)
{
    ::ClearGrid(grid);
}

bool TForm3::SaveGridText(TColorStringGrid *grid, const QString &fileName)
{
    return ::SaveGridText(grid, fileName);
}
