#pragma once
// Record areas: the self-describing rings of fixed-size records that the
// analyzers keep (field count, type letters, slot count, newest slot index,
// slots). Decoding never reads outside the image, whatever the header says.
#include "DeviceImage.h"
#include "TextGrid.h"

#include <QByteArray>
#include <QLocale>
#include <cstdint>
#include <optional>
#include <vector>

// One field type: its letter and its width in the record.
struct FieldType {
    char letter;
    int width;
};
using FieldTable = std::vector<FieldType>;

// B 1, W 2, T 2 (BCD), D 3 (BCD), F 4.
const FieldTable &MilkLogFields();
// B 1, W 2, T 2, D 3, F 4, I 4 (skipped).
const FieldTable &BeverageFields();
// Width of a letter in a table; 0 for letters it does not know.
int FieldWidth(const FieldTable &table, std::uint8_t letter);
// Bytes of one slot: the sum of the letters' widths, modulo 256 as the
// analyzers count it.
int SlotSize(const FieldTable &table, const QByteArray &letters);

struct RecordAreaHeader {
    int address = 0;
    int fieldCount = 0; // n
    QByteArray letters; // n type letters, field k at letters[k - 1]
    int slotCount = 0;  // c
    int newest = 0;     // index of the newest slot as stored
    int slotSize = 0;   // sum of the widths, modulo 256
    int firstSlot = 0;  // address of slot 0
    // Start address of the slot shown in grid row r = 1..c (element r - 1):
    // oldest first, newest last; a newest index of c or more starts at slot 0.
    std::vector<int> rowSlots;
};

// The header at `address`, or nothing when there is no log there: n is 0 or
// 255, or the header itself does not lie wholly inside the image. The slots
// may still run past the image end; field readers check every byte.
std::optional<RecordAreaHeader> ReadRecordHeader(const DeviceImage &image, int address, const FieldTable &table);

// The milk log into a grid: clears it; with no log returns false and keeps
// its size. Otherwise n + 1 columns, c + 1 rows, captions, row numbers and
// fields (BCD times and dates, "?" for malformed floats); returns true.
// A field whose bytes lie (partly) outside the image stays empty.
bool ShowLogInto(TextGrid &grid, const DeviceImage &image, int address = kMilkLogAddress,
                 const QLocale &locale = QLocale());

// A beverage record area into a grid: clears it; with no area it keeps its
// size and fixed cells. Otherwise n columns, c + 1 rows, the 30 captions,
// row numbers (replaced by the first field's text), rows with an impossible
// hour, month or float blanked apart from column 0. A field whose bytes lie
// outside the image writes nothing and does not blank the row.
void ShowRecordsInto(TextGrid &grid, const DeviceImage &image, int address, const QLocale &locale = QLocale());

// The grids as a freshly opened window has them (6 columns, 5 rows, "№ ст").
TextGrid InitialLogGrid();
TextGrid InitialPadGrid();
