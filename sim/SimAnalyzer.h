#pragma once
// A simulated analyzer on a pseudo-terminal. It serves the real protocol on
// its own thread, so a client in the same process can block on the line.
#include "Capabilities.h"
#include "DeviceImage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <cstdint>
#include <memory>

struct SimFaults {
    bool silent = false;          // never answers
    bool shortAnswer = false;     // every answer one byte short
    bool wrongEcho = false;       // echoed head/value bytes altered
    int delayMs = 0;              // each answer sent this late
    bool dribble = false;         // answer bytes one at a time, spread within the time-out
    int garbageBefore = 0;        // this many junk bytes before each answer
    int silentAfterCells = -1;    // stops answering after this many cell exchanges
    int closeAfterCells = -1;     // closes the line after this many cell exchanges
    bool paced = false;           // every byte at 9600 baud 8O1 (11 bits)
    bool noisyMarks = false;      // read-cell answers carry 0xF0 in their (unread) high nibbles

    // One disturbed answer: the answer to cell exchange number `atCell`
    // (counted from setFaults(), from 0) gets what is set below.
    int atCell = -1;
    int strayAtCell = 0;          // this many junk bytes just before it
    bool dropAtCell = false;      // its last byte lost
    int lateAtCellMs = 0;         // sent this late
    bool parityAtCell = false;    // its first byte as a line marks a parity error: 0xFF 0x00 x
    bool flipAtCell = false;      // a value nibble changed, marks intact (no framing rule sees it)
};

class SimAnalyzer {
public:
    using Model = ::Model;

    explicit SimAnalyzer(Model model = Model::Milk);
    ~SimAnalyzer();
    SimAnalyzer(const SimAnalyzer &) = delete;
    SimAnalyzer &operator=(const SimAnalyzer &) = delete;

    // Opens the pseudo-terminal and starts serving. False with a message on failure.
    bool start(QString *error = nullptr);
    void stop();
    bool running() const;
    // Path of the slave end, e.g. /dev/pts/5.
    QString portName() const;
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
    // Loads a full image file (shorter files fill the rest with 0xFF).
    bool loadImageFile(const QString &fileName);

    // The running clock; set-clock moves it.
    QDateTime clock() const;
    void setClock(const QDateTime &dt);
    // The eight clock bytes of the last set-clock request, as received.
    QByteArray lastSetClockBytes() const;

    // What the analyzer saw, for tests.
    int cellExchanges() const;                 // read + write cell requests answered
    QVector<int> cellAddressLog() const;       // image addresses in the order served
    void clearLog();

    // The plausible default memory of each model.
    static DeviceImage defaultImage(Model model);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
