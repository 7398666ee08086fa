/*
 * Runs what the analyzer windows share: the link object EEP1, the port list, remembered settings,
 * the display of a transfer and the storing of records. CommandPrologue puts device number and
 * port into the link and asks the version; the link then reports through its callbacks, which turn
 * one button into Stop, move the gauge and give the controls back. After a transfer that went
 * well, KeepRecords takes records out of EEP1->Image into a batch, which waits in m_unnamed until
 * its place has a name and then goes to the keeper. The shared controls must be set before these
 * methods run.
 */
#include "AnalyzerWindow.h"

#include "ArchiveKeeper.h"
#include "WindowStrings.h"

#include "ArchiveAreas.h"

#include "DeviceInfo.h"
#include "FileIO.h"
#include "Protocol.h"
#include "PortAddress.h"
#include "PortInfo.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
// Under the model's section: per grid, the width the user gave each column,
// 0 where none.
const QString kColumnsKey = QStringLiteral("userColumns");

// The port list's entries show what the system knows of each adapter; the
// entry's text, which goes into the field and to the line, is the name alone.
constexpr int kPortLabelRole = Qt::UserRole + 1;

class PortListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills option->text with the item's plain name, so the label has to be put
        // in after this call. An entry without a label gives an empty string here and keeps its
        // name.
        QStyledItemDelegate::initStyleOption(option, index);
        const QString label = index.data(kPortLabelRole).toString();
        if (!label.isEmpty())
            option->text = label;
    }
};
} // namespace

// The shared controls are still null here: a derived window hands them over later through
// TakeSharedControls, so nothing in this body may touch them.
TAnalyzerWindow::TAnalyzerWindow(const QStringList &extraPorts, QWidget *parent)
    : TAnalyzerDialog(parent), m_extraPorts(extraPorts)
{
    EEP1 = new TEEP;
    EEP1->setObjectName(QStringLiteral("EEP1"));
    // A bad value has been refused at start-up.
    EEP1->ReadAllowanceMs = ReadAllowanceSetting(std::nullopt, nullptr).value_or(0);
    // Each callback captures the window, so the link must not outlive it; DropLink in the
    // destructor sees to that.
    EEP1->OnStartReadWrite = [this](QObject *s, bool r) { EEP1StartReadWrite(s, r); };
    EEP1->OnProgressReadWrite = [this](QObject *s) { EEP1ProgressReadWrite(s); };
    EEP1->OnCompleteReadWrite = [this](QObject *s, bool e) { EEP1CompleteReadWrite(s, e); };
    EEP1->OnErrorOpenPort = [this](QObject *s) { EEP1ErrorOpenPort(s); };
    EEP1->OnNoAnswerDevice = [this](QObject *s) { EEP1NoAnswerDevice(s); };
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TAnalyzerWindow::Timer1Timer);
    // It ticks once the window's event loop runs, its controls taken by then.
    Timer1->start();
}

TAnalyzerWindow::~TAnalyzerWindow()
{
    // Hiding the window on its way out moves the focus, and a field that
    // loses it signals (the port field's editingFinished): no handler of a
    // window half destroyed may run.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
    // A derived window may have called this already. The second call is harmless: Timer1 is a
    // child of the window and still exists, and EEP1 is null by then, which delete accepts.
    DropLink();
}

void TAnalyzerWindow::DropLink()
{
    Timer1->stop();
    delete EEP1;
    EEP1 = nullptr;
}

// May run again on a filled list: UniqueConnection keeps a slot from being connected twice, which
// works for member functions but not for lambdas, and the delegate is replaced only when it is not
// already a PortListDelegate.
void TAnalyzerWindow::FillPortList()
{
    // A URL of an analyzer behind a device server can be typed in.
    ComboBox1->setEditable(true);
    // The field is narrow: a name chosen, or typed and left, shows its start
    // (a URL's host) rather than its end.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TAnalyzerWindow::ShowPortNameStart,
            Qt::UniqueConnection);
    // lineEdit() is null until the combo box is editable, so setEditable has to come before this
    // line.
    connect(ComboBox1->lineEdit(), &QLineEdit::editingFinished, this, &TAnalyzerWindow::ShowPortNameStart,
            Qt::UniqueConnection);
    ComboBox1->clear();
    if (!dynamic_cast<PortListDelegate *>(ComboBox1->itemDelegate()))
        ComboBox1->setItemDelegate(new PortListDelegate(ComboBox1));
    for (const PortRecord &port : SerialPortRecords(m_extraPorts)) {
        ComboBox1->addItem(port.name);
        const QString label = PortLabel(port);
        // An entry whose label equals its name gets no label role; the delegate and PortListText
        // then fall back to the name.
        if (label != port.name) {
            ComboBox1->setItemData(ComboBox1->count() - 1, label, kPortLabelRole);
            ComboBox1->setItemData(ComboBox1->count() - 1, label, Qt::ToolTipRole);
        }
    }
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
    // A URL or a long device path shows whole in the tooltip and in the
    // drop-down list, which grows to its longest name.
    ComboBox1->setToolTip(ComboBox1->currentText());
    // On a first call this is connected only after the list is filled, which is why the tooltip
    // for the current text is set by hand just before.
    connect(ComboBox1, &QComboBox::currentTextChanged, ComboBox1, &QWidget::setToolTip, Qt::UniqueConnection);
    FitPortListPopup();
    // By default an editable combo box adds a typed text as a new row on Enter, so the popup's
    // width has to be measured again.
    connect(ComboBox1->model(), &QAbstractItemModel::rowsInserted, this, &TAnalyzerWindow::FitPortListPopup,
            Qt::UniqueConnection);
}

// Call it after FillPortList, because the remembered port is looked up in the list, and after the
// grids exist, because their widths are set here. Until it has run, m_rememberedAs is empty and
// SaveChoices writes nothing.
void TAnalyzerWindow::RememberAs(const QString &model)
{
    m_rememberedAs = model;
    QSettings settings;
    settings.beginGroup(model);
    bool numeric = false;
    // A missing or non-numeric entry leaves numeric false, so the field keeps the number it has. 0
    // and 65535 are both taken; -1 or 65536 is ignored.
    const int device = settings.value(QStringLiteral("device")).toInt(&numeric);
    if (numeric && device >= 0 && device <= 65535)
        NumberEdit1->setValue(device);
    // Names given on the command line are listed first and chosen: they win.
    if (m_extraPorts.isEmpty()) {
        const QString port = PortToRestore(settings.value(QStringLiteral("port")).toString());
        if (!port.isEmpty()) {
            // findText compares exactly, which is enough: for a listed port PortToRestore returns
            // the list's own spelling. A port that exists but is not listed goes in as typed text.
            const int listed = ComboBox1->findText(port);
            if (listed >= 0)
                ComboBox1->setCurrentIndex(listed);
            else
                ComboBox1->setEditText(port);
            ShowPortNameStart();
        }
    }
    settings.beginGroup(QStringLiteral("folders"));
    for (const QString &dialog : settings.childKeys())
        m_folders.insert(dialog, settings.value(dialog).toString());
    // The common last folder is stored in the same group as the folders of the single dialogs, so
    // the loop above has also taken "last" for a dialog. It is moved to m_lastFolder and removed
    // from the map.
    m_lastFolder = settings.value(QStringLiteral("last")).toString();
    m_folders.remove(QStringLiteral("last"));
    settings.endGroup();
    // Without a stored geometry the array is empty and restoreGeometry returns false, so on a
    // first start the window keeps the size it has.
    if (restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        KeepOnScreen(this);

    // Only the widths the user gave: the other columns fit their texts as
    // they would on a first start.
    settings.beginGroup(kColumnsKey);
    // Widths are stored under the grid's object name: a grid renamed in the layout loses the
    // widths remembered for it.
    for (TColorStringGrid *grid : findChildren<TColorStringGrid *>()) {
        if (!grid->ColSizing())
            continue;
        QList<int> widths;
        for (const QVariant &w : settings.value(grid->objectName()).toList())
            widths << w.toInt();
        grid->SetUserColWidths(widths);
    }
}

QString TAnalyzerWindow::PortToRestore(const QString &port) const
{
    if (port.isEmpty())
        return QString();
    // A network name is returned without a check that it answers, since nothing on this computer
    // tells whether it is there.
    if (ParsePortName(port).network())
        return port;
    // The result is the list's spelling, not the stored one: with "com3" remembered and "COM3"
    // listed it is "COM3".
    for (int i = 0; i < ComboBox1->count(); ++i)
        if (ComboBox1->itemText(i).compare(port, Qt::CaseInsensitive) == 0)
            return ComboBox1->itemText(i);
    // A device name typed in, or a stable link to a listed one.
    const QString device = PortDevicePath(port);
    if (!QFileInfo::exists(device))
        return QString();
    // Two different names are the same port when PortDevicePath gives one path for both. If a
    // remembered link and a listed name both lead to /dev/ttyUSB0, the listed name is returned.
    // Network entries name no local device and are passed over.
    for (int i = 0; i < ComboBox1->count(); ++i) {
        const QString listed = ComboBox1->itemText(i);
        if (!ParsePortName(listed).network() && PortDevicePath(listed) == device)
            return listed;
    }
    // The device exists but no entry matches it, so the name goes back as it was remembered.
    return port;
}

void TAnalyzerWindow::SaveChoices()
{
    if (m_rememberedAs.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(m_rememberedAs);
    settings.setValue(QStringLiteral("device"), int(DeviceNumberOf(NumberEdit1)));
    // With ports given on the command line, or with an empty field, the port stored earlier stays
    // untouched, so one run with a special port does not replace the usual one.
    if (m_extraPorts.isEmpty() && !ComboBox1->currentText().isEmpty())
        settings.setValue(QStringLiteral("port"), StablePortName(ComboBox1->currentText()));
    settings.beginGroup(QStringLiteral("folders"));
    for (auto f = m_folders.cbegin(); f != m_folders.cend(); ++f)
        settings.setValue(f.key(), f.value());
    if (!m_lastFolder.isEmpty())
        settings.setValue(QStringLiteral("last"), m_lastFolder);
    settings.endGroup();
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    // The earlier key held every column's width, the fitted ones too.
    settings.remove(QStringLiteral("columns"));
    settings.beginGroup(kColumnsKey);
    // Mirrors the reading in RememberAs: same group, same object names, and only grids whose
    // columns can be sized.
    for (const TColorStringGrid *grid : findChildren<TColorStringGrid *>()) {
        if (!grid->ColSizing())
            continue;
        QVariantList widths;
        for (int w : grid->UserColWidths())
            widths << w;
        settings.setValue(grid->objectName(), widths);
    }
}

QString TAnalyzerWindow::AskFile(const QString &dialog, QFileDialog::AcceptMode mode, const QString &filter,
                                 const QString &suffix, const QString &proposed, QFileDialog::FileMode fileMode)
{
    // folder goes into the call as the starting place, and its value after the call is what is
    // remembered. A cancelled dialog gives an empty name and changes neither the dialog's own
    // folder nor the common one.
    QString folder = m_folders.value(dialog, m_lastFolder);
    const QString name = AskFileName(this, mode, filter, suffix, proposed, fileMode, &folder);
    if (!name.isEmpty()) {
        m_folders.insert(dialog, folder);
        m_lastFolder = folder;
    }
    return name;
}

void TAnalyzerWindow::ShowPortNameStart()
{
    ComboBox1->lineEdit()->setCursorPosition(0);
}

// Uses the same fallback as the delegate, so FitPortListPopup measures the text that is really
// drawn.
QString TAnalyzerWindow::PortListText(int index) const
{
    const QString label = ComboBox1->itemData(index, kPortLabelRole).toString();
    return label.isEmpty() ? ComboBox1->itemText(index) : label;
}

void TAnalyzerWindow::FitPortListPopup()
{
    QAbstractItemView *list = ComboBox1->view();
    int widest = 0;
    for (int i = 0; i < ComboBox1->count(); ++i)
        widest = qMax(widest, list->fontMetrics().horizontalAdvance(PortListText(i)));
    // Room for the item margins and a scroll bar should the list grow long.
    const int margins = 2 * list->frameWidth()
                        + 4 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list)
                        + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) + 8;
    // With a widest text of 200 pixels, a frame of 1, a focus margin of 2 and a scroll bar of 16,
    // the minimum is 200 + 2 + 8 + 16 + 8 = 234. An empty list gets the margins alone.
    list->setMinimumWidth(widest + margins);
}

std::uint8_t TAnalyzerWindow::CommandPrologue()
{
    EEP1->DeviceNumber = DeviceNumberOf(NumberEdit1);
    EEP1->Port = ComboBox1->currentText();
    // The version is stored even when it is 0, replacing that of an earlier command. KeepRecords
    // later chooses the archive areas by m_version, so it has to belong to the analyzer just read.
    m_version = EEP1->ReadVersion();
    return m_version;
}

void TAnalyzerWindow::ReadClock()
{
    // Only the device number is set here; the port is the one the link already holds from
    // CommandPrologue.
    EEP1->DeviceNumber = DeviceNumberOf(NumberEdit1);
    DeviceTime = EEP1->ReadDeviceClock();
    ShowClock(DeviceTime);
    // The flag is cleared by the first read after the clock was set, even if that read brought no
    // time. A later read is therefore never noted as the read-back of an earlier setting.
    if (std::exchange(m_clockReadBackPending, false) && !m_visit.clockSettings.empty() && DeviceTime > 0)
        m_visit.clockSettings.back().after = wire::fromDateTimeValue(DeviceTime);
}

void TAnalyzerWindow::ShowClock(double value)
{
    IndTime->setText(ClockText(value));
    IndTime->setCursorPosition(0); // a text too long for the field shows its start
}

void TAnalyzerWindow::Timer1Timer()
{
    // DeviceTime counts days, so 1/86400 is one second: from 0.5, which is noon, 60 ticks lead to
    // 12:01:00. The time is only counted on from the last read, and nothing ticks while no clock
    // is known.
    if (DeviceTime > 0) {
        DeviceTime += 1.0 / 86400.0;
        ShowClock(DeviceTime);
    }
}

void TAnalyzerWindow::EEP1StartReadWrite(QObject *, bool TheRead)
{
    // The link's Tag must already name the kind of transfer when this event comes, because it
    // decides which button becomes Stop.
    ShowTransferStarted(TransferButton(EEP1->Tag, TheRead), !TheRead);
}

void TAnalyzerWindow::EEP1ProgressReadWrite(QObject *)
{
    ShowTransferProgress();
}

void TAnalyzerWindow::EEP1CompleteReadWrite(QObject *, bool Error)
{
    // Comes first because it gives the controls back in every case. It returns false after a
    // failure, a stop or a confirmed close, so the code below sees only an image from a completed
    // transfer.
    if (!ShowTransferEnded(Error))
        return;
    const int tag = EEP1->Tag;
    // A snapshot counts as unsaved from here until SaveSnapshot has written it; meanwhile
    // MayReplaceSnapshot and CloseQuestion ask before it is lost.
    if (kind::IsSnapshot(tag)) {
        versProg->setText(FirmwareCodeText(EEP1->Image));
        btnSaveFull->setEnabled(true);
        m_snapshotUnsaved = true;
    } else if (tag == kind::kFirmwareRead) {
        // When no model can be told from the image, the field keeps its earlier text.
        if (const std::optional<QString> label = ModelLabel(EEP1->Image))
            versProg->setText(*label);
    }
    NoteTransfer(tag);
    ShowTransferResult(tag);
    KeepRecords(RecordAreasRead(tag), std::nullopt, kind::IsSnapshot(tag));
}

// ---- the archive -------------------------------------------------------------

namespace {

const QString kKeepKey = QStringLiteral("archive/keep");
const QString kDatabaseKey = QStringLiteral("archive/database");
// Port names hold slashes, which settings take for groups.
QString NameKey(const QString &place)
{
    // The place "/dev/ttyUSB0:5" becomes "%2Fdev%2FttyUSB0%3A5", a single key under archive/names.
    return QStringLiteral("archive/names/") + QString::fromLatin1(QUrl::toPercentEncoding(place));
}

} // namespace

TAnalyzerWindow::ArchiveWindowOpener TAnalyzerWindow::s_archiveOpener;

// The opener is shared by all windows. Set it before they are built, because AddArchiveBar decides
// once, from its presence, whether the archive button shows.
void TAnalyzerWindow::SetArchiveWindowOpener(ArchiveWindowOpener opener)
{
    s_archiveOpener = std::move(opener);
}

QString TAnalyzerWindow::ArchiveDatabase()
{
    // A database set by the user is returned as it stands; a folder is made only for the default
    // one.
    const QString set = QSettings().value(kDatabaseKey).toString();
    if (!set.isEmpty())
        return set;
    // As the tool does: the default's folder is made on first use.
    const QString db = archive::DefaultDatabase();
    QDir().mkpath(QFileInfo(db).absolutePath());
    return db;
}

QString TAnalyzerWindow::ArchiveName(const QString &place)
{
    return QSettings().value(NameKey(place)).toString();
}

void TAnalyzerWindow::AddArchiveBar(QWidget *tab)
{
    auto *box = qobject_cast<QBoxLayout *>(tab->layout());
    // A tab without a box layout gets no row, and chkKeepArchive stays null if no other tab made
    // it. RecordReadRange and KeepRecords take a null check box as "do not keep".
    if (!box)
        return;
    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 2, 4, 2);
    chkKeepArchive = new QCheckBox(WindowStrings::KeepInArchive, tab);
    chkKeepArchive->setObjectName(QStringLiteral("chkKeepArchive"));
    // The stored state, on by default, is set before toggled is connected, so restoring it does
    // not write it back to the settings.
    chkKeepArchive->setChecked(QSettings().value(kKeepKey, true).toBool());
    connect(chkKeepArchive, &QCheckBox::toggled, this, [](bool on) { QSettings().setValue(kKeepKey, on); });
    ArchiveText = new QLabel(tab);
    ArchiveText->setObjectName(QStringLiteral("ArchiveText"));
    ArchiveText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnArchive = new QPushButton(WindowStrings::ArchiveWindow, tab);
    btnArchive->setObjectName(QStringLiteral("btnArchive"));
    btnArchive->setAutoDefault(false);
    btnArchive->setVisible(bool(s_archiveOpener));
    // The place is put together as port, colon and device number, exactly as in KeepRecords; with
    // any other form the name stored there would not be found.
    connect(btnArchive, &QPushButton::clicked, this, [this] {
        if (s_archiveOpener)
            s_archiveOpener(
                this,
                ArchiveName(QStringLiteral("%1:%2").arg(ComboBox1->currentText()).arg(DeviceNumberOf(NumberEdit1))));
    });
    row->addWidget(chkKeepArchive);
    row->addWidget(ArchiveText, 1);
    row->addWidget(btnArchive);
    box->addLayout(row);
}

// Returns pairs of first and last cell. With keeping on and a version whose firmware code can be
// read, cells 100 to 200 give {kFirmwareFirst, kFirmwareLast, 100, 200}, otherwise {100, 200}.
// KeepRecords takes the firmware text from the image, so those cells have to come with the same
// read.
QVector<std::uint16_t> TAnalyzerWindow::RecordReadRange(std::uint8_t version, int first, int last) const
{
    QVector<std::uint16_t> words;
    if (chkKeepArchive && chkKeepArchive->isChecked() && archive::FirmwareReadable(version))
        words << std::uint16_t(kFirmwareFirst) << std::uint16_t(kFirmwareLast);
    words << std::uint16_t(first) << std::uint16_t(last);
    return words;
}

// Picks the areas the image can hold, extracts the records of those named in `areas` and passes
// them on as one batch. The source decides the candidates: the model found in the image for a file
// (none when it cannot be told), the shorter snapshot list for a snapshot, the full list for any
// other read.
void TAnalyzerWindow::KeepRecords(const QStringList &areas, std::optional<int> fileDevice, bool snapshot)
{
    if (areas.isEmpty() || !chkKeepArchive || !chkKeepArchive->isChecked())
        return;
    const DeviceImage &image = EEP1->Image;
    std::vector<archive::AreaRead> reads;
    const std::vector<archive::AreaRead> whole = archive::PullAreas(m_version);
    if (fileDevice) {
        if (const std::optional<archive::Model> model = archive::ImageModel(image))
            reads = archive::ImageAreas(image, *model);
    } else {
        // The image past a snapshot's end holds what an earlier read left
        // there (or nothing): never kept as read now.
        reads = snapshot ? archive::SnapshotAreas(m_version) : whole;
    }
    // An area was read to its end when the full list has one of the same name with the same last
    // cell. If the full list ends it at 2000 but the snapshot at 1500, its records are kept and
    // its mark is left unset.
    const auto readWhole = [&](const archive::AreaRead &area) {
        return std::any_of(whole.begin(), whole.end(),
                           [&](const archive::AreaRead &w) { return w.name == area.name && w.last == area.last; });
    };
    auto batch = std::make_unique<archive::Batch>();
    batch->firmware = FirmwareCodeText(image);
    batch->seen = QDateTime::currentDateTimeUtc();
    int records = 0;
    for (const archive::AreaRead &area : reads) {
        if (!areas.contains(area.name))
            continue;
        batch->areas.push_back(archive::ExtractRecords(image, area));
        // A file may be older than what the archive has seen of the ring;
        // a snapshot that ended inside the ring may not have read its newest.
        if (!fileDevice && readWhole(area))
            batch->areas.back().mark = archive::MarkOf(image, area);
        records += int(batch->areas.back().records.size());
    }
    // Areas without a single record end here, so the user is not asked for a name when there is
    // nothing to keep.
    if (records == 0)
        return;
    // A file names no port: it is kept under its own device number.
    const QString place = fileDevice ? WindowStrings::FilePlace.arg(*fileDevice)
                                     : QStringLiteral("%1:%2").arg(EEP1->Port).arg(EEP1->DeviceNumber);
    // The batch is moved, so the lines below must use m_unnamed. A batch still waiting for its
    // name is dropped at this point.
    m_unnamed = std::move(batch);
    m_unnamedPlace = place;
    const QString name = ArchiveName(place);
    if (!name.isEmpty()) {
        KeepNamed(name);
        return;
    }
    // The proposed name joins both parts: firmware "AB12 " and place "COM3:5" give "AB12 COM3:5".
    // Without a firmware text it is the place alone.
    const QString firmware = m_unnamed->firmware.trimmed();
    AskArchiveName(place, firmware.isEmpty() ? place : firmware + QLatin1Char(' ') + place);
}

void TAnalyzerWindow::AskArchiveName(const QString &place, const QString &suggested)
{
    // One question at a time; a later read waiting on it replaces the earlier.
    if (findChild<QInputDialog *>(QStringLiteral("ArchiveNameQuestion")))
        return;
    auto *ask = new QInputDialog(this);
    ask->setObjectName(QStringLiteral("ArchiveNameQuestion"));
    // The closed question deletes itself; the findChild test above relies on that, or no second
    // question could ever be asked.
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(WindowStrings::ArchiveNameTitle);
    ask->setLabelText(WindowStrings::ArchiveNameQuestion.arg(place));
    ask->setTextValue(suggested);
    ask->setOkButtonText(WindowStrings::ArchiveNameOk);
    ask->setCancelButtonText(WindowStrings::ArchiveNameCancel);
    ask->setWindowModality(Qt::WindowModal);
    // open() returns at once, and the answer arrives here for OK and Cancel alike. A blank name
    // counts as a refusal: the batch is dropped and no name is stored, so the next read of this
    // place asks again.
    connect(ask, &QInputDialog::finished, this, [this, ask](int result) {
        const QString name = ask->textValue().trimmed();
        if (result != QDialog::Accepted || name.isEmpty()) {
            m_unnamed.reset();
            ArchiveText->setText(WindowStrings::NotKeptUnnamed);
            return;
        }
        QSettings().setValue(NameKey(m_unnamedPlace), name);
        KeepNamed(name);
    });
    ask->open();
}

void TAnalyzerWindow::KeepNamed(const QString &name)
{
    if (!m_unnamed)
        return;
    m_unnamed->analyzer = name;
    // The keeper is made on first use and lives as long as the window. The database path is read
    // at that moment, so a later change of the setting does not reach this window.
    if (!m_keeper) {
        m_keeper = new TArchiveKeeper(ArchiveDatabase(), this);
        connect(m_keeper, &TArchiveKeeper::Kept, this, &TAnalyzerWindow::ShowKept);
        connect(m_keeper, &TArchiveKeeper::Failed, this, &TAnalyzerWindow::ShowKeepFailed);
    }
    m_keeper->Keep(*m_unnamed);
    m_unnamed.reset();
}

void TAnalyzerWindow::ShowKept(const QString &analyzer, int stored, qint64 total)
{
    // The total fills the first place marker of the text and the newly stored count the second.
    ArchiveText->setText(WindowStrings::KeptInArchive.arg(QLocale().toString(total), QLocale().toString(stored)));
    ArchiveText->setToolTip(analyzer);
}

void TAnalyzerWindow::ShowKeepFailed(const QString &message)
{
    ArchiveText->setText(WindowStrings::NotKept);
    ArchiveText->setToolTip(message);
    // Only the first failure opens a box; later ones show just in the line and its tooltip, so a
    // lasting fault does not interrupt every read.
    if (m_keepErrorShown)
        return;
    m_keepErrorShown = true;
    // The window's own work goes on: the box waits for nobody.
    auto *box = new QMessageBox(QMessageBox::Critical, WindowStrings::ErrorCaption,
                                WindowStrings::ErrArchive.arg(message), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void TAnalyzerWindow::EEP1ErrorOpenPort(QObject *)
{
    ShowOpenPortError();
}

void TAnalyzerWindow::EEP1NoAnswerDevice(QObject *)
{
    ShowNoAnswerError();
}

QPushButton *TAnalyzerWindow::TransferButton(int tag, bool)
{
    return kind::IsSnapshot(tag) ? btnReadFull : btnRead;
}

void TAnalyzerWindow::SaveGridAsText(const TColorStringGrid *grid)
{
    const QString name =
        AskFile(QStringLiteral("text"), QFileDialog::AcceptSave, WindowStrings::FilterTxt, WindowStrings::SuffixTxt);
    if (name.isEmpty())
        return;
    QString why;
    if (!SaveGridText(grid, name, &why))
        ShowError(this, FileErrorText(WindowStrings::ErrWriteFile, why));
    else
        ShowStatus(WindowStrings::DoneSaved.arg(QDir::toNativeSeparators(name)));
}

void TAnalyzerWindow::ShowOpenPortError()
{
    // EEP1 is null once DropLink has run; the general message is then shown alone.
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
    // A failed write says how far it got: the analyzer may hold half new cells.
    const QString partial = EEP1 ? PartialWriteText(EEP1->LastTransfer()) : QString();
    ShowError(this,
              partial.isEmpty() ? WindowStrings::ErrNotDone : WindowStrings::ErrNotDone + QLatin1Char('\n') + partial);
}

bool TAnalyzerWindow::TransferRunning(bool own)
{
    if (!EEP1->Busy())
        return false;
    if (own) {
        // Set before StopTransfer, so that it already holds if the end event comes during that
        // call. ShowTransferEnded then reports a stop on the status line instead of opening an
        // error box.
        m_stopRequested = true;
        EEP1->StopTransfer();
    }
    return true;
}

void TAnalyzerWindow::AddStatusLine()
{
    StatusText = new QLabel(this);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    StatusText->setMinimumHeight(Gauge1->minimumHeight());
    StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusText->hide();
    QLayout *layout = Gauge1->parentWidget() ? Gauge1->parentWidget()->layout() : nullptr;
    const int at = layout ? layout->indexOf(Gauge1) : -1;
    // In a grid the label takes the very cells of the gauge, with the same minimum height, so the
    // two can take turns in one place; in a box layout it follows the gauge.
    if (auto *grid = qobject_cast<QGridLayout *>(layout); grid && at >= 0) {
        int row, col, rows, cols;
        grid->getItemPosition(at, &row, &col, &rows, &cols);
        grid->addWidget(StatusText, row, col, rows, cols); // hidden widgets take no room
    } else if (auto *box = qobject_cast<QBoxLayout *>(layout); box && at >= 0) {
        box->insertWidget(at + 1, StatusText);
    }
}

void TAnalyzerWindow::ShowStatus(const QString &text)
{
    StatusText->setText(text);
    StatusText->setToolTip(text);
    // isHidden tells whether the gauge itself was hidden, whatever the state of the window around
    // it. A text set while the gauge shows stays out of sight, so ShowTransferEnded hides the
    // gauge before it calls this.
    StatusText->setVisible(!text.isEmpty() && Gauge1->isHidden());
}

void TAnalyzerWindow::ShowNotAvailable(std::uint8_t version, Model windowModel)
{
    if (version == 0)
        return;
    const Model model = ModelOfVersion(version);
    const QString who = model == windowModel   ? WindowStrings::ForVersion.arg(version)
                        : model == Model::Milk ? WindowStrings::ForMilkAnalyzer.arg(version)
                                               : WindowStrings::ForBeverageAnalyzer.arg(version);
    ShowError(this, WindowStrings::ErrNotAvailable.arg(who));
}

bool TAnalyzerWindow::MayReplaceSnapshot()
{
    return !m_snapshotUnsaved || AskYesNo(this, WindowStrings::AskReplaceUnsavedSnapshot);
}

QString TAnalyzerWindow::CloseQuestion() const
{
    if (EEP1 && EEP1->Busy())
        return IsWrite(EEP1->Tag) ? WindowStrings::AskCloseDuringWrite : WindowStrings::AskCloseDuringRead;
    if (m_snapshotUnsaved)
        return WindowStrings::AskCloseUnsavedSnapshot;
    return UnsavedEditsQuestion();
}

void TAnalyzerWindow::CloseConfirmed()
{
    // A write stops after the cell in progress; its end shows no box.
    m_closing = true;
    // m_closing has to be set before the stop, because the end event looks at it to decide that
    // nothing more is shown.
    if (EEP1 && EEP1->Busy())
        EEP1->StopTransfer();
}

void TAnalyzerWindow::SaveSnapshot()
{
    // No test of Busy: the image is saved in whatever state it is.
    const QString name =
        AskFile(QStringLiteral("snapshot"), QFileDialog::AcceptSave, WindowStrings::FilterBin, WindowStrings::SuffixBin,
                SnapshotFileName(DeviceNumberOf(NumberEdit1), QDateTime::currentDateTime()));
    if (name.isEmpty())
        return;
    QString why;
    if (!EEP1->SaveImage(name, &why)) {
        ShowError(this, FileErrorText(WindowStrings::ErrWriteFile, why));
    } else {
        // Cleared only after a successful write: a cancelled or failed save leaves the snapshot
        // unsaved, and closing still asks about it.
        m_snapshotUnsaved = false;
        ShowStatus(WindowStrings::DoneSaved.arg(QDir::toNativeSeparators(name)));
    }
}

// The order matters: the caption is saved before Stop replaces it, and both m_ownButton and the
// visible gauge must be in place before KeepBusyControlsDisabled, which spares that button and
// takes a visible gauge as a sign of a running transfer.
void TAnalyzerWindow::ShowTransferStarted(QPushButton *own, bool write)
{
    Gauge1->SetForeColor(write ? QColor(Qt::red) : palette().color(QPalette::Active, QPalette::Highlight));
    m_ownCaption = own->text();
    own->setText(WindowStrings::Stop);
    m_stopRequested = false;
    m_ownButton = own;
    m_transferClock.start();
    StatusText->hide();
    Gauge1->ShowProgress(0, EEP1->Progress().total, 0);
    Gauge1->show();
    KeepBusyControlsDisabled();
}

void TAnalyzerWindow::KeepBusyControlsDisabled()
{
    if (!EEP1 || (!EEP1->Busy() && Gauge1->isHidden()))
        return;
    QList<QWidget *> idle{ComboBox1, NumberEdit1};
    // findChildren also reaches the buttons of dialogs that belong to this window, such as the
    // archive name question. The window() test leaves those usable during a transfer.
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->window() == this && b != m_ownButton)
            idle << b;
    for (QWidget *w : idle) {
        // Only controls that are enabled now are noted. A repeated call therefore adds none twice,
        // and a control that was already disabled before the transfer stays so after it.
        if (w->isEnabled()) {
            w->setEnabled(false);
            m_disabled << w;
        }
    }
}

void TAnalyzerWindow::ShowTransferProgress()
{
    const TransferProgress p = EEP1->Progress();
    Gauge1->ShowProgress(p.done, p.total, m_transferClock.elapsed());
}

// Gives back gauge, controls and caption before looking at the outcome, so a failure or a stop
// cannot leave the window locked. The pointers are guarded, since a control may have been
// destroyed during the transfer.
bool TAnalyzerWindow::ShowTransferEnded(bool error)
{
    Gauge1->hide();
    for (const QPointer<QWidget> &w : std::as_const(m_disabled))
        if (w)
            w->setEnabled(true);
    m_disabled.clear();
    if (m_ownButton)
        m_ownButton->setText(m_ownCaption);
    m_ownButton = nullptr;
    if (m_closing)
        return false; // the window is going: nothing more to show
    if (error) {
        if (m_stopRequested) {
            const TransferProgress p = EEP1->Progress();
            // With 45 of 60 done this is 4500 / 60 = 75. The 64-bit product cannot overflow an
            // int, and a total of 0 gives 0 instead of a division by zero.
            const qint64 percent = p.total > 0 ? qint64(p.done) * 100 / p.total : 0;
            const QString partial = PartialWriteText(EEP1->LastTransfer());
            ShowStatus(partial.isEmpty() ? WindowStrings::Stopped.arg(percent)
                                         : WindowStrings::StoppedWrite.arg(percent).arg(partial));
        } else {
            // An empty text hides the status line, so the result of an earlier command does not
            // stand behind the error box.
            ShowStatus(QString());
            ShowNotDoneError();
        }
        return false;
    }
    const TransferProgress p = EEP1->Progress();
    ShowStatus(
        (IsWrite(EEP1->Tag) ? WindowStrings::DoneWrite : WindowStrings::DoneRead).arg(QLocale().toString(p.cells)));
    return true;
}
