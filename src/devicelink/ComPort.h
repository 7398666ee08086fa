#pragma once
// Small blocking serial layer over QSerialPort with the analyzer's line
// settings: 9600 8O1, no flow control, DTR/RTS low, 200 ms per read call.
#include "Protocol.h"

#include <QString>
#include <memory>

class QSerialPort;

class TComPort {
public:
    static constexpr int kReadTimeoutMs = 200;
    // After a read that timed out, the late answer may still be on its way.
    // The next exchange on the same port, if it opens within this time,
    // waits out the rest and clears the line first, so that a late answer
    // cannot pass for its own.
    static constexpr int kLateAnswerGuardMs = 250;
    // How long the line must stay quiet after a complete answer: four byte
    // times (1.15 ms each). A byte that a shift leaves behind follows the
    // answer's last byte at once (a USB adapter hands both over together).
    static constexpr int kQuietMs = 5;

    TComPort();
    ~TComPort();
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    void SetPort(const QString &name);
    QString Port() const { return m_port; }

    // False when the port cannot be opened (missing, no permission, in use).
    bool Open();
    // Closes; QSerialPort puts back the line settings it found at Open(),
    // so no other program finds the port changed.
    void Close();
    bool Connected() const;

    // Clears the input and the output buffer.
    void ClearBuffers();
    // Bytes written within 100 ms per byte + 1000 ms.
    int Write(const char *data, int count);
    // Collects up to `count` bytes until all arrived or 200 ms have passed.
    // A complete answer with more bytes already waiting behind it, or with a
    // byte that came with a parity error, makes OutOfStep() true.
    int Read(char *data, int count);
    // True when the last Read() got its answer but the line carried more
    // than that answer: a stray byte has shifted the exchange.
    bool OutOfStep() const { return m_outOfStep; }
    // Listens `ms` milliseconds; false when anything arrives (the line is
    // out of step) or the port failed.
    bool StaysQuiet(int ms = kQuietMs);
    // True once the port reported an error other than a time-out since Open();
    // the line is then unusable (for example the device went away).
    bool Failed() const { return m_failed; }

    // Blocks until no late answer can be on its way to `port` from an
    // exchange of this process (for a process about to end).
    static void WaitOutGuard(const QString &port);

    // How often ClearBuffers() has run on this port object.
    int ClearCount() const { return m_clears; }

private:
    void RememberLateAnswer();
    // Moves what has arrived into the decoder; false when a byte came with
    // a parity error or the stream is broken.
    bool TakeByte(char *out, bool *got);

    QString m_port;
    std::unique_ptr<QSerialPort> m_serial;
    bool m_failed = false;
    bool m_outOfStep = false;
    int m_clears = 0;
    bool m_marking = false; // the line marks parity errors (see Open())
    wire::ParityMarks m_marks;
};
