#pragma once
#include "MemoryMap.h"

#include <array>
#include <cstdint>

// The mirror of the analyzer's memory: image address a is byte a.
using DeviceImage = std::array<std::uint8_t, kImageSize>;
