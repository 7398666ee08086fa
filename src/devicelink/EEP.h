#pragma once
// The device link component: the device image, the short synchronous
// commands (version, clock), full image files and block transfers on a
// worker thread. Everything here is called on the user-interface thread.
#include "ComPort.h"
#include "DeviceImage.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>

class TEEPRWThread;

struct TAddressRange {
    std::uint16_t First = 0;
    std::uint16_t Last = 0;
};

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

    // Free integer of the owner (the kind of the running operation); the
    // component never reads it.
    int Tag = 0;

    DeviceImage Image{};

    bool Busy() const { return m_busy; }

    // Short commands; failure values 0 / false / 0.
    std::uint8_t ReadVersion();
    bool SetDeviceClock();
    double ReadDeviceClock();

    // Full image files. A failed load leaves the image as it was.
    bool LoadImage(const QString &fileName);
    bool SaveImage(const QString &fileName);

    // Block transfers: words are read in pairs (First, Last). Return at once.
    void ReadBlocks(const QVector<std::uint16_t> &words);
    void WriteBlocks(const QVector<std::uint16_t> &words);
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
    // closes. Returns false (after firing the matching event) when the port
    // could not be opened or the answer was short, and (without an event)
    // when more bytes came than the answer holds.
    bool Exchange(const QByteArray &extra, int answerLen, QByteArray &answer);
    void StartTransfer(const QVector<std::uint16_t> &words, bool read);
    void TransferDone();

    TComPort m_port;
    QByteArray m_head;
    bool m_busy = false;
    TEEPRWThread *m_worker = nullptr;

    friend class TEEPRWThread;
};

// Serial port names: the extra names first (the simulated analyzer, names
// given on the command line), then the system's ports sorted as text with
// case ignored, duplicates dropped; joined by commas.
QString GetSerialPortNames();
// The sorting and de-duplication applied to the system's names.
QStringList SortPortNames(const QStringList &names);
// Names to list before the system's ports (set once at start-up).
void SetExtraPortNames(const QStringList &names);
