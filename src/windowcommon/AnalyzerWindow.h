#pragma once
// What both analyzer windows do alike: they own the link, have the same
// panel of controls, start every command the same way, show and tick the
// analyzer's clock, and answer the link's failures with the same boxes.
#include "Capabilities.h"
#include "DeviceImage.h"
#include "VisitReport.h"
#include "OperationKind.h"
#include "WindowCommon.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <memory>

#include <cstdint>
#include <functional>
#include <optional>

namespace archive {
struct Batch;
}
class TArchiveKeeper;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

class TAnalyzerWindow : public TAnalyzerDialog {
    Q_OBJECT
public:
    // extraPorts: listed before the system's ports (the simulated analyzer,
    // names given on the command line).
    explicit TAnalyzerWindow(const QStringList &extraPorts, QWidget *parent = nullptr);
    ~TAnalyzerWindow() override;

    // The link, owned by the window (no Qt parent: see DropLink).
    TEEP *EEP1 = nullptr;
    // One tick a second for the shown clock; each window connects and starts it.
    QTimer *Timer1 = nullptr;
    // The analyzer's clock as last read (days since 1899-12-30); 0: none.
    double DeviceTime = 0;

    // Controls both windows have, under their layout names.
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabMain = nullptr;
    QComboBox *ComboBox1 = nullptr;
    TNumberEdit *NumberEdit1 = nullptr;
    QPushButton *btnOpen = nullptr, *btnSave = nullptr, *btnRead = nullptr;
    QPushButton *btnSetTime = nullptr, *btnReadFull = nullptr, *btnSaveFull = nullptr;
    QLineEdit *versProg = nullptr, *IndTime = nullptr;
    TGauge *Gauge1 = nullptr;
    // One line under the controls: what the last command did.
    QLabel *StatusText = nullptr;

    // The clock field: the clock text of `value`, empty for 0.
    void ShowClock(double value);
    // Reads the analyzer's clock into DeviceTime and the clock field.
    void ReadClock();

    // The link's five events, bound once here. The transfer flow is the
    // same in both windows: the own button turns into the stop button, the
    // gauge moves, the end restores the controls and tells a failure; what
    // a window shows after a kind of transfer comes from ShowTransferResult.
    void EEP1StartReadWrite(QObject *Sender, bool TheRead);
    void EEP1ProgressReadWrite(QObject *Sender);
    void EEP1CompleteReadWrite(QObject *Sender, bool Error);
    void EEP1ErrorOpenPort(QObject *Sender);
    void EEP1NoAnswerDevice(QObject *Sender);
    // One second on, when a clock is known.
    void Timer1Timer();

    // The visit: what this window has done to the analyzer since it opened.
    QPushButton *btnCompare = nullptr, *btnReport = nullptr;
    // "Сравнить со снимком…": a snapshot file against the image in memory.
    void btnCompareClick();
    // "Отчёт о визите…": the report as PDF and, beside it, as text.
    void btnReportClick();
    // The visit so far, as the report tells it.
    VisitRecord Visit() const;

    // Under a tab's records: whether reads are kept in the archive, what the
    // last store did, and the archive window's button.
    QCheckBox *chkKeepArchive = nullptr;
    QLabel *ArchiveText = nullptr;
    QPushButton *btnArchive = nullptr;
    // The program's archive window, opened for an analyzer's name (empty:
    // all); the button shows only where the program gives one.
    using ArchiveWindowOpener = std::function<void(QWidget *parent, const QString &analyzer)>;
    static void SetArchiveWindowOpener(ArchiveWindowOpener opener);
    // The database the windows keep reads in: "archive/database" of the
    // settings, else the tool's default.
    static QString ArchiveDatabase();
    // The name an analyzer is kept under, asked once per port and device
    // number; empty while not asked yet.
    static QString ArchiveName(const QString &place);

    // Kept between runs for the user under `model` (the chooser's key of the
    // chosen model): the port and device number, each file dialog's folder,
    // the window's geometry and column widths. Brings them back now (a port
    // only when none was given on the command line, and only one that is
    // there: otherwise the field stays as it was); SaveChoices keeps them.
    void RememberAs(const QString &model);
    void SaveChoices();
    // The port field's text for the remembered `port` (a /dev/serial/by-id/
    // name where the port has one): a listed port that is the same device, a
    // typed name or URL as it was; empty when it is not there.
    QString PortToRestore(const QString &port) const;

protected:
    // Sets the analyzer's clock from this computer's, noting it for the
    // visit report (the clock read back by the next ReadClock).
    bool SetClockNoted();

    // Takes the shared controls from a window's layout right after setupUi.
    template<class Ui> void TakeSharedControls(Ui *ui)
    {
        PageControl1 = ui->PageControl1;
        TabMain = ui->TabMain;
        ComboBox1 = ui->ComboBox1;
        NumberEdit1 = ui->NumberEdit1;
        btnOpen = ui->btnOpen;
        btnSave = ui->btnSave;
        btnRead = ui->btnRead;
        btnSetTime = ui->btnSetTime;
        btnReadFull = ui->btnReadFull;
        btnSaveFull = ui->btnSaveFull;
        versProg = ui->versProg;
        IndTime = ui->IndTime;
        Gauge1 = ui->Gauge1;
        AddStatusLine();
        AddVisitButtons();
    }
    // The archive's row under the records of `tab` (its layout a box).
    void AddArchiveBar(QWidget *tab);
    // The archive areas a transfer of `tag` that went well has read whole.
    virtual QStringList RecordAreasRead(int tag) const
    {
        Q_UNUSED(tag);
        return {};
    }
    // The records of `areas` in the image go to the archive in the
    // background: read from the line (the mark of each ring kept too), or
    // from a file (`fileDevice`: the device number the file holds).
    // `snapshot`: the image was filled by a full snapshot, which may end
    // inside an area.
    void KeepRecords(const QStringList &areas, std::optional<int> fileDevice = std::nullopt, bool snapshot = false);
    // The cells of a tab read: the firmware code's too where the archive
    // needs it to tell the analyzer.
    QVector<std::uint16_t> RecordReadRange(std::uint8_t version, int first, int last) const;
    // The version code the last command prologue got.
    std::uint8_t m_version = 0;

    // The status line goes where the gauge is; one shows at a time.
    void AddStatusLine();
    // The compare and report buttons, in a row under the snapshot buttons.
    void AddVisitButtons();
    void ShowStatus(const QString &text);

    // The port list afresh, the first port chosen.
    void FillPortList();
    void FitPortListPopup();
    // An entry of the port list as the drop-down shows it: the name and what
    // the system knows of the adapter.
    QString PortListText(int index) const;
    void ShowPortNameStart();
    const QStringList m_extraPorts;
    // Every command starts so: device number and port from the controls,
    // then the version query; 0 when the analyzer did not answer.
    std::uint8_t CommandPrologue();

    void ShowOpenPortError();
    void ShowNoAnswerError();
    void ShowVersionError();
    void ShowNotDoneError();
    // A command that a model or version cannot do (its gate says nothing
    // of its own); silent for 0, whose failure has been told already.
    void ShowNotAvailable(std::uint8_t version, Model windowModel);

    // What differs between the windows, by the kind of transfer in EEP1->Tag.
    // The button that stops a running kind: the snapshot's own, otherwise
    // the read button.
    virtual QPushButton *TransferButton(int tag, bool read);
    // After a transfer of `tag` went well and the shared fields are shown
    // (the firmware code, the snapshot waiting to be saved): the window's views.
    virtual void ShowTransferResult(int tag) { Q_UNUSED(tag); }

    // A file name from AskFileName, starting where the `dialog` (a name of
    // its own: "template", "snapshot" ...) was last left, else where any of
    // the window's dialogs was.
    QString AskFile(const QString &dialog, QFileDialog::AcceptMode mode, const QString &filter, const QString &suffix,
                    const QString &proposed = QString(), QFileDialog::FileMode fileMode = QFileDialog::AnyFile);
    // A grid's text export to a file the user names.
    void SaveGridAsText(const TColorStringGrid *grid);

    // Kinds of transfer by EEP1->Tag (the rules live with the kinds).
    static bool IsTabRead(int tag) { return kind::IsTabRead(tag); }
    static bool IsWrite(int tag) { return kind::IsTabWrite(tag); }
    // While a transfer runs, a command button stops it when it is the
    // button's own (`own`) and otherwise does nothing; true when one runs.
    bool TransferRunning(bool own);
    // The user asked the running transfer to stop.
    bool m_stopRequested = false;

    // A transfer started: its own button turns into the stop button and the
    // gauge starts from 0, red for a write.
    // The other controls that cannot act meanwhile are disabled.
    void ShowTransferStarted(QPushButton *own, bool write);
    // The gauge after a progress event.
    void ShowTransferProgress();
    // The transfer ended: gauge gone, controls back. A failure is told (a
    // stop by the user quietly, on the status line); true when it went well.
    bool ShowTransferEnded(bool error);
    // While a transfer runs: disables what cannot act (again after a window
    // has enabled its tab's buttons).
    void KeepBusyControlsDisabled();

    // Asks for a file name, proposing one of the device number and the
    // time, and saves the whole image there.
    void SaveSnapshot();
    // A full snapshot read that is not yet in a file.
    bool m_snapshotUnsaved = false;
    // Before something replaces the image: true when nothing unsaved is
    // lost or the user agrees.
    bool MayReplaceSnapshot();

    // The one close question: a running transfer, then unsaved work.
    QString CloseQuestion() const override;
    void CloseConfirmed() override;
    // Unsaved work of a window's own (edited tabs); empty when none.
    virtual QString UnsavedEditsQuestion() const { return QString(); }
    // The user chose to close during a transfer: its end shows nothing.
    bool m_closing = false;

    // Stops the clock and destroys the link; windows call it first in their
    // destructors. The link stops and waits for a running transfer and fires
    // no event while it goes, so nothing reaches destroyed controls.
    void DropLink();

private:
    // A transfer that went well, into the visit record.
    void NoteTransfer(int tag);
    VisitRecord m_visit;
    std::optional<DeviceImage> m_deviceImage; // the image as last read from or written to the analyzer
    bool m_clockReadBackPending = false;

    void AskArchiveName(const QString &place, const QString &suggested);
    void KeepNamed(const QString &name);
    void ShowKept(const QString &analyzer, int stored, qint64 total);
    void ShowKeepFailed(const QString &message);
    static ArchiveWindowOpener s_archiveOpener;
    TArchiveKeeper *m_keeper = nullptr;
    std::unique_ptr<archive::Batch> m_unnamed; // waits for the name question
    QString m_unnamedPlace;
    bool m_keepErrorShown = false;

    QElapsedTimer m_transferClock;
    QPointer<QPushButton> m_ownButton;
    QString m_ownCaption;                // the own button's caption before it became the stop button
    QList<QPointer<QWidget>> m_disabled; // enabled again when the transfer ends
    QString m_rememberedAs;              // the model's key; empty: nothing is kept
    QHash<QString, QString> m_folders;   // by dialog
    QString m_lastFolder;                // of any dialog
};
