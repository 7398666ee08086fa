#pragma once
#include <array>
#include <cstdint>

// The mirror of the analyzer's memory: image address a is byte a.
constexpr int kImageSize = 0x8800;     // 34,816 bytes
constexpr int kLowBankSize = 2048;     // 0..2047 low bank, the rest high bank
using DeviceImage = std::array<std::uint8_t, kImageSize>;
