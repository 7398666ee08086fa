#pragma once
// The milk analyzer's content check before a write of its print template or
// external indicator: placeholders and quantities that an older analyzer
// does not know are refused, whoever sends them (the window or the tool).
#include "DeviceImage.h"

#include <QString>
#include <cstdint>
#include <optional>

struct WriteRefusal {
    QString message;      // "Параметр <...> не существует в этой версии прибора"
    int templateRow = -1; // 1.. from the range's first template line; -1 when not a placeholder
    int indicatorSlot = -1; // 0..3; -1 when not an indicator quantity
};

// The first thing in `range` of the image that an analyzer of this version
// code does not know, in address order: an indicator slot wholly inside the
// range whose quantity needs a newer version, or a template placeholder of
// the choice list that does. Template lines are walked as the analyzer walks
// them, from the body's start (or the range's first byte when it starts
// later) to the first stop byte or the range's end; a placeholder whose code
// byte lies past the range is not judged. Nothing when the write may go.
std::optional<WriteRefusal> ContentRefusal(const DeviceImage &image, MemRange range, std::uint8_t version);
