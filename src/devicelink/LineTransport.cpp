#include "LineTransport.h"

#include "Protocol.h"
#include "Telnet.h"

#include <QSerialPort>
#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <sys/ioctl.h>
#include <termios.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The analyzer's line, set here only: 9600 baud, 8 data bits, odd parity
// (each transport names it in its own terms below), 1 stop bit, no flow control.
constexpr int kLineBaud = 9600;
constexpr int kLineDataBits = 8;
constexpr int kLineStopBits = 1;

// ---- Local serial line ----------------------------------------------------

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

class SerialTransport final : public LineTransport {
public:
    explicit SerialTransport(const QString &name) : m_name(name) {}

    bool Open(QDeadlineTimer) override
    {
        m_marks.reset();
        // Created here so that the object lives in the thread that uses it.
        m_serial = std::make_unique<QSerialPort>();
        m_serial->setPortName(m_name);
        m_serial->setBaudRate(kLineBaud);
        m_serial->setDataBits(QSerialPort::DataBits(kLineDataBits));
        m_serial->setParity(QSerialPort::OddParity);
        m_serial->setStopBits(QSerialPort::StopBits(kLineStopBits));
        m_serial->setFlowControl(QSerialPort::NoFlowControl);
        if (!m_serial->open(QIODevice::ReadWrite)) {
            m_serial.reset();
            return false;
        }
#ifdef TIOCEXCL
        // Programs that know no lock files are kept off the line too.
        ::ioctl(int(m_serial->handle()), TIOCEXCL);
#endif
        m_marking = MarkParityErrors(*m_serial);
        // Lines without modem control (pseudo-terminals, some adapters) refuse
        // these; the analyzer does not need them either way.
        m_serial->setDataTerminalReady(false);
        m_serial->setRequestToSend(false);
        m_serial->clearError();
        return true;
    }

    // QSerialPort puts back the line settings it found at Open(), so no
    // other program finds the port changed.
    void Close() override
    {
        if (m_serial && m_serial->isOpen())
            m_serial->close();
        m_serial.reset();
    }

    bool IsOpen() const override
    {
        return m_serial && m_serial->isOpen();
    }

    void DiscardInput() override
    {
        m_serial->readAll();
        m_marks.reset();
    }

    void Clear() override
    {
        m_serial->clearError();
        m_serial->clear(QSerialPort::AllDirections);
        DiscardInput();
    }

    int Write(const char *data, int count, QDeadlineTimer deadline, bool *lost) override
    {
        int direct = 0;
#ifdef Q_OS_UNIX
        // Straight to the line when nothing waits before it: QSerialPort
        // would queue the request and poll for the line to take it, a
        // system call more for every cell.
        if (m_serial->bytesToWrite() == 0) {
            const ssize_t n = ::write(int(m_serial->handle()), data, size_t(count));
            if (n == count)
                return count;
            if (n > 0)
                direct = int(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                *lost = true;
                return 0;
            }
        }
#endif
        return direct + Queue(data + direct, count - direct, deadline, lost);
    }

    int Queue(const char *data, int count, QDeadlineTimer deadline, bool *lost)
    {
        const qint64 queued = m_serial->write(data, count);
        if (queued < 0) {
            *lost = true;
            return 0;
        }
        while (m_serial->bytesToWrite() > 0) {
            if (!m_serial->waitForBytesWritten(int(deadline.remainingTime()))) {
                if (Broken())
                    *lost = true;
                break;
            }
        }
        return int(queued - m_serial->bytesToWrite());
    }

    Take TakeByte(char *out) override
    {
        char raw;
        if (!m_serial->getChar(&raw))
            return Take::None;
        if (!m_marking) {
            *out = raw;
            return Take::Byte;
        }
        std::uint8_t byte = 0;
        switch (m_marks.feed(std::uint8_t(raw), &byte)) {
        case wire::ParityMarks::Byte:
            *out = char(byte);
            return Take::Byte;
        case wire::ParityMarks::Pending:
            return Take::None;
        case wire::ParityMarks::LineError:
            break;
        }
        return Take::Damaged;
    }

    bool HasInput() override
    {
        return m_serial->bytesAvailable() > 0 || m_marks.pending();
    }

    Wait WaitForInput(int ms) override
    {
        if (m_serial->waitForReadyRead(qMax(0, ms)))
            return Wait::Arrived;
        return Broken() ? Wait::Failed : Wait::TimedOut;
    }

    void MoveTo(QThread *thread) override
    {
        if (m_serial)
            m_serial->moveToThread(thread);
    }

private:
    // An error other than a time-out: the line is unusable (for example
    // the device went away).
    bool Broken()
    {
        const auto err = m_serial->error();
        if (err == QSerialPort::TimeoutError)
            m_serial->clearError();
        return err != QSerialPort::NoError && err != QSerialPort::TimeoutError;
    }

    const QString m_name;
    std::unique_ptr<QSerialPort> m_serial;
    bool m_marking = false; // the line marks parity errors (see Open())
    wire::ParityMarks m_marks;
};

// ---- Raw TCP --------------------------------------------------------------

// The line's bytes as they are; the device server owns the line settings.
class TcpTransport : public LineTransport {
public:
    explicit TcpTransport(const PortAddress &address) : m_address(address) {}

    bool Open(QDeadlineTimer deadline) override
    {
        m_socket = std::make_unique<QTcpSocket>();
        // A server that floods us is held back by TCP itself instead of
        // filling our memory; an answer is a few bytes.
        m_socket->setReadBufferSize(kReadBufferBytes);
        m_socket->connectToHost(m_address.host, m_address.port);
        if (!m_socket->waitForConnected(Remaining(deadline))) {
            Close();
            return false;
        }
        // Requests are a few bytes each: send them at once, not batched.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    void Close() override
    {
        if (m_socket)
            m_socket->abort();
        m_socket.reset();
    }

    bool IsOpen() const override { return m_socket != nullptr; }

    void DiscardInput() override { m_socket->readAll(); }

    void Clear() override { DiscardInput(); }

    int Write(const char *data, int count, QDeadlineTimer deadline, bool *lost) override
    {
        return Send(QByteArray(data, count), deadline, lost) ? count : 0;
    }

    Take TakeByte(char *out) override { return m_socket->getChar(out) ? Take::Byte : Take::None; }

    bool HasInput() override { return m_socket->bytesAvailable() > 0; }

    Wait WaitForInput(int ms) override
    {
        if (m_socket->waitForReadyRead(qMax(0, ms)))
            return Wait::Arrived;
        return Gone() ? Wait::Failed : Wait::TimedOut;
    }

    void MoveTo(QThread *thread) override
    {
        if (m_socket)
            m_socket->moveToThread(thread);
    }

    // A peek at the socket itself: asking Qt to wait, even for no time,
    // would set the socket's notifiers going on this thread just before
    // the line goes to a transfer's own.
    bool PeerClosed() override
    {
        if (!m_socket || Gone())
            return true;
#ifdef Q_OS_UNIX
        if (m_socket->bytesAvailable() > 0)
            return false;
        char byte;
        const ssize_t n = ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#else
        return false;
#endif
    }

protected:
    static constexpr qint64 kReadBufferBytes = 16 * 1024;

    static int Remaining(QDeadlineTimer deadline)
    {
        return int(qMax<qint64>(0, deadline.remainingTime()));
    }

    // The connection closed by the server or broken: a line cut.
    bool Gone() const
    {
        return m_socket->state() != QAbstractSocket::ConnectedState;
    }

    // All of `bytes` out within the deadline.
    bool Send(const QByteArray &bytes, QDeadlineTimer deadline, bool *lost)
    {
        if (Gone() || m_socket->write(bytes) != bytes.size()) {
            *lost = true;
            return false;
        }
        while (m_socket->bytesToWrite() > 0) {
            if (!m_socket->waitForBytesWritten(Remaining(deadline))) {
                if (Gone())
                    *lost = true;
                return false;
            }
        }
        return true;
    }

    const PortAddress m_address;
    std::unique_ptr<QTcpSocket> m_socket;
};

// ---- Telnet with the COM-PORT option ----------------------------------------

// The data stream is never rewritten, whether or not the server agreed to
// BINARY: a server that changes a byte (a NUL after CR, say) makes an
// answer longer or different, and the frame checks refuse it like any
// stray byte.
class TelnetTransport final : public TcpTransport {
public:
    using TcpTransport::TcpTransport;

    bool Open(QDeadlineTimer deadline) override
    {
        m_decoder.reset();
        m_data.clear();
        m_negotiator = telnet::Negotiator({telnet::OptComPort, telnet::OptBinary},
                                          {telnet::OptBinary, telnet::OptSuppressGoAhead});
        m_settings = Wanted();
        m_negotiating = true;
        m_damaged = false;
        m_purged = false;
        m_problem.clear();
        if (!TcpTransport::Open(deadline))
            return false;
        const bool agreed = Negotiate(deadline);
        m_negotiating = false;
        if (!agreed) {
            Close();
            return false;
        }
        m_data.clear();
        return true;
    }

    QString OpenProblem() const override { return m_problem; }

    void DiscardInput() override
    {
        do {
            Pump(); // stops at the first data: all of it goes
            m_data.clear();
            m_damaged = false;
        } while (m_socket && m_socket->bytesAvailable() > 0);
    }

    // The server's buffers are purged as well: a stray byte waiting there
    // must not pass for a part of the next answer. One purge after our last
    // request is enough.
    void Clear() override
    {
        DiscardInput();
        if (m_purged)
            return;
        bool lost = false;
        m_purged = Send(telnet::comPortRequest(telnet::CpPurgeData, QByteArray(1, char(telnet::PurgeBoth))),
                        QDeadlineTimer(kControlWriteMs), &lost);
    }

    int Write(const char *data, int count, QDeadlineTimer deadline, bool *lost) override
    {
        m_purged = false;
        return Send(telnet::escape(QByteArray(data, count)), deadline, lost) ? count : 0;
    }

    // A line error the server reported spoils whatever is on its way, as a
    // parity-marked byte does on a local line.
    Take TakeByte(char *out) override
    {
        if (m_data.isEmpty())
            Pump();
        if (m_damaged) {
            m_damaged = false;
            return Take::Damaged;
        }
        if (m_data.isEmpty())
            return Take::None;
        *out = m_data.front();
        m_data.remove(0, 1);
        return Take::Byte;
    }

    bool HasInput() override
    {
        Pump();
        return !m_data.isEmpty() || m_damaged;
    }

    // Only data (or a reported line error) counts as arrived; commands are
    // handled on the way.
    Wait WaitForInput(int ms) override
    {
        const QDeadlineTimer deadline(qMax(0, ms));
        for (;;) {
            if (HasInput())
                return Wait::Arrived;
            // Commands without end (a NOP flood, say) use up the wait, not
            // more than it.
            if (deadline.hasExpired())
                return Wait::TimedOut;
            if (!m_socket->waitForReadyRead(Remaining(deadline)))
                return Gone() ? Wait::Failed : Wait::TimedOut;
        }
    }

private:
    static constexpr int kControlWriteMs = 1000;
    static constexpr qint64 kPumpPieceBytes = 4096;

    static telnet::LineSettings Wanted()
    {
        return telnet::LineSettings(kLineBaud, kLineDataBits, telnet::ParityOdd, kLineStopBits, telnet::ControlNoFlow);
    }

    // Decodes what the socket holds: data to m_data, options answered,
    // replies to the line settings checked while opening, line errors noted.
    void Pump()
    {
        if (!m_socket)
            return;
        // What the socket holds is at most its read buffer, decoded in
        // pieces so that the events of a flood never pile up.
        while (m_socket->bytesAvailable() > 0) {
            PumpPiece(m_socket->read(kPumpPieceBytes));
            if (!m_data.isEmpty() || m_damaged)
                return;
        }
    }

    void PumpPiece(const QByteArray &piece)
    {
        const telnet::Decoder::Output out = m_decoder.feed(piece);
        m_data += out.data;
        QByteArray answer;
        for (const telnet::Event &e : out.events) {
            if (e.kind == telnet::Event::Negotiation) {
                answer += m_negotiator.take(e.command, e.option);
            } else if (e.option == telnet::OptComPort) {
                // Replies that come later (after a purge, say) are not checked.
                if (m_negotiating)
                    m_settings.take(e);
                if (telnet::reportsLineError(e))
                    m_damaged = true;
            }
        }
        if (!answer.isEmpty()) {
            bool lost = false;
            Send(answer, QDeadlineTimer(kControlWriteMs), &lost);
        }
    }

    // Options first; the line settings and the line error mask once the
    // server has taken the COM-PORT option; then every setting's reply must
    // say what was asked. BINARY is asked for but not required, and a
    // server that ignores the mask is still used.
    bool Negotiate(QDeadlineTimer deadline)
    {
        bool lost = false;
        if (!Send(m_negotiator.start(), deadline, &lost))
            return false;
        bool settingsSent = false;
        for (;;) {
            Pump();
            if (m_negotiator.refused(telnet::OptComPort)) {
                m_problem = QStringLiteral("Сервер не поддерживает управление портом (RFC 2217)");
                return false;
            }
            if (m_settings.mismatch()) {
                m_problem = QStringLiteral("Сервер не принял настройки линии: %1 бод, %2 бит данных, "
                                           "контроль нечётности, %3 стоповый бит")
                                .arg(kLineBaud)
                                .arg(kLineDataBits)
                                .arg(kLineStopBits);
                return false;
            }
            if (Gone())
                return false;
            if (!settingsSent && m_negotiator.weDo(telnet::OptComPort)) {
                if (!Send(m_settings.requests() + telnet::lineErrorMaskRequest(), deadline, &lost))
                    return false;
                settingsSent = true;
            }
            if (settingsSent && m_settings.answered())
                return true;
            if (deadline.hasExpired())
                return false;
            if (m_socket->bytesAvailable() > 0)
                continue; // Pump stopped at data; the rest is still to decode
            if (!m_socket->waitForReadyRead(Remaining(deadline)))
                return false;
        }
    }

    telnet::Decoder m_decoder;
    telnet::Negotiator m_negotiator{{}, {}};
    telnet::LineSettings m_settings = Wanted();
    QByteArray m_data;
    QString m_problem;
    bool m_negotiating = false;
    bool m_damaged = false; // the server reported a line error not yet handed over
    bool m_purged = false;
};

} // namespace

std::unique_ptr<LineTransport> MakeLineTransport(const QString &portName)
{
    const PortAddress address = ParsePortName(portName);
    switch (address.kind) {
    case PortAddress::Serial:
        return std::make_unique<SerialTransport>(portName);
    case PortAddress::RawTcp:
        return std::make_unique<TcpTransport>(address);
    case PortAddress::Rfc2217:
        return std::make_unique<TelnetTransport>(address);
    case PortAddress::Malformed:
        break;
    }
    return nullptr;
}
