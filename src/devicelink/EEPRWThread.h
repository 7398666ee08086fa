#pragma once
// The worker of one block transfer. It owns its port object, its copy of the
// ranges and its staged bytes; the image is never touched from here.
#include "ComPort.h"
#include "EEP.h"

#include <QByteArray>
#include <QThread>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>

// The progress cadence: an event every hundredth of the cells, rounded
// down, or every cell when there are fewer than 100.
inline std::uint32_t ProgressStride(std::uint32_t cells)
{
    return cells / 100 == 0 ? 1 : cells / 100;
}
inline std::uint32_t ProgressEvents(std::uint32_t cells)
{
    return cells / ProgressStride(cells);
}

class TEEPRWThread : public QThread {
    Q_OBJECT
public:
    TEEPRWThread(TEEP *owner, const QString &port, int readAllowanceMs, std::uint16_t device,
                 const QVector<std::uint16_t> &words, bool read);
    ~TEEPRWThread() override;

    void RequestStop() { m_stop.store(true); }
    bool StopRequested() const { return m_stop.load(); }
    bool Failed() const { return m_failed.load(); }
    bool IsRead() const { return m_read; }
    std::uint32_t Total() const { return m_total; }
    // After the body: how often the line buffers were emptied.
    int LineClears() const { return m_comPort.ClearCount(); }
    // Before start(): the transfer runs on `port`'s open line instead of
    // opening its own.
    void TakeLine(TComPort &port);
    // After the body: a device server's connection still open when the
    // transfer went well, living in the thread that created the worker.
    TComPort &Line() { return m_comPort; }

    // After the body: cells moved with their answers taken, and whether the
    // cell after them went out whole without an answer that was taken.
    std::uint32_t Answered() const { return m_answered; }
    bool SentUnanswered() const { return m_sentUnanswered; }

    const QVector<TAddressRange> &Ranges() const { return m_ranges; }
    QByteArray &Staged() { return m_staged; }

    // Releases a worker waiting for a hand-over that will never be served
    // (the component is being destroyed); no further hand-over is made.
    void CancelHandOvers();

protected:
    void run() override;

private:
    std::uint8_t ReadCell(std::uint16_t address);
    void WriteCell(std::uint16_t address, std::uint8_t value);
    // Runs the progress call on the user-interface thread and waits for it.
    void HandOverProgress();

    TEEP *m_owner;
    const bool m_read;
    const std::uint16_t m_device;
    QThread *const m_home; // where a connection in good order goes back to
    TComPort m_comPort;
    QVector<TAddressRange> m_ranges;
    std::uint32_t m_total = 0;
    QByteArray m_staged;
    std::uint32_t m_answered = 0;
    bool m_sentUnanswered = false;
    bool m_cellFailed = false; // the cell in progress got no good answer

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};

    // Standard primitives rather than Qt's, so that thread checkers see the
    // hand-overs and the end of the body as the synchronisation they are.
    std::mutex m_handOverMutex;
    std::condition_variable m_handOverDone;
    bool m_handOverPending = false;
    bool m_cancelled = false;
    bool m_bodyEnded = false;

public:
    // Called on the user-interface thread before the staged bytes are read.
    void WaitForBody();
};
