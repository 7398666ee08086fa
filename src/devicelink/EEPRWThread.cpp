#include "EEPRWThread.h"

#include "Protocol.h"

TEEPRWThread::TEEPRWThread(TEEP *owner, const QString &port, int readAllowanceMs, std::uint16_t device,
                           const QVector<std::uint16_t> &words, bool read)
    : m_owner(owner), m_read(read), m_device(device), m_home(QThread::currentThread())
{
    m_comPort.SetPort(port);
    m_comPort.SetReadAllowance(readAllowanceMs);
    for (int i = 0; i + 1 < words.size(); i += 2) {
        TAddressRange r;
        r.First = words[i];
        r.Last = words[i + 1];
        m_ranges.append(r);
        m_total += std::uint32_t(r.Last - r.First + 1);
    }
    m_staged = QByteArray(int(m_total), '\0');
}

TEEPRWThread::~TEEPRWThread()
{
    RequestStop();
    CancelHandOvers();
    wait();
}

void TEEPRWThread::TakeLine(TComPort &port)
{
    m_comPort.TakeLine(port);
    m_comPort.MoveTo(this);
}

void TEEPRWThread::CancelHandOvers()
{
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    m_cancelled = true;
    m_handOverDone.notify_all();
}

void TEEPRWThread::HandOverProgress()
{
    std::unique_lock<std::mutex> lock(m_handOverMutex);
    if (m_cancelled)
        return;
    m_handOverPending = true;
    // Queued to the component: dropped with it if it is destroyed first.
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            m_owner->ProgressStep();
            std::lock_guard<std::mutex> l(m_handOverMutex);
            m_handOverPending = false;
            m_handOverDone.notify_all();
        },
        Qt::QueuedConnection);
    m_handOverDone.wait(lock, [this] { return !m_handOverPending || m_cancelled; });
}

void TEEPRWThread::WaitForBody()
{
    wait();
    std::unique_lock<std::mutex> lock(m_handOverMutex);
    m_handOverDone.wait(lock, [this] { return m_bodyEnded; });
}

std::uint8_t TEEPRWThread::ReadCell(std::uint16_t address)
{
    const QByteArray request = wire::readCellRequest(m_device, address);
    char answer[wire::kCellAnswerLen];
    if (m_comPort.Write(request.constData(), request.size()) < request.size()
        || m_comPort.Read(answer, wire::kCellAnswerLen) < wire::kCellAnswerLen || m_comPort.OutOfStep()) {
        m_cellFailed = true;
        RequestStop();
        return 0;
    }
    return wire::decodeReadCellAnswer(QByteArray(answer, wire::kCellAnswerLen));
}

void TEEPRWThread::WriteCell(std::uint16_t address, std::uint8_t value)
{
    const QByteArray request = wire::writeCellRequest(m_device, address, value);
    char answer[wire::kCellAnswerLen];
    if (m_comPort.Write(request.constData(), request.size()) < request.size()) {
        m_cellFailed = true;
        RequestStop();
        return;
    }
    if (m_comPort.Read(answer, wire::kCellAnswerLen) < wire::kCellAnswerLen || m_comPort.OutOfStep()
        || !wire::checkWriteCellAnswer(QByteArray(answer, wire::kCellAnswerLen), request)) {
        // The analyzer may have taken it: the report must not say it did not.
        m_cellFailed = true;
        m_sentUnanswered = true;
        RequestStop();
    }
}

void TEEPRWThread::run()
{
    m_failed.store(true);
    if (!m_comPort.Connected() && !m_comPort.Open())
        RequestStop();
    if (!StopRequested()) {
        const std::uint32_t step = ProgressStride(m_total);
        std::uint32_t next = step;
        std::uint32_t counter = 0;
        bool stopped = false;
        for (const TAddressRange &r : std::as_const(m_ranges)) {
            m_comPort.ClearBuffers();
            for (std::uint32_t a = r.First; a <= r.Last; ++a) {
                m_cellFailed = false;
                if (m_read)
                    m_staged[int(counter)] = char(ReadCell(std::uint16_t(a)));
                else
                    WriteCell(std::uint16_t(a), std::uint8_t(m_staged[int(counter)]));
                // A stop asked for meanwhile does not undo a cell that was answered.
                if (!m_cellFailed)
                    m_answered = counter + 1;
                if (StopRequested()) {
                    stopped = true;
                    break;
                }
                // A byte left over that arrives later than the next request
                // would be missed until the range ends: on a line at its
                // real pace, listen now and then within the range too.
                if (a < r.Last && (a - r.First + 1) % TComPort::kQuietEveryCells == 0 && m_comPort.KeepsLinePace()
                    && !m_comPort.StaysQuiet()) {
                    stopped = true;
                    break;
                }
                ++counter;
                if (counter >= next) {
                    HandOverProgress();
                    next += step;
                }
            }
            if (stopped)
                break;
            // A byte shifted in anywhere leaves one behind the last answer:
            // the range is good only if the line then stays quiet.
            if (!m_comPort.StaysQuiet()) {
                stopped = true;
                break;
            }
        }
        if (!stopped)
            m_failed.store(false);
    }
    // A device server's connection in good order goes back for the rest of
    // a held command; a failed or stopped line is not used again.
    if (!m_failed.load() && m_comPort.Network() && m_comPort.Connected())
        m_comPort.MoveTo(m_home);
    else
        m_comPort.Close();
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    m_bodyEnded = true;
    m_handOverDone.notify_all();
}
