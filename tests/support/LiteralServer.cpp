/*
 * Runs a blocking accept-and-read loop on its own thread, using Qt's waitFor calls in place of an
 * event loop. The constructor returns once the attempt to listen is over, and the destructor
 * raises the stop flag and joins. The mutex guards the received bytes and the hand-over of the
 * port.
 */
#include "LiteralServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace testsupport {

namespace {
// How often the serving thread looks at the stop flag.
constexpr int kPollMs = 20;
} // namespace

LiteralServer::LiteralServer(const QByteArray &greeting) : m_greeting(greeting)
{
    m_thread = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_listening means the attempt was made, even if it failed; otherwise a failed listen would
    // block here for good.
    m_ready.wait(lock, [this] { return m_listening; });
}

LiteralServer::~LiteralServer()
{
    m_stop.store(true);
    m_thread.join();
}

QString LiteralServer::url(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}

QByteArray LiteralServer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void LiteralServer::Serve()
{
    // Created here because Qt sockets belong to the thread that makes them.
    QTcpServer server;
    const bool listening = server.listen(QHostAddress::LocalHost, 0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_port = listening ? server.serverPort() : 0;
        m_listening = true;
    }
    m_ready.notify_all();
    if (!listening)
        return;
    std::unique_ptr<QTcpSocket> client;
    while (!m_stop.load()) {
        if (!client || client->state() != QAbstractSocket::ConnectedState) {
            // One connection at a time, as a device server serves its line.
            client.reset();
            if (!server.waitForNewConnection(kPollMs))
                continue;
            client.reset(server.nextPendingConnection());
            // The server is the socket's parent; without one, the unique_ptr is its sole owner.
            client->setParent(nullptr);
            ++m_connections;
            if (!m_greeting.isEmpty()) {
                client->write(m_greeting);
                client->waitForBytesWritten(1000);
            }
            continue;
        }
        // The second test picks up bytes already buffered when the wait itself reports nothing
        // new.
        if (client->waitForReadyRead(kPollMs) || client->bytesAvailable() > 0) {
            const QByteArray bytes = client->readAll();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received += bytes;
        }
    }
}

} // namespace testsupport
