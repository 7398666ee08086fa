#pragma once
// Wire frames of the analyzer protocol as pure functions: no port, no state.
#include <QByteArray>
#include <QDateTime>
#include <cstdint>

namespace wire {

enum Command : std::uint8_t {
    CmdWriteCellLow = 1,
    CmdWriteCellHigh = 2,
    CmdVersion = 8,
    CmdReadCellLow = 10,
    CmdReadCellHigh = 11,
    CmdSetClock = 12,
    CmdReadClock = 13,
};

constexpr int kVersionAnswerLen = 5;
constexpr int kSetClockAnswerLen = 4;
constexpr int kReadClockAnswerLen = 20;
constexpr int kReadCellRequestLen = 9;
constexpr int kWriteCellRequestLen = 11;
constexpr int kCellAnswerLen = 2;

// 0x90|d0, 0xA0|d1, 0xA0|d2, 0xA0|d3, command.
QByteArray requestHead(std::uint16_t device, std::uint8_t command);

// The eight set-clock bytes (packed decimal, day of week 1 = Sunday) for one
// reading of the local clock.
QByteArray clockBytes(const QDateTime &now);

// Read/write cell requests; the bank and the command follow from the address.
QByteArray readCellRequest(std::uint16_t device, std::uint16_t address);
QByteArray writeCellRequest(std::uint16_t device, std::uint16_t address, std::uint8_t value);

// Answer tests. `head` is the request head that was sent.
// Version code, or 0 when the answer is short or its echo differs.
std::uint8_t decodeVersionAnswer(const QByteArray &answer, const QByteArray &head);
bool checkSetClockAnswer(const QByteArray &answer, const QByteArray &head);
// Date-time value (days since 1899-12-30), or 0 when refused.
double decodeReadClockAnswer(const QByteArray &answer, const QByteArray &head);
// Value of a read-cell answer (the high nibbles of the answer are not looked at).
std::uint8_t decodeReadCellAnswer(const QByteArray &answer);
// A write-cell answer must echo the last two request bytes exactly.
bool checkWriteCellAnswer(const QByteArray &answer, const QByteArray &request);

// The byte stream of a line that marks parity errors (PARMRK): 0xFF 0xFF
// stands for a received 0xFF, and 0xFF 0x00 x for a byte x that arrived with
// a parity or framing error (x = 0 for a break).
class ParityMarks {
public:
    enum Result { Byte, Pending, LineError };
    // One received byte in; `*out` is set when the result is Byte.
    Result feed(std::uint8_t in, std::uint8_t *out);
    // True while an escape has begun but not ended.
    bool pending() const { return m_state != 0; }
    void reset() { m_state = 0; }

private:
    int m_state = 0; // 0: plain, 1: after 0xFF, 2: after 0xFF 0x00
};

// Date-time values: days since 30 December 1899, time of day as the fraction.
double toDateTimeValue(const QDate &date, const QTime &time);
double toDateTimeValue(const QDateTime &dt);
QDateTime fromDateTimeValue(double value); // local time; invalid for value <= 0

} // namespace wire
