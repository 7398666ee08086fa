#pragma once
// Small blocking layer for the analyzer's line: a local serial port (9600
// 8O1, no flow control, DTR/RTS low) or a serial device server reached as
// socket://HOST:PORT or rfc2217://HOST:PORT; 200 ms per read call plus the
// read allowance. The integrity rules below hold for every transport.
#include "PortLock.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <optional>

class LineTransport;
class QThread;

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
    // One byte on the analyzer's line: 11 bits (8O1 with start and stop) at
    // 9600 baud. No answer can begin before its request has left the line.
    static constexpr qint64 kLineByteNs = 11'000'000'000 / 9600;
    // Answers seen no sooner than their request's line time before an early
    // byte counts as surplus: a pseudo-terminal, or a device server in front
    // of one, answers at once and is never held to the line's pace.
    static constexpr int kTimedAnswersToTrust = 16;
    // On a line that keeps the pace, a long range listens this often as it
    // does after its last cell (5 ms in 64 cells of 12.6 ms: 0.6 %).
    static constexpr int kQuietEveryCells = 64;
    // Connecting to a device server, and for rfc2217:// the line settings
    // agreed, within this (plus the read allowance).
    static constexpr int kConnectTimeoutMs = 2000;
    // Bounds of the read allowance a user may give for slow links.
    static constexpr int kMaxReadAllowanceMs = 10000;

    TComPort();
    ~TComPort();
    TComPort(const TComPort &) = delete;
    TComPort &operator=(const TComPort &) = delete;

    void SetPort(const QString &name);
    QString Port() const { return m_port; }
    // Milliseconds added to every read time-out, to the late-answer guard
    // and to the connect time-out (0..kMaxReadAllowanceMs).
    void SetReadAllowance(int ms);
    int ReadAllowance() const { return m_allowanceMs; }
    // The read time-out (kReadTimeoutMs unless changed), the late-answer
    // guard moving with it. Changed only by tests of what follows a
    // time-out, not of its length.
    void SetReadTimeout(int ms);
    int ReadTimeout() const { return m_readTimeoutMs; }

    // Takes the port's lock first (see PortLock), which Close() lets go.
    // False when the port cannot be opened (missing, no permission, in use;
    // a malformed URL; a device server refusing, silent or not taking the
    // line settings).
    bool Open();
    // Why the last Open() failed, in the user's words, where more is known
    // than that it failed (a device server without port control); else empty.
    QString OpenProblem() const { return m_openProblem; }
    // Closes; a serial port gets back the line settings it had at Open(),
    // so no other program finds the port changed.
    void Close();
    bool Connected() const;
    // A serial device server's port (socket://, rfc2217://): one connection
    // may serve several exchanges.
    bool Network() const;
    // Hands the open line to `thread`; called on the thread it lives in.
    void MoveTo(QThread *thread);
    // Takes `other`'s open line over, with its state; `other` is left closed.
    void TakeLine(TComPort &other);

    // Clears the input and the output buffer.
    void ClearBuffers();
    // Bytes written within 100 ms per byte + 1000 ms. The first write of a
    // request notes the time; a byte already waiting then is surplus (the
    // answer before it was taken one byte early) and fails the next Read().
    int Write(const char *data, int count);
    // Collects up to `count` bytes until all arrived or 200 ms (plus the
    // allowance) have passed.
    // A complete answer with more bytes already waiting behind it, a byte
    // that came with a parity error, or, on a line that keeps the pace, a
    // first byte that came before the request could have left the line,
    // makes OutOfStep() true.
    int Read(char *data, int count);
    // True when the last Read() got its answer but the line carried more
    // than that answer: a stray byte has shifted the exchange.
    bool OutOfStep() const { return m_outOfStep; }
    // Listens `ms` milliseconds; false when anything arrives (the line is
    // out of step) or the port failed.
    bool StaysQuiet(int ms = kQuietMs);
    // True once the port reported an error other than a time-out since Open();
    // the line is then unusable (the device went away, the server closed
    // the connection).
    bool Failed() const { return m_failed; }
    // Looks, without waiting, whether a connection kept open since its last
    // exchange has been closed by the server meanwhile (then Failed()).
    // Asked before a request goes out, so connecting again loses nothing.
    bool Dropped();

    // Blocks until no late answer can be on its way to `port` from an
    // exchange of this process (for a process about to end).
    static void WaitOutGuard(const QString &port);

    // How often ClearBuffers() has run on this port object.
    int ClearCount() const { return m_clears; }
    // True once the answers on this open line have come at the line's pace
    // (kTimedAnswersToTrust of them and none sooner).
    bool KeepsLinePace() const { return !m_fastLine && m_timedAnswers >= kTimedAnswersToTrust; }

private:
    void RememberLateAnswer();
    // Whether the answer's first byte, `elapsedNs` after its request began,
    // could not have been an answer; learns the line's pace meanwhile.
    bool CameTooEarly(qint64 elapsedNs, int requestBytes);
    // Waits up to `ms` for input; false when nothing came. A lost line sets
    // Failed().
    bool Await(int ms);

    QString m_port;
    QString m_openProblem;
    int m_allowanceMs = 0;
    int m_readTimeoutMs = kReadTimeoutMs;
    std::unique_ptr<LineTransport> m_line;
    PortLock m_lock;
    bool m_failed = false;
    bool m_outOfStep = false;
    int m_clears = 0;
    // The request being sent: when its first byte was handed over, how many
    // bytes so far, and whether input was waiting before it.
    QElapsedTimer m_requestClock;
    int m_requestBytes = 0;
    bool m_waitingBeforeRequest = false;
    int m_timedAnswers = 0;
    bool m_fastLine = false;
};

// The read allowance as a user writes it (option or environment): whole
// milliseconds from 0 to TComPort::kMaxReadAllowanceMs; nothing otherwise.
std::optional<int> ParseReadAllowance(const QString &text);
// The environment variable both programs take the read allowance from.
constexpr char kReadAllowanceVariable[] = "VARNEX_READ_ALLOWANCE_MS";
// The read allowance a program runs with: the option's text when it was
// given, else the environment variable, else 0. Nothing, with the reason in
// `*problem`, for a value that is not one.
std::optional<int> ReadAllowanceSetting(const std::optional<QString> &option, QString *problem);
