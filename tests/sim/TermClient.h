#pragma once
// A minimal analyzer client written straight from the wire protocol with
// plain termios, so that the simulator is tested independently of the
// program's own frame encoders and serial layer.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace term {

// 0x90|d0, 0xA0|d1, 0xA0|d2, 0xA0|d3, command.
QByteArray head(std::uint16_t device, std::uint8_t command);
// Read and write cell requests for an image address (bank chosen here).
QByteArray readCell(std::uint16_t device, int address);
QByteArray writeCell(std::uint16_t device, int address, std::uint8_t value);
// Request with an explicit command and bank address (for bank errors).
QByteArray cellRequest(std::uint16_t device, std::uint8_t command, int bankAddress);

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Raw, 9600 baud, 8 data bits, odd parity, 1 stop bit.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    void clear();
    bool write(const QByteArray &bytes);
    // Collects up to `count` bytes until they are all there or `timeoutMs`
    // has passed. `hangUp` tells whether the line went away.
    QByteArray read(int count, int timeoutMs, bool *hangUp = nullptr);
    // Clears, writes, reads `count` bytes within 200 ms.
    QByteArray exchange(const QByteArray &request, int count, int timeoutMs = 200);

private:
    int m_fd = -1;
};

} // namespace term
