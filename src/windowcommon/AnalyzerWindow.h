#pragma once
// What both analyzer windows do alike: they own the link, have the same
// panel of controls, start every command the same way, show and tick the
// analyzer's clock, and answer the link's failures with the same boxes.
#include "OperationKind.h"
#include "WindowCommon.h"

#include <QStringList>

#include <cstdint>

class QComboBox;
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

    // The clock field: the clock text of `value`, empty for 0.
    void ShowClock(double value);

protected:
    // Takes the shared controls from a window's layout right after setupUi.
    template <class Ui>
    void TakeSharedControls(Ui *ui)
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
    }

    // The port list afresh, the first port chosen.
    void FillPortList();
    void FitPortListPopup();
    const QStringList m_extraPorts;
    // Every command starts so: device number and port from the controls,
    // then the version query; 0 when the analyzer did not answer.
    std::uint8_t CommandPrologue();
    // Reads the analyzer's clock into DeviceTime and the clock field.
    void ReadDeviceClock();
    // One second on, when a clock is known.
    void TickClock();

    void ShowOpenPortError();
    void ShowNoAnswerError();
    void ShowVersionError();
    void ShowNotDoneError();

    // Kinds of transfer by EEP1->Tag (the rules live with the kinds).
    static bool IsTabRead(int tag) { return kind::IsTabRead(tag); }
    static bool IsWrite(int tag) { return kind::IsTabWrite(tag); }
    // While a transfer runs, a command button stops it when it is the
    // button's own (`own`) and otherwise does nothing; true when one runs.
    bool TransferRunning(bool own);

    // A transfer started: its own button turns into the stop button and the
    // gauge starts from 0, red for a write.
    void ShowTransferStarted(QPushButton *own, bool write);

    // Asks for a file name, proposing one of the device number and the
    // time, and saves the whole image there. `folder`: as AskFileName's.
    void SaveSnapshot(QString *folder = nullptr);
    // A full snapshot read that is not yet in a file.
    bool m_snapshotUnsaved = false;

    // Stops the clock and destroys the link; windows call it first in their
    // destructors. The link stops and waits for a running transfer and fires
    // no event while it goes, so nothing reaches destroyed controls.
    void DropLink();
};
