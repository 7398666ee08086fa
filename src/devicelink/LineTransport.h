#pragma once
// The byte streams TComPort runs its exchanges on: a local serial line, raw
// TCP to a serial device server, or Telnet with the COM-PORT option. Each
// object lives in the thread that opened it (or was moved to); every call
// blocks.
#include "PortAddress.h"

#include <QDeadlineTimer>
#include <QString>
#include <memory>

class QThread;

class LineTransport {
public:
    enum class Take {
        Byte,    // one data byte
        None,    // nothing (or only the start of an escape) is here
        Damaged, // a byte came with a line error: the stream is not to be trusted
    };
    enum class Wait { Arrived, TimedOut, Failed };

    virtual ~LineTransport() = default;

    // False when the line cannot be had: missing device, refused or
    // timed-out connection, line settings the server will not take.
    virtual bool Open(QDeadlineTimer deadline) = 0;
    // Why the last Open() failed, in the user's words, where the transport
    // knows more than that it failed; empty otherwise.
    virtual QString OpenProblem() const { return {}; }
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Drops what has arrived and not been taken.
    virtual void DiscardInput() = 0;
    // Drops what has arrived and what waits to go out, on both sides of a
    // device server where the transport can reach it.
    virtual void Clear() = 0;
    // Sends and waits until all has gone out or `deadline` passes; the count
    // of the caller's bytes that went out. `*lost` is set when the line failed.
    virtual int Write(const char *data, int count, QDeadlineTimer deadline, bool *lost) = 0;
    virtual Take TakeByte(char *out) = 0;
    // True when something has arrived that TakeByte has not handed over yet
    // (a data byte, or on a serial line the start of a marked byte).
    virtual bool HasInput() = 0;
    // Waits up to `ms` for more data; Failed when the line is gone.
    virtual Wait WaitForInput(int ms) = 0;
    // Hands the open line's objects to `thread`; called on the thread they
    // live in, which uses them no more.
    virtual void MoveTo(QThread *thread) = 0;
    // Whether the other end has closed the connection, looked at without
    // waiting and without taking anything from the line; a serial line
    // never says so.
    virtual bool PeerClosed() { return false; }
};

// The transport a port name asks for; nullptr for a malformed URL.
std::unique_ptr<LineTransport> MakeLineTransport(const QString &portName);
