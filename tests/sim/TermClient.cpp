/*
 * Builds request frames and carries them over a terminal device, one request and its answer at a
 * time. The frame builders are pure functions that send numbers as 4-bit pieces, lowest first,
 * with marker bits above them. Client owns a single descriptor, where -1 means closed; open() has
 * to succeed before write() or read() can do anything. exchange() joins clearing, writing and
 * reading, and a failure shows as false or as fewer bytes than asked for.
 */
#include "TermClient.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace term {

// Device 300 is 0x012C, so with command 8 the frame is 9C A2 A1 A0 08.
QByteArray head(std::uint16_t device, std::uint8_t command)
{
    QByteArray h;
    h.append(char(0x90 | (device & 0x0F)));
    h.append(char(0xA0 | ((device >> 4) & 0x0F)));
    h.append(char(0xA0 | ((device >> 8) & 0x0F)));
    h.append(char(0xA0 | ((device >> 12) & 0x0F)));
    h.append(char(command));
    return h;
}

QByteArray cellRequest(std::uint16_t device, std::uint8_t command, int bankAddress)
{
    QByteArray r = head(device, command);
    for (int shift = 0; shift < 16; shift += 4)
        r.append(char(0x80 | ((bankAddress >> shift) & 0x0F)));
    return r;
}

// Each bank has its own command and counts from zero: address 2047 goes out as command 10 with
// 2047, address 2048 as command 11 with 0.
QByteArray readCell(std::uint16_t device, int address)
{
    return address < 2048 ? cellRequest(device, 10, address) : cellRequest(device, 11, address - 2048);
}

QByteArray writeCell(std::uint16_t device, int address, std::uint8_t value)
{
    QByteArray r = address < 2048 ? cellRequest(device, 1, address) : cellRequest(device, 2, address - 2048);
    // Low half first: 0x73 is sent as 83 87.
    r.append(char(0x80 | (value & 0x0F)));
    r.append(char(0x80 | (value >> 4)));
    return r;
}

Client::~Client()
{
    close();
}

bool Client::open(const QString &path)
{
    close();
    // O_NOCTTY keeps the device from becoming the controlling terminal. With O_NONBLOCK, waiting
    // is left to poll() in read().
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        close();
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        // A pseudo-terminal has no parity: the kernel drops PARENB and glibc
        // then reports EINVAL, although the rest was applied. Accept that.
        termios now{};
        // errno is tested first, before tcgetattr() can overwrite it.
        if (errno != EINVAL || tcgetattr(m_fd, &now) != 0 || cfgetospeed(&now) != B9600
            || (now.c_lflag & (ICANON | ECHO | ISIG)) || (now.c_cflag & CSIZE) != CS8) {
            close();
            return false;
        }
    }
    return true;
}

void Client::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Client::clear()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCIOFLUSH);
}

bool Client::write(const QByteArray &bytes)
{
    if (m_fd < 0)
        return false;
    // A partial write counts as failure; the rest is not retried.
    return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

QByteArray Client::read(int count, int timeoutMs, bool *hangUp)
{
    QByteArray out;
    if (hangUp)
        *hangUp = false;
    if (m_fd < 0)
        return out;
    QElapsedTimer t;
    t.start();
    while (out.size() < count) {
        // Recomputed on each pass, so trickling bytes or interrupted polls cannot stretch the
        // total wait.
        const int left = timeoutMs - int(t.elapsed());
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        // POLLHUP may arrive together with POLLIN, so buffered bytes are taken before the hang-up
        // is reported.
        if (p.revents & POLLIN) {
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, size_t(std::min<int>(count - int(out.size()), 256)));
            if (n > 0) {
                out.append(buf, int(n));
                continue;
            }
            if (n < 0 && errno == EAGAIN)
                continue;
        }
        // A hung-up tty reads end-of-file or EIO and polls POLLHUP.
        if (hangUp)
            *hangUp = true;
        break;
    }
    return out;
}

QByteArray Client::exchange(const QByteArray &request, int count, int timeoutMs)
{
    // Drops leftovers of an earlier answer, which would otherwise be read as the start of this
    // one.
    clear();
    if (!write(request))
        return QByteArray();
    return read(count, timeoutMs);
}

} // namespace term
