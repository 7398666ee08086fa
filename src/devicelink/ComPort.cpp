#include "ComPort.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <atomic>

namespace {
std::atomic<int> g_clearCount{0};
}

TComPort::TComPort() = default;

TComPort::~TComPort() { Close(); }

void TComPort::SetPort(const QString &name) { m_port = name; }

bool TComPort::Open()
{
    Close();
    m_failed = false;
    m_timedOut = false;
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
    // Lines without modem control (pseudo-terminals, some adapters) refuse
    // these; the analyzer does not need them either way.
    m_serial->setDataTerminalReady(false);
    m_serial->setRequestToSend(false);
    m_serial->clearError();
    return true;
}

void TComPort::Close()
{
    if (m_serial) {
        if (m_timedOut && !m_failed && m_serial->isOpen()) {
            QDeadlineTimer guard(kLateAnswerGuardMs);
            while (!guard.hasExpired()) {
                m_serial->readAll();
                if (!m_serial->waitForReadyRead(int(guard.remainingTime()))
                    && m_serial->error() != QSerialPort::NoError
                    && m_serial->error() != QSerialPort::TimeoutError)
                    break;
            }
            m_serial->readAll();
        }
        m_timedOut = false;
        if (m_serial->isOpen())
            m_serial->close();
        m_serial.reset();
    }
}

bool TComPort::Connected() const { return m_serial && m_serial->isOpen(); }

void TComPort::ClearBuffers()
{
    ++g_clearCount;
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

int TComPort::Read(char *data, int count)
{
    if (!Connected() || m_failed || count <= 0)
        return 0;
    QDeadlineTimer deadline(kReadTimeoutMs);
    int got = 0;
    while (got < count) {
        if (m_serial->bytesAvailable() > 0) {
            const qint64 n = m_serial->read(data + got, count - got);
            if (n < 0) {
                m_failed = true;
                break;
            }
            got += int(n);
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
    if (m_serial->error() == QSerialPort::TimeoutError)
        m_serial->clearError();
    if (got < count && !m_failed)
        m_timedOut = true;
    return got;
}

int TComPort::clearCount() { return g_clearCount.load(); }
