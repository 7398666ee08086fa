// What a window keeps of the service visit, the comparison with a snapshot
// and the visit report.
#include "AnalyzerWindow.h"

#include "WindowStrings.h"

#include "DeviceInfo.h"
#include "FileIO.h"
#include "ImageDiff.h"
#include "Protocol.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

void TAnalyzerWindow::AddVisitButtons()
{
    // One row under the snapshot buttons, across the frame that holds them:
    // the windows' fixed layouts keep their size.
    QWidget *parent = btnSaveFull->parentWidget();
    const QRect last = btnSaveFull->geometry();
    constexpr int gap = 8;
    // The same margin is used on both sides, at most 16 pixels, so the two buttons and the gap
    // fill the frame. With a frame 300 wide and the row above starting at x = 20, side is 16 and
    // width is (300 - 32 - 8) / 2 = 130; the second button starts at 154 and ends 16 short of the
    // right edge.
    const int side = qMin(last.x(), 16);
    const int width = (parent->width() - 2 * side - gap) / 2;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a button at y = 100
    // with height 25 has bottom 124, and the new row starts at 133.
    const int y = last.bottom() + 1 + gap;
    int x = side;
    for (QPushButton **button : {&btnCompare, &btnReport}) {
        *button = new QPushButton(parent);
        (*button)->setAutoDefault(false);
        (*button)->setGeometry(x, y, width, last.height());
        x += width + gap;
    }
    btnCompare->setObjectName(QStringLiteral("btnCompare"));
    btnCompare->setText(WindowStrings::CompareWithSnapshot);
    btnReport->setObjectName(QStringLiteral("btnReport"));
    btnReport->setText(WindowStrings::VisitReport);
    // A frame too short for the row grows by what it lacks.
    const int bottom = y + last.height() + gap;
    if (parent->height() < bottom && parent != TabMain)
        parent->resize(parent->width(), bottom);
    connect(btnCompare, &QPushButton::clicked, this, &TAnalyzerWindow::btnCompareClick);
    connect(btnReport, &QPushButton::clicked, this, &TAnalyzerWindow::btnReportClick);
}

void TAnalyzerWindow::NoteTransfer(int tag)
{
    m_visit.port = EEP1->Port;
    m_visit.deviceNumber = EEP1->DeviceNumber;
    if (kind::IsSnapshot(tag))
        m_visit.snapshots << ImageSha256(EEP1->Image);
    if (IsWrite(tag)) {
        // A write with a tag other than kTemplateWrite is recorded as one of the indicator file.
        const SettingFileKind &kind = tag == kind::kTemplateWrite ? kTemplateFile : kIndicatorFile;
        // m_deviceImage still holds the image of the transfer before this one, so the record gets
        // the old and the new state. It must be built before the assignment below, or both would
        // be the same image.
        m_visit.writes.push_back(SettingWrite(kind, m_deviceImage, EEP1->Image));
    }
    m_deviceImage = EEP1->Image;
}

bool TAnalyzerWindow::SetClockNoted()
{
    VisitClock clock;
    // Without a device time above 0, clock.before keeps its default value.
    if (DeviceTime > 0)
        clock.before = wire::fromDateTimeValue(DeviceTime);
    // Taken before the command goes out, so the time the exchange needs does not shift it.
    clock.computer = QDateTime::currentDateTime();
    if (!EEP1->SetDeviceClock())
        return false;
    // Reached only when the clock was set: a failed attempt leaves the visit record and the
    // read-back flag as they were.
    m_visit.port = EEP1->Port;
    m_visit.deviceNumber = EEP1->DeviceNumber;
    m_visit.clockSettings.push_back(clock);
    m_clockReadBackPending = true;
    return true;
}

VisitRecord TAnalyzerWindow::Visit() const
{
    // Works on a copy. Model, firmware and date are worked out from the current image and day at
    // each call, so m_visit never has to be kept in step with them; a model that is not recognised
    // becomes an empty string.
    VisitRecord v = m_visit;
    v.model = ModelLabel(EEP1->Image).value_or(QString());
    v.firmware = FirmwareCodeText(EEP1->Image);
    v.date = QDate::currentDate();
    return v;
}

void TAnalyzerWindow::btnCompareClick()
{
    if (TransferRunning(false))
        return;
    const QString name = AskFileName(this, QFileDialog::AcceptOpen, WindowStrings::FilterBin, WindowStrings::SuffixBin,
                                     QString(), QFileDialog::ExistingFile);
    if (name.isEmpty())
        return;
    QString why;
    const std::optional<DeviceImage> snapshot = TEEP::ImageOfFile(name, &why);
    if (!snapshot) {
        ShowError(this, FileErrorText(WindowStrings::ErrReadFile, why));
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("CompareDialog"));
    // open() below returns at once, so the dialog has to outlive this method. It deletes itself
    // when closed, and its child widgets go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(WindowStrings::CompareCaption.arg(QFileInfo(name).fileName()));
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("DiffText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The text is made once, with the snapshot as first operand and the window's current image as
    // second. A later transfer does not change a comparison that is already open.
    text->setPlainText(ImageDiffText(DiffImages(*snapshot, EEP1->Image)));
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(WindowStrings::Close, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(buttons);
    dialog->resize(760, 480);
    dialog->open();
}

void TAnalyzerWindow::btnReportClick()
{
    const QString pdf = AskFileName(this, QFileDialog::AcceptSave, WindowStrings::FilterPdf, WindowStrings::SuffixPdf,
                                    SnapshotFileName(DeviceNumberOf(NumberEdit1), QDateTime::currentDateTime()));
    if (pdf.isEmpty())
        return;
    const QFileInfo info(pdf);
    // completeBaseName() cuts only the last suffix: "visit.2.pdf" gets the twin "visit.2.txt" in
    // the same folder.
    const QString twin = info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt"));
    const QString text = VisitReportText(Visit());
    QString why;
    // The text file comes first, and a failure here ends the method before any PDF is begun. If
    // the PDF fails later, the text file stays.
    if (!SaveFileBytes(twin, text.toUtf8(), &why)) {
        ShowError(this, FileErrorText(WindowStrings::ErrWriteFile, why));
        return;
    }
    // Written in full before it replaces a file of the name.
    const QString partial = pdf + QStringLiteral(".part");
    {
        // The block ends the writer's life, so the partial file is complete and closed before its
        // size is read and it is renamed.
        QPdfWriter writer(partial);
        writer.setTitle(text.section(QLatin1Char('\n'), 0, 0));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 15, 15, 15), QPageLayout::Millimeter);
        QTextDocument document;
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(9);
        document.setDefaultFont(font);
        document.setPlainText(text);
        document.print(&writer);
    }
    // QFile::rename does not replace an existing file, so the name has to be free first.
    QFile::remove(pdf);
    // QFileInfo gives size 0 for a missing file too, so one test covers a PDF that was never
    // created and one left empty.
    if (!QFileInfo(partial).size() || !QFile::rename(partial, pdf)) {
        QFile::remove(partial);
        ShowError(this, FileErrorText(WindowStrings::ErrWriteFile, pdf));
        return;
    }
    ShowStatus(WindowStrings::DoneReport.arg(QDir::toNativeSeparators(pdf), QDir::toNativeSeparators(twin)));
}
