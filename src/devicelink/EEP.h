#pragma once
// The device link component: the device image, the short synchronous
// commands (version, clock), full image files and block transfers on a
// worker thread. Everything here is called on the user-interface thread;
// connecting to a device server runs on a thread of its own while this one
// keeps serving its events.
#include "ComPort.h"
#include "DeviceImage.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <optional>

class TEEPRWThread;

struct TAddressRange {
    std::uint16_t First = 0;
    std::uint16_t Last = 0;
};

// How the last short command (version, clock) went.
enum class ExchangeStatus {
    Done,       // the answer came and was taken apart
    Busy,       // a block transfer runs; nothing was sent
    PortFailed, // OnErrorOpenPort has fired
    NoAnswer,   // OnNoAnswerDevice has fired
    OutOfStep,  // more or damaged bytes on the line: the answer is not trusted
};
// Whether the link has already told its owner through an event.
inline bool EventFired(ExchangeStatus s)
{
    return s == ExchangeStatus::PortFailed || s == ExchangeStatus::NoAnswer;
}

// Where a block transfer stands: progress events fired and to come in all.
struct TransferProgress {
    int done = 0;
    int total = 0;
    int cells = 0; // cells the transfer moves in all
};

// How the last block transfer ended: how far a failed write got.
struct TransferOutcome {
    bool read = true;
    bool failed = false;
    int cells = 0;           // cells the transfer was to move
    int answered = 0;        // cells moved with their answers taken
    bool unanswered = false; // the next cell was sent whole but its answer was not taken
};

// For a failed write, how far it got ("записано N из M ячеек; ..."); empty
// for a read or a write that went well.
QString PartialWriteText(const TransferOutcome &outcome);

class TEEP : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint16 DeviceNumber MEMBER DeviceNumber)
    Q_PROPERTY(QString Port MEMBER Port)
    Q_PROPERTY(int Tag MEMBER Tag)

public:
    using TNotifyEvent = std::function<void(QObject *Sender)>;
    using TStartEvent = std::function<void(QObject *Sender, bool TheRead)>;
    using TCompleteEvent = std::function<void(QObject *Sender, bool Error)>;

    explicit TEEP(QObject *owner = nullptr);
    ~TEEP() override;

    // Published members.
    std::uint16_t DeviceNumber = 0;
    QString Port = QStringLiteral("COM1");
    TNotifyEvent OnProgressReadWrite;
    TCompleteEvent OnCompleteReadWrite;
    TStartEvent OnStartReadWrite;
    TNotifyEvent OnErrorOpenPort;
    TNotifyEvent OnNoAnswerDevice;

    // Milliseconds added to the read time-outs for slow links (network
    // ports); taken by each command and transfer when it starts.
    int ReadAllowanceMs = 0;

    // The answer time-out of every command and transfer started from now on
    // (TComPort::kReadTimeoutMs unless changed): shorter only in tests of
    // what follows a time-out, not of its length.
    void SetReadTimeout(int ms) { m_port.SetReadTimeout(ms); }
    int ReadTimeout() const { return m_port.ReadTimeout(); }

    // Free integer of the owner (the kind of the running operation); the
    // component never reads it.
    int Tag = 0;

    DeviceImage Image{};

    // A command (or what one person's click does) on a device server's port
    // uses one connection: while a hold lasts, the connection stays open from
    // one exchange to the next, a block transfer takes it over and gives it
    // back when it ends well. It closes when the last hold ends (or, if a
    // transfer has it then, when the transfer ends), and at once after a
    // failed exchange or transfer. Local ports open and close per exchange
    // whether held or not.
    class THold {
    public:
        explicit THold(TEEP *link) : m_link(link)
        {
            if (m_link)
                m_link->HoldLine();
        }
        ~THold()
        {
            if (m_link)
                m_link->ReleaseLine();
        }
        THold(const THold &) = delete;
        THold &operator=(const THold &) = delete;

    private:
        QPointer<TEEP> m_link;
    };
    void HoldLine();
    void ReleaseLine();

    // A block transfer runs, or a command waits for its connection.
    bool Busy() const { return m_busy || m_connecting; }
    ExchangeStatus LastExchange() const { return m_lastExchange; }
    // After OnErrorOpenPort: why the port could not be opened, where more is
    // known than that (for a second line under the usual message); else empty.
    QString OpenProblem() const { return m_port.OpenProblem(); }
    // Read by the progress handler; kept after the transfer ends.
    TransferProgress Progress() const { return m_progress; }
    // How often the last block transfer emptied the line buffers (once per
    // range it reached).
    int LineClears() const { return m_lineClears; }
    // Kept after the transfer ends, like the progress.
    TransferOutcome LastTransfer() const { return m_outcome; }

    // Short commands; failure values 0 / false / 0.
    std::uint8_t ReadVersion();
    bool SetDeviceClock();
    double ReadDeviceClock();

    // Full image files. A failed load leaves the image as it was; `why`
    // (when given) says what went wrong.
    bool LoadImage(const QString &fileName, QString *why = nullptr);
    bool SaveImage(const QString &fileName, QString *why = nullptr);
    // The image a file holds, as LoadImage would make it; nothing when the
    // file cannot be one.
    static std::optional<DeviceImage> ImageOfFile(const QString &fileName, QString *why = nullptr);

    // Block transfers: words are read in pairs (First, Last). Return at once.
    void ReadBlocks(const QVector<std::uint16_t> &words);
    void WriteBlocks(const QVector<std::uint16_t> &words);
    // Stops a running transfer after the cell in progress; within a hold with
    // no transfer running yet, the hold's transfers start nothing.
    void StopTransfer();

protected:
    virtual void DoProgressReadWrite();
    virtual void DoStartReadWrite(bool TheRead);
    virtual void DoCompleteReadWrite(bool Error);
    virtual void DoErrorOpenPort();
    virtual void DoNoAnswerDevice();

private:
    void PrepareHeader(std::uint8_t command);
    // Opens, clears, writes the head (and `extra`), reads `answerLen` bytes,
    // closes; the status says what happened, and its event has fired.
    ExchangeStatus Exchange(const QByteArray &extra, int answerLen, QByteArray &answer);
    // Opens m_port on Port; a device server's connection is made on a thread
    // of its own while this thread serves its events (no user input).
    bool OpenPort();
    // Fires the event that belongs to a status.
    void Report(ExchangeStatus status);
    // A short command: false (nothing sent, or the exchange failed) leaves
    // `answer` unusable.
    bool ShortCommand(std::uint8_t command, const QByteArray &extra, int answerLen, QByteArray &answer);
    void ProgressStep();
    void StartTransfer(const QVector<std::uint16_t> &words, bool read);
    void TransferDone();

    TComPort m_port;
    // While a hold lasts, the port stays locked between its exchanges.
    PortLock m_holdLock;
    QByteArray m_head;
    bool m_busy = false;
    bool m_connecting = false;
    int m_holds = 0;
    bool m_stopPending = false;
    ExchangeStatus m_lastExchange = ExchangeStatus::Done;
    TransferProgress m_progress;
    int m_lineClears = 0;
    TransferOutcome m_outcome;
    TEEPRWThread *m_worker = nullptr;

    friend class TEEPRWThread;
};

// Serial port names: `extra` first (the simulated analyzer, names given on
// the command line), then the system's ports sorted as text with case
// ignored, duplicates dropped; joined by commas.
QString GetSerialPortNames(const QStringList &extra = {});
// The sorting and de-duplication applied to the system's names.
QStringList SortPortNames(const QStringList &names);
