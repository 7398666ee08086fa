#include "AnalyzerWindow.h"

#include "WindowStrings.h"

#include "DeviceInfo.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyle>
#include <QDateTime>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

TAnalyzerWindow::TAnalyzerWindow(const QStringList &extraPorts, QWidget *parent)
    : TAnalyzerDialog(parent), m_extraPorts(extraPorts)
{
    EEP1 = new TEEP;
    EEP1->setObjectName(QStringLiteral("EEP1"));
    // A bad value has been refused at start-up.
    EEP1->ReadAllowanceMs = ReadAllowanceSetting(std::nullopt, nullptr).value_or(0);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
}

TAnalyzerWindow::~TAnalyzerWindow()
{
    DropLink();
}

void TAnalyzerWindow::DropLink()
{
    Timer1->stop();
    delete EEP1;
    EEP1 = nullptr;
}

void TAnalyzerWindow::FillPortList()
{
    // A URL of an analyzer behind a device server can be typed in.
    ComboBox1->setEditable(true);
    ComboBox1->clear();
    ComboBox1->addItems(GetSerialPortNames(m_extraPorts).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
    // The field is narrow: a URL or a long device path shows whole in the
    // tooltip and in the drop-down list, which grows to its longest name.
    ComboBox1->setToolTip(ComboBox1->currentText());
    connect(ComboBox1, &QComboBox::currentTextChanged, ComboBox1, &QWidget::setToolTip, Qt::UniqueConnection);
    FitPortListPopup();
    connect(ComboBox1->model(), &QAbstractItemModel::rowsInserted, this, &TAnalyzerWindow::FitPortListPopup,
            Qt::UniqueConnection);
}

void TAnalyzerWindow::FitPortListPopup()
{
    QAbstractItemView *list = ComboBox1->view();
    int widest = 0;
    for (int i = 0; i < ComboBox1->count(); ++i)
        widest = qMax(widest, list->fontMetrics().horizontalAdvance(ComboBox1->itemText(i)));
    // Room for the item margins and a scroll bar should the list grow long.
    const int margins = 2 * list->frameWidth() + 4 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list)
        + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) + 8;
    list->setMinimumWidth(widest + margins);
}

std::uint8_t TAnalyzerWindow::CommandPrologue()
{
    EEP1->DeviceNumber = DeviceNumberOf(NumberEdit1);
    EEP1->Port = ComboBox1->currentText();
    return EEP1->ReadVersion();
}

void TAnalyzerWindow::ReadDeviceClock()
{
    EEP1->DeviceNumber = DeviceNumberOf(NumberEdit1);
    DeviceTime = EEP1->ReadDeviceClock();
    ShowClock(DeviceTime);
}

void TAnalyzerWindow::ShowClock(double value)
{
    IndTime->setText(ClockText(value));
    IndTime->setCursorPosition(0); // a text too long for the field shows its start
}

void TAnalyzerWindow::TickClock()
{
    if (DeviceTime > 0) {
        DeviceTime += 1.0 / 86400.0;
        ShowClock(DeviceTime);
    }
}

void TAnalyzerWindow::ShowOpenPortError()
{
    const QString problem = EEP1 ? EEP1->OpenProblem() : QString();
    ShowError(this, problem.isEmpty() ? WindowStrings::ErrOpenPort
                                      : WindowStrings::ErrOpenPort + QLatin1Char('\n') + problem);
}

void TAnalyzerWindow::ShowNoAnswerError()
{
    ShowError(this, WindowStrings::ErrNoAnswer);
}

void TAnalyzerWindow::ShowVersionError()
{
    ShowError(this, WindowStrings::ErrVersion);
}

void TAnalyzerWindow::ShowNotDoneError()
{
    ShowError(this, WindowStrings::ErrNotDone);
}

bool TAnalyzerWindow::TransferRunning(bool own)
{
    if (!EEP1->Busy())
        return false;
    if (own)
        EEP1->StopTransfer();
    return true;
}

void TAnalyzerWindow::SaveSnapshot(QString *folder)
{
    // No test of Busy: the image is saved in whatever state it is.
    const QString name = AskFileName(this, QFileDialog::AcceptSave, WindowStrings::FilterBin,
                                     WindowStrings::SuffixBin,
                                     SnapshotFileName(DeviceNumberOf(NumberEdit1),
                                                      QDateTime::currentDateTime()),
                                     QFileDialog::AnyFile, folder);
    if (name.isEmpty())
        return;
    if (!EEP1->SaveImage(name))
        ShowError(this, WindowStrings::ErrWriteFile);
    else
        m_snapshotUnsaved = false;
}

void TAnalyzerWindow::ShowTransferStarted(QPushButton *own, bool write)
{
    Gauge1->SetForeColor(write ? QColor(Qt::red)
                               : palette().color(QPalette::Active, QPalette::Highlight));
    own->setText(WindowStrings::Stop);
    Gauge1->setValue(0);
    Gauge1->show();
}
