#pragma once
// The external indicator's four slot words (kIndicatorSlotAddress)
// (80 + 4 * index, low byte first).
#include "DeviceImage.h"

#include <QString>
#include <array>
#include <cstdint>

// The IndicatorChoices() index that the word at slotAddress encodes
// ((w - 80) / 4, truncating toward zero), or -1 for none.
int IndicatorIndex(const DeviceImage &image, int slotAddress);
// Whether an analyzer of this version code knows the quantity (-1: none).
bool IndicatorAllowed(int index, std::uint8_t version);
// "Параметр <text> не существует в этой версии прибора"
QString IndicatorRefusal(int index);
// Writes index * 4 + 80 (16-bit, -1 gives 76) at slotAddress, low byte first.
void StoreIndicator(DeviceImage &image, int slotAddress, int index);
