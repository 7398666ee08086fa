#pragma once
// Small blocking serial layer over QSerialPort with the analyzer's line
// settings: 9600 8O1, no flow control, DTR/RTS low, 200 ms per read call.
#include <QString>
#include <memory>

class QSerialPort;

class TComPort {
public:
    static constexpr int kReadTimeoutMs = 200;
    // After a read that timed out, the late answer may still be on its way;
    // Close() listens this long and drops it, so that it cannot be taken for
    // the answer of the next exchange (of this or another program).
    static constexpr int kLateAnswerGuardMs = 250;

    TComPort();
    ~TComPort();
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    void SetPort(const QString &name);
    QString Port() const { return m_port; }

    // False when the port cannot be opened (missing, no permission, in use).
    bool Open();
    void Close();
    bool Connected() const;

    // Clears the input and the output buffer.
    void ClearBuffers();
    // Bytes written within 100 ms per byte + 1000 ms.
    int Write(const char *data, int count);
    // Collects up to `count` bytes until all arrived or 200 ms have passed.
    int Read(char *data, int count);
    // True once the port reported an error other than a time-out since Open();
    // the line is then unusable (for example the device went away).
    bool Failed() const { return m_failed; }

    // Counts ClearBuffers() calls of all ports; lets tests see per-range clears.
    static int clearCount();

private:
    QString m_port;
    std::unique_ptr<QSerialPort> m_serial;
    bool m_failed = false;
    bool m_timedOut = false; // a read ended short since Open()
};
