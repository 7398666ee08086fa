#pragma once
// One user of a port at a time across programs: an advisory lock (flock) on
// a file named after the port, held for the duration of a command. The
// system drops it with the holder's last descriptor, so a crashed holder
// never leaves the port locked. Within one process the lock is shared: the
// user-interface thread and a transfer worker of the same command both hold
// it. Does nothing where flock does not exist.
#include <QString>

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { Release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;
    PortLock(PortLock &&other) noexcept;
    PortLock &operator=(PortLock &&other) noexcept;

    // Takes the lock for `port` at once or fails at once; `*problem` then
    // says who holds it ("Порт занят: ..."). Taking it again for the port
    // already held changes nothing.
    bool Take(const QString &port, QString *problem = nullptr);
    void Release();
    bool Held() const { return !m_key.isEmpty(); }
    // The port name as taken.
    QString Port() const { return m_port; }

    // How this process shows up to a refused user: "varnex archive pull",
    // the program's name by default.
    static void SetHolderName(const QString &name);
    // The folder of the lock files: $VARNEX_LOCK_DIR, else /run/lock (shared
    // by every user of the machine), /var/lock, $XDG_RUNTIME_DIR, /tmp.
    static QString Directory();
    // The lock file of a port: one per device (links resolved) or per
    // device server's host and port.
    static QString FileOf(const QString &port);

private:
    QString m_key;
    QString m_port;
};
