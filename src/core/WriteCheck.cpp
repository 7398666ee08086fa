#include "WriteCheck.h"

#include "Capabilities.h"
#include "Indicator.h"
#include "ListStrings.h"

#include <algorithm>

namespace {

constexpr int kEndChoice = 14; // "<Конец чека>", never stored as a code

std::optional<WriteRefusal> IndicatorRefused(const DeviceImage &image, MemRange range, std::uint8_t version)
{
    for (int slot = 0; slot < int(kIndicatorSlotAddress.size()); ++slot) {
        const int address = kIndicatorSlotAddress[size_t(slot)];
        if (!range.holds(address, address + 1))
            continue;
        const int index = IndicatorIndex(image, address);
        if (!IndicatorAllowed(index, version))
            return WriteRefusal{IndicatorRefusal(index), -1, slot};
    }
    return std::nullopt;
}

std::optional<WriteRefusal> TemplateRefused(const DeviceImage &image, MemRange range, std::uint8_t version)
{
    const int end = std::min(range.last, kTemplateLast);
    const Capabilities allowed = CapabilitiesOf(Model::Milk, version);
    const QStringList choices = PrintChoices();
    int row = 1;
    for (int pos = std::max(range.first, kTemplateBody); pos <= end; ++pos) {
        const std::uint8_t b = image[size_t(pos)];
        if (b == 0x0A) {
            ++row;
        } else if (b == 0x1B || b == 0x1D) {
            break;
        } else if (b == 0x00) {
            if (pos + 1 > end)
                break;
            const int index = image[size_t(pos + 1)] - 5;
            if (index == -5) // 0x00 0x00 ends the template
                break;
            // Codes off the list are never written by the window and not
            // judged here; the end marker is never stored as a code.
            if (index >= 1 && index < kEndChoice && !allowed.placeholderKnown(index))
                return WriteRefusal{RefusalText(choices[index]), row, -1};
            ++pos; // the code byte may equal a line end
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<WriteRefusal> ContentRefusal(const DeviceImage &image, MemRange range, std::uint8_t version)
{
    if (range.first < 0 || range.last >= kImageSize || range.first > range.last)
        return std::nullopt;
    if (std::optional<WriteRefusal> refused = IndicatorRefused(image, range, version))
        return refused;
    return TemplateRefused(image, range, version);
}
