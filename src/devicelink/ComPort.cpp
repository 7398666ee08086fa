#include "ComPort.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSerialPort>
#include <QThread>
#include <mutex>

#ifdef Q_OS_LINUX
#include <termios.h>
#endif

namespace {
// When a late answer may still arrive, per port name: shared by the
// component's port object and the transfer workers' ones.
std::mutex g_guardMutex;
QHash<QString, QDeadlineTimer> g_guards;

QDeadlineTimer TakeGuard(const QString &port)
{
    std::lock_guard<std::mutex> lock(g_guardMutex);
    return g_guards.take(port);
}

// Parity errors become marks in the byte stream (0xFF 0x00 x) instead of
// silently passing or vanishing, so a byte damaged on the line fails the
// exchange like any stray byte. Pseudo-terminals never flag parity errors
// (they ignore parity altogether), but they do double a received 0xFF once
// marking is on, so the unmarking is exercised there as well.
bool MarkParityErrors(QSerialPort &serial)
{
#ifdef Q_OS_LINUX
    termios tio;
    if (::tcgetattr(int(serial.handle()), &tio) != 0)
        return false;
    tio.c_iflag |= INPCK | PARMRK;
    tio.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP | IGNBRK | BRKINT);
    return ::tcsetattr(int(serial.handle()), TCSANOW, &tio) == 0;
#else
    Q_UNUSED(serial);
    return false;
#endif
}
} // namespace

TComPort::TComPort() = default;

TComPort::~TComPort() { Close(); }

void TComPort::SetPort(const QString &name) { m_port = name; }

bool TComPort::Open()
{
    Close();
    m_failed = false;
    m_outOfStep = false;
    m_marks.reset();
    // Created here so that the object lives in the thread that uses it.
    m_serial = std::make_unique<QSerialPort>();
    m_serial->setPortName(m_port);
    m_serial->setBaudRate(QSerialPort::Baud9600);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::OddParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial->open(QIODevice::ReadWrite)) {
        m_serial.reset();
        return false;
    }
    m_marking = MarkParityErrors(*m_serial);
    // Lines without modem control (pseudo-terminals, some adapters) refuse
    // these; the analyzer does not need them either way.
    m_serial->setDataTerminalReady(false);
    m_serial->setRequestToSend(false);
    m_serial->clearError();

    // A late answer to an exchange that timed out shortly before is dropped
    // here rather than taken for this exchange's answer.
    const QDeadlineTimer guard = TakeGuard(m_port);
    while (!guard.hasExpired()) {
        m_serial->readAll();
        if (!m_serial->waitForReadyRead(int(qMax<qint64>(1, guard.remainingTime())))
            && m_serial->error() != QSerialPort::NoError && m_serial->error() != QSerialPort::TimeoutError)
            break;
    }
    m_serial->clearError();
    m_serial->clear(QSerialPort::AllDirections);
    m_serial->readAll();
    return true;
}

void TComPort::Close()
{
    if (m_serial) {
        if (m_serial->isOpen())
            m_serial->close();
        m_serial.reset();
    }
}

bool TComPort::Connected() const { return m_serial && m_serial->isOpen(); }

void TComPort::ClearBuffers()
{
    ++m_clears;
    m_outOfStep = false;
    m_marks.reset();
    if (!Connected())
        return;
    m_serial->clear(QSerialPort::AllDirections);
    m_serial->readAll();
}

int TComPort::Write(const char *data, int count)
{
    if (!Connected() || m_failed || count <= 0)
        return 0;
    const qint64 queued = m_serial->write(data, count);
    if (queued < 0) {
        m_failed = true;
        return 0;
    }
    QDeadlineTimer deadline(100 * count + 1000);
    while (m_serial->bytesToWrite() > 0) {
        if (!m_serial->waitForBytesWritten(int(deadline.remainingTime()))) {
            if (m_serial->error() != QSerialPort::NoError && m_serial->error() != QSerialPort::TimeoutError)
                m_failed = true;
            break;
        }
    }
    return int(queued - m_serial->bytesToWrite());
}

bool TComPort::TakeByte(char *out, bool *got)
{
    *got = false;
    char raw;
    if (!m_serial->getChar(&raw))
        return true;
    if (!m_marking) {
        *out = raw;
        *got = true;
        return true;
    }
    std::uint8_t byte = 0;
    switch (m_marks.feed(std::uint8_t(raw), &byte)) {
    case wire::ParityMarks::Byte:
        *out = char(byte);
        *got = true;
        return true;
    case wire::ParityMarks::Pending:
        return true;
    case wire::ParityMarks::LineError:
        return false;
    }
    return false;
}

int TComPort::Read(char *data, int count)
{
    m_outOfStep = false;
    if (!Connected() || m_failed || count <= 0)
        return 0;
    QDeadlineTimer deadline(kReadTimeoutMs);
    int got = 0;
    while (got < count) {
        if (m_serial->bytesAvailable() > 0) {
            bool one = false;
            if (!TakeByte(data + got, &one)) {
                // A damaged byte: whatever follows cannot be trusted.
                m_outOfStep = true;
                break;
            }
            if (one)
                ++got;
            continue;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!m_serial->waitForReadyRead(int(left))) {
            const auto err = m_serial->error();
            if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError) {
                m_failed = true;
                break;
            }
            if (deadline.hasExpired())
                break;
        }
    }
    if (got == count && !m_outOfStep) {
        // Bytes beyond the answer that are already here (in Qt's buffer or
        // the system's) mean an extra byte has shifted the exchange.
        if (m_serial->bytesAvailable() > 0 || m_marks.pending() || m_serial->waitForReadyRead(0))
            m_outOfStep = true;
    }
    if (m_serial->error() == QSerialPort::TimeoutError)
        m_serial->clearError();
    if ((got < count || m_outOfStep) && !m_failed)
        RememberLateAnswer();
    return got;
}

bool TComPort::StaysQuiet(int ms)
{
    if (!Connected() || m_failed)
        return false;
    bool quiet = m_serial->bytesAvailable() == 0 && !m_marks.pending();
    if (quiet && m_serial->waitForReadyRead(ms))
        quiet = false;
    if (m_serial->error() == QSerialPort::TimeoutError)
        m_serial->clearError();
    else if (m_serial->error() != QSerialPort::NoError)
        m_failed = true;
    if (!quiet) {
        m_outOfStep = true;
        RememberLateAnswer();
    }
    return quiet && !m_failed;
}

void TComPort::RememberLateAnswer()
{
    std::lock_guard<std::mutex> lock(g_guardMutex);
    g_guards.insert(m_port, QDeadlineTimer(kLateAnswerGuardMs));
}

void TComPort::WaitOutGuard(const QString &port)
{
    const QDeadlineTimer guard = TakeGuard(port);
    if (!guard.hasExpired())
        QThread::msleep(quint64(qMax<qint64>(0, guard.remainingTime())));
}

