#pragma once
// A fault-injecting network peer: a TCP server on 127.0.0.1, on a thread of
// its own, that sends fixed bytes to each connection as it comes in and then
// only listens. With nothing to send it is a device server whose analyzer
// never answers; with Telnet bytes it is a server that negotiates as told.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

class LiteralServer {
public:
    explicit LiteralServer(const QByteArray &greeting = {});
    ~LiteralServer();
    LiteralServer(const LiteralServer &) = delete;
    LiteralServer &operator=(const LiteralServer &) = delete;

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // "socket://127.0.0.1:PORT" or "rfc2217://..." for `scheme`.
    QString url(const QString &scheme) const;
    // All bytes the clients sent so far, and how many connections came.
    QByteArray received() const;
    int connections() const { return m_connections.load(); }

private:
    void Serve();

    const QByteArray m_greeting;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_listening = false;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace testsupport
