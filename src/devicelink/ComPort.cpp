/*
 * Runs request-and-answer exchanges over a port and tracks whether the byte stream is still in
 * step. Open takes the port lock and then the transport, Write starts the clock of a request, and
 * Read collects the answer and looks for bytes that are early, damaged or in excess. m_failed
 * marks a lost line, while m_outOfStep marks an answer that cannot be relied on. After a short or
 * shifted answer a guard is kept per port name, so that the next Open discards what still arrives.
 */
#include "ComPort.h"

#include "LineTrace.h"
#include "LineTransport.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <utility>
#include <mutex>

namespace {
// When a late answer may still arrive, per port name: shared by the
// component's port object and the transfer workers' ones.
std::mutex g_guardMutex;
QHash<QString, QDeadlineTimer> g_guards;

QDeadlineTimer TakeGuard(const QString &port)
{
    // The entry is removed, so one guard serves one caller. For a port without an entry take()
    // returns a default timer, which has already expired.
    std::lock_guard<std::mutex> lock(g_guardMutex);
    return g_guards.take(port);
}
} // namespace

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    Close();
}

void TComPort::SetPort(const QString &name)
{
    m_port = name;
}

void TComPort::SetReadAllowance(int ms)
{
    m_allowanceMs = qBound(0, ms, kMaxReadAllowanceMs);
}

void TComPort::SetReadTimeout(int ms)
{
    m_readTimeoutMs = qBound(1, ms, kReadTimeoutMs);
}

bool TComPort::Open()
{
    Close();
    m_failed = false;
    m_outOfStep = false;
    m_requestBytes = 0;
    m_waitingBeforeRequest = false;
    m_timedAnswers = 0;
    m_fastLine = false;
    m_openProblem.clear();
    // Another program's command on this port is refused at once.
    if (!m_lock.Take(m_port, &m_openProblem)) {
        LineTrace::Note(QStringLiteral("open %1 refused: %2").arg(m_port, m_openProblem));
        return false;
    }
    m_line = MakeLineTransport(m_port);
    if (!m_line || !m_line->Open(QDeadlineTimer(kConnectTimeoutMs + m_allowanceMs))) {
        if (m_line)
            m_openProblem = m_line->OpenProblem();
        m_line.reset();
        m_lock.Release();
        LineTrace::Note(m_openProblem.isEmpty() ? QStringLiteral("open %1 failed").arg(m_port)
                                                : QStringLiteral("open %1 failed: %2").arg(m_port, m_openProblem));
        return false;
    }
    LineTrace::Note(QStringLiteral("open %1").arg(m_port));

    // A late answer to an exchange that timed out shortly before is dropped
    // here rather than taken for this exchange's answer.
    const QDeadlineTimer guard = TakeGuard(m_port);
    while (!guard.hasExpired()) {
        m_line->DiscardInput();
        if (m_line->WaitForInput(int(qMax<qint64>(1, guard.remainingTime()))) == LineTransport::Wait::Failed)
            break;
    }
    m_line->Clear();
    return true;
}

void TComPort::Close()
{
    if (m_line) {
        LineTrace::Note(QStringLiteral("close %1").arg(m_port));
        m_line->Close();
        m_line.reset();
    }
    m_lock.Release();
}

bool TComPort::Connected() const
{
    return m_line && m_line->IsOpen();
}

bool TComPort::Network() const
{
    return ParsePortName(m_port).network();
}

void TComPort::MoveTo(QThread *thread)
{
    if (m_line)
        m_line->MoveTo(thread);
}

void TComPort::TakeLine(TComPort &other)
{
    // The own line goes first, then the other's line and lock move over together. The failure,
    // step and pace state comes along because it describes that line; a request in progress does
    // not.
    Close();
    m_port = other.m_port;
    m_allowanceMs = other.m_allowanceMs;
    m_readTimeoutMs = other.m_readTimeoutMs;
    m_line = std::move(other.m_line);
    m_lock = std::move(other.m_lock);
    m_failed = other.m_failed;
    m_outOfStep = other.m_outOfStep;
    m_requestBytes = 0;
    m_waitingBeforeRequest = false;
    m_timedAnswers = other.m_timedAnswers;
    m_fastLine = other.m_fastLine;
}

void TComPort::ClearBuffers()
{
    ++m_clears;
    // m_failed is left as it is: emptying buffers does not bring back a lost line.
    m_outOfStep = false;
    m_requestBytes = 0;
    m_waitingBeforeRequest = false;
    if (!Connected())
        return;
    m_line->Clear();
}

int TComPort::Write(const char *data, int count)
{
    if (!Connected() || m_failed || count <= 0)
        return 0;
    // First piece of a request: bytes already waiting cannot be its answer, so they are noted for
    // Read. Later pieces only add to the byte count, and the clock keeps running from the first.
    if (m_requestBytes == 0) {
        if (m_line->HasInput() || Await(0))
            m_waitingBeforeRequest = true;
        m_requestClock.start();
    }
    m_requestBytes += count;
    bool lost = false;
    // The time limit grows with the length: 5 bytes get 1500 ms.
    const int written = m_line->Write(data, count, QDeadlineTimer(100 * count + 1000), &lost);
    LineTrace::Sent(data, written);
    if (lost)
        m_failed = true;
    return written;
}

bool TComPort::Dropped()
{
    if (Connected() && !m_failed && m_line->PeerClosed())
        m_failed = true;
    return m_failed;
}

bool TComPort::Await(int ms)
{
    switch (m_line->WaitForInput(ms)) {
    case LineTransport::Wait::Arrived:
        return true;
    case LineTransport::Wait::Failed:
        m_failed = true;
        return false;
    case LineTransport::Wait::TimedOut:
        break;
    }
    return false;
}

int TComPort::Read(char *data, int count)
{
    // The request state is used up before any early return, so the next Write starts a new
    // request. A Read without a Write before it sees 0 bytes and skips the timing check.
    const int requestBytes = std::exchange(m_requestBytes, 0);
    m_outOfStep = std::exchange(m_waitingBeforeRequest, false);
    if (!Connected() || m_failed || count <= 0)
        return 0;
    // One deadline covers the whole answer, not each byte.
    QDeadlineTimer deadline(m_readTimeoutMs + m_allowanceMs);
    int got = 0;
    while (got < count) {
        if (m_line->HasInput()) {
            const LineTransport::Take took = m_line->TakeByte(data + got);
            if (took == LineTransport::Take::Damaged) {
                // A damaged byte: whatever follows cannot be trusted.
                m_outOfStep = true;
                break;
            }
            if (took == LineTransport::Take::Byte) {
                // Only the first byte is timed. An early one is not counted, so Read then returns
                // 0.
                if (got == 0 && requestBytes > 0 && CameTooEarly(m_requestClock.nsecsElapsed(), requestBytes)) {
                    // Left over from the answer before: that one was taken
                    // one byte early, and so would this one be.
                    m_outOfStep = true;
                    break;
                }
                ++got;
            }
            continue;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!Await(int(left)) && (m_failed || deadline.hasExpired()))
            break;
    }
    LineTrace::Received(data, got);
    if (got == count && !m_outOfStep) {
        // Bytes beyond the answer that are already here (in our buffers or
        // the system's) mean an extra byte has shifted the exchange.
        if (m_line->HasInput() || Await(0)) {
            LineTrace::Note(QStringLiteral("more bytes after the answer"));
            m_outOfStep = true;
        }
    }
    if ((got < count || m_outOfStep) && !m_failed)
        RememberLateAnswer();
    return got;
}

bool TComPort::CameTooEarly(qint64 elapsedNs, int requestBytes)
{
    // An answer cannot start before the request has gone down the line: after 8 bytes, anything
    // sooner than 8 * kLineByteNs is early. An early byte is rejected only when KeepsLinePace()
    // holds; otherwise the line is marked as fast and the byte accepted.
    if (elapsedNs >= requestBytes * kLineByteNs) {
        ++m_timedAnswers;
        return false;
    }
    if (KeepsLinePace())
        return true;
    m_fastLine = true; // answers at once: nothing to measure by
    return false;
}

bool TComPort::StaysQuiet(int ms)
{
    if (!Connected() || m_failed)
        return false;
    // A failed wait also looks quiet here, which is why the return value checks m_failed again. No
    // guard is left in that case.
    const bool quiet = !m_line->HasInput() && !Await(ms);
    if (!quiet) {
        LineTrace::Note(QStringLiteral("more bytes after the answer"));
        m_outOfStep = true;
        RememberLateAnswer();
    }
    return quiet && !m_failed;
}

void TComPort::RememberLateAnswer()
{
    std::lock_guard<std::mutex> lock(g_guardMutex);
    // A shorter read timeout gives up sooner and shortens the guard by as much: 300 ms below
    // kReadTimeoutMs takes 300 ms off, and an allowance of 200 ms adds 200.
    g_guards.insert(m_port, QDeadlineTimer(kLateAnswerGuardMs - kReadTimeoutMs + m_readTimeoutMs + m_allowanceMs));
}

void TComPort::WaitOutGuard(const QString &port)
{
    // Sleeps in the calling thread instead of draining a line, and uses the guard up, so an Open
    // right afterwards does not wait for it again.
    const QDeadlineTimer guard = TakeGuard(port);
    if (!guard.hasExpired())
        QThread::msleep(quint64(qMax<qint64>(0, guard.remainingTime())));
}

std::optional<int> ParseReadAllowance(const QString &text)
{
    const QString t = text.trimmed();
    // Digits are checked first because toInt would also accept a sign, as in "+5". A number too
    // large for int is caught by ok below.
    if (t.isEmpty() || !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const int ms = t.toInt(&ok);
    if (!ok || ms > TComPort::kMaxReadAllowanceMs)
        return std::nullopt;
    return ms;
}

std::optional<int> ReadAllowanceSetting(const std::optional<QString> &option, QString *problem)
{
    QString source = QStringLiteral("--read-allowance");
    QString text;
    if (option) {
        text = *option;
    } else {
        source = QString::fromLatin1(kReadAllowanceVariable);
        // An unset variable means no allowance, but one that is set and empty goes to the parser
        // and is refused. A given option wins over the variable even when its text is wrong.
        if (!qEnvironmentVariableIsSet(kReadAllowanceVariable))
            return 0;
        text = qEnvironmentVariable(kReadAllowanceVariable);
    }
    const std::optional<int> ms = ParseReadAllowance(text);
    if (!ms && problem)
        *problem = QStringLiteral("%1 ждёт целое число миллисекунд от 0 до %2, а не \"%3\"")
                       .arg(source)
                       .arg(TComPort::kMaxReadAllowanceMs)
                       .arg(text);
    return ms;
}
