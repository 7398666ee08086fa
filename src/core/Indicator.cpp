#include "Indicator.h"

#include "Capabilities.h"
#include "ListStrings.h"

int IndicatorIndex(const DeviceImage &image, int slotAddress)
{
    // Compared without adding to the address, which could overflow.
    if (slotAddress < 0 || slotAddress >= kImageSize - 1)
        return -1;
    const int word = image[static_cast<size_t>(slotAddress)] + 256 * image[static_cast<size_t>(slotAddress + 1)];
    const int index = (word - 80) / 4; // truncates toward zero: 77..79 give 0
    return index >= 0 && index < 12 ? index : -1;
}

bool IndicatorAllowed(int index, std::uint8_t version)
{
    return CapabilitiesOf(Model::Milk, version).indicatorChoiceKnown(index);
}

QString IndicatorRefusal(int index)
{
    const QStringList choices = IndicatorChoices();
    return RefusalText(index >= 0 && index < choices.size() ? choices[index] : QString());
}

void StoreIndicator(DeviceImage &image, int slotAddress, int index)
{
    if (slotAddress < 0 || slotAddress >= kImageSize - 1)
        return;
    // Unsigned, so that no index can overflow; the low 16 bits are the
    // 16-bit result.
    const auto word = static_cast<std::uint16_t>(static_cast<unsigned>(index) * 4u + 80u);
    image[static_cast<size_t>(slotAddress)] = static_cast<std::uint8_t>(word & 0xFF);
    image[static_cast<size_t>(slotAddress + 1)] = static_cast<std::uint8_t>(word >> 8);
}
