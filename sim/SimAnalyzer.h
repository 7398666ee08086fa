#pragma once
// A simulated analyzer on a pseudo-terminal, or behind a simulated serial
// device server on a loopback TCP port. It serves the real protocol on its
// own thread, so a client in the same process can block on the line.
#include "Capabilities.h"
#include "DeviceImage.h"
#include "SimTelnet.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

struct SimFaults {
    bool silent = false;        // never answers
    bool shortAnswer = false;   // every answer one byte short
    bool wrongEcho = false;     // echoed head/value bytes altered
    int delayMs = 0;            // each answer sent this late
    bool dribble = false;       // answer bytes one at a time, spread within the time-out
    int garbageBefore = 0;      // this many junk bytes before each answer
    int silentAfterCells = -1;  // stops answering after this many cell exchanges
    int closeAfterCells = -1;   // closes the line (over TCP: the connection) after this many cell exchanges
    bool paced = false;         // every byte at 9600 baud 8O1 (11 bits)
    bool noisyMarks = false;    // read-cell answers carry 0xF0 in their (unread) high nibbles
    int silentCommand = -1;     // never answers requests with this command code (e.g. 13, read clock)
    int lostByteAtCell = -1;    // the answer to this cell exchange loses its last byte, besides
                                // what atCell does (a stray byte early, a lost one later)
    int flipOnceAtAddress = -1; // the first read of this image address after setFaults() gets a
                                // value nibble changed, marks intact; later reads are right

    // One disturbed answer: the answer to cell exchange number `atCell`
    // (counted from setFaults(), from 0) gets what is set below.
    int atCell = -1;
    int strayAtCell = 0;          // this many junk bytes just before it
    bool dropAtCell = false;      // its last byte lost
    int lateAtCellMs = 0;         // sent this late
    bool parityAtCell = false;    // its first byte as a line marks a parity error: 0xFF 0x00 x
                                  // (no effect over TCP: no line marks there, the byte goes unmarked)
    bool flipAtCell = false;      // a value nibble changed, marks intact (no framing rule sees it)
    bool lineErrorAtCell = false; // over Telnet: a NOTIFY-LINESTATE parity error after its first byte,
                                  // as far as the client's mask lets it through (no effect elsewhere)
};

// Pty: a pseudo-terminal. RawTcp: the line's bytes as they are, as a
// device server's raw mode gives them. Rfc2217: Telnet with the COM-PORT option.
enum class SimTransport { Pty, RawTcp, Rfc2217 };

class SimAnalyzer {
public:
    using Model = ::Model;
    using SimLineRequest = ::SimLineRequest;

    explicit SimAnalyzer(Model model = Model::Milk);
    ~SimAnalyzer();
    SimAnalyzer(const SimAnalyzer &) = delete;
    SimAnalyzer &operator=(const SimAnalyzer &) = delete;

    // Opens the pseudo-terminal and starts serving. False with a message on failure.
    bool start(QString *error = nullptr);
    // Listens on 127.0.0.1 only (port 0: one the system picks) and serves one
    // connection at a time; when the client disconnects, the next waiting
    // connection is served. False with a message on failure.
    bool startNetwork(SimTransport transport, quint16 port = 0, QString *error = nullptr);
    void stop();
    // A pseudo-terminal stops serving when closeAfterCells hangs it up; a
    // listener goes on accepting after a closed connection.
    bool running() const;
    // Path of the slave end, e.g. /dev/pts/5, or "socket://127.0.0.1:PORT",
    // "rfc2217://127.0.0.1:PORT".
    QString portName() const;
    SimTransport transport() const;
    quint16 tcpPort() const; // the listening port, 0 for a pseudo-terminal
    int connections() const; // connections accepted so far
    // Over TCP: closes the connection being served, as a device server that
    // drops its client does; returns once it is closed. The listener goes on.
    void hangUp();
    // What the RFC 2217 client asked for on the connection served last.
    SimLineRequest lineRequest() const;
    // Where notes on the Telnet line go (settings the line cannot take, refused
    // options); called on the serving thread. Set before starting.
    void setLogSink(std::function<void(const QString &)> sink);
    // How the Telnet end behaves; taken by each connection as it is accepted.
    void setTelnetBehaviour(const SimTelnetBehaviour &behaviour);
    SimTelnetBehaviour telnetBehaviour() const;
    // Called on the serving thread each time a cell exchange has been
    // counted (before its answer goes out), so a test can wait for a count
    // without looking again and again. An empty function stops it.
    void setCellListener(std::function<void()> listener);
    Model model() const;

    // Settings; may be changed while serving.
    void setDeviceNumber(std::uint16_t device);
    std::uint16_t deviceNumber() const;
    void setVersion(std::uint8_t version);
    std::uint8_t version() const;
    // The cell counts of silentAfterCells and closeAfterCells start at each
    // setFaults(). With closeAfterCells the line closes when the next request
    // comes in after that many answered cell exchanges, so the last answer
    // is not lost in the hang-up.
    void setFaults(const SimFaults &faults);
    SimFaults faults() const;

    // Memory.
    DeviceImage image() const;
    void setImage(const DeviceImage &image);
    std::uint8_t byte(int address) const;
    void setByte(int address, std::uint8_t value);
    // A new measurement: writes `record` into the slot after the newest one
    // of the record area whose header is at `address` and makes that slot the
    // newest, overwriting the oldest record once the ring is full. The
    // record's length is taken as the slot size. False (nothing changed) when
    // there is no area there or the slot would leave the memory.
    bool appendRecord(int address, const QByteArray &record);
    // Loads a full image file by the program's own rule (LoadImageFile:
    // shorter files fill the rest with 0xFF).
    bool loadImageFile(const QString &fileName);

    // The running clock; set-clock moves it.
    QDateTime clock() const;
    void setClock(const QDateTime &dt);
    // The eight clock bytes of the last set-clock request, as received.
    QByteArray lastSetClockBytes() const;

    // What the analyzer saw, for tests.
    int cellExchanges() const;           // read + write cell requests answered
    QVector<int> cellAddressLog() const; // image addresses in the order served
    void clearLog();

    // The plausible default memory of each model.
    static DeviceImage defaultImage(Model model);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
