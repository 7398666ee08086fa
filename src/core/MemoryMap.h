#pragma once
// Where things lie in the analyzers' memory. Every address and range the
// program, the command-line tool, the simulator and the fuzzers use is named
// here; the device image mirrors the memory, so image address a is byte a.
#include <array>

// An inclusive address range.
struct MemRange {
    int first;
    int last;
    constexpr int count() const { return last - first + 1; }
    // Whether a..b lies wholly inside.
    constexpr bool holds(int a, int b) const { return a >= first && b <= last; }
};

// ---- the whole memory ------------------------------------------------------
constexpr int kImageSize = 0x8800; // 34,816 bytes
constexpr int kLowBankSize = 2048; // 0..2047 low bank, the rest high bank
constexpr MemRange kWholeImage{0, kImageSize - 1};

// ---- both models -----------------------------------------------------------
constexpr int kDeviceNumberLow = 4; // the device number word, low byte first
constexpr int kDeviceNumberHigh = 5;
constexpr int kModelClassByte = 7; // a beverage version code on beverage analyzers
constexpr MemRange kFirmwareRange{2040, 2044};
constexpr int kFirmwareFirst = kFirmwareRange.first; // model letter
constexpr int kFirmwareLast = kFirmwareRange.last;
constexpr int kFirmwareSeries = 2041;     // '4': a snapshot holds the records
constexpr int kFirmwareGeneration = 2042; // '7' on tamris47

// ---- milk analyzers ----------------------------------------------------------
constexpr MemRange kIndicatorRange{180, 187};
constexpr int kIndicatorFirst = kIndicatorRange.first;
constexpr int kIndicatorLast = kIndicatorRange.last;
constexpr std::array<int, 4> kIndicatorSlotAddress = {180, 182, 184, 186};

constexpr MemRange kTemplateRange{192, 1229};
constexpr int kTemplateFirst = kTemplateRange.first; // copies
constexpr int kTemplateLast = kTemplateRange.last;
constexpr int kTemplateSize = kTemplateRange.count(); // 1,038
constexpr int kTemplateLinesBefore = 198;
constexpr int kTemplateBody = 201;

constexpr int kMilkLogAddress = 15382;
// Which version codes have which range: the capability table (Capabilities.cpp).
constexpr MemRange kMilkLogShort{kMilkLogAddress, 18394}; // the first firmware with a log
constexpr MemRange kMilkLogLong{kMilkLogAddress, 20800};  // the later ones

constexpr MemRange kSnapshotLowBank{0, kLowBankSize - 1}; // milk, the earliest firmware
constexpr MemRange kSnapshotMiddle{0, 16383};             // milk, the two after it

// ---- beverage analyzers ------------------------------------------------------
constexpr int kUsrPadAddress = 7168; // notepad records
constexpr int kPadAddress = 8382;    // measurement records
constexpr MemRange kUsrPadRange{kUsrPadAddress, 8382};
constexpr MemRange kPadRange{kPadAddress, 20216};
