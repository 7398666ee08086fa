// Indicator slot words over any image, slot addresses in and out of the
// image, any index and version code.
#include "FuzzCommon.h"

#include "Indicator.h"
#include "ListStrings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>

namespace {

// Mixes listed slots, the image end, valid addresses and arbitrary ints, so edge cases come up far
// more often than uniform draws would give them.
int PickSlot(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return kIndicatorSlotAddress[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
    case 1: // the last bytes of the image and just past them
        // Subtracting -2..3 gives kImageSize + 2 down to kImageSize - 3, on both sides of the last
        // address where a two-byte word fits.
        return kImageSize - in.ConsumeIntegralInRange(-2, 3);
    case 2:
        return in.ConsumeIntegralInRange(0, kImageSize - 1);
    default:
        return in.ConsumeIntegral<int>();
    }
}

int PickIndex(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return in.ConsumeIntegralInRange(-1, 11);
    case 1:
        return in.ConsumeIntegralInRange(-30, 30);
    default:
        return in.ConsumeIntegral<int>();
    }
}

// Comparing with kImageSize - 2 instead of adding to slot avoids overflow when slot is INT_MAX.
bool SlotInside(int slot)
{
    return slot >= 0 && slot <= kImageSize - 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int steps = in.ConsumeIntegralInRange(1, 8);
    std::vector<std::pair<int, int>> ops;
    for (int i = 0; i < steps; ++i) {
        // Drawn in its own statement because the order of two draws in one argument list is
        // unspecified, and an input must always replay the same way.
        const int slot = PickSlot(in);
        ops.emplace_back(slot, PickIndex(in));
    }
    const auto version = in.ConsumeIntegral<std::uint8_t>();
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    auto image = fuzz::NewImage(0xFF);
    fuzz::FillImage(*image, rest.data(), rest.size(), fuzz::Fill::Repeat);
    fuzz::PlaceAt(*image, kIndicatorFirst, rest.data(), rest.size());
    const QStringList choices = IndicatorChoices();

    for (const auto &[slot, index] : ops) {
        // The image carries over between steps, so this may read a word that an earlier step
        // stored.
        const int shown = IndicatorIndex(*image, slot);
        FUZZ_CHECK(shown >= -1 && shown < static_cast<int>(choices.size()));
        if (SlotInside(slot)) {
            // (w - 80) / 4 truncating toward zero; words 77..127 name an entry.
            const int word =
                (*image)[static_cast<std::size_t>(slot)] | ((*image)[static_cast<std::size_t>(slot) + 1] << 8);
            // Words 77 to 83 all give 0, since -3 / 4 truncates to 0; 84 gives 1 and 127 gives 47
            // / 4 = 11.
            FUZZ_CHECK(shown == (word >= 77 && word <= 127 ? (word - 80) / 4 : -1), "word %d gave %d", word, shown);
        } else {
            FUZZ_CHECK(shown == -1, "slot %d outside the image gave %d", slot, shown);
        }

        FUZZ_CHECK(IndicatorAllowed(index, version) == (version >= 4 || index <= 5));
        const QString refusal = IndicatorRefusal(index);
        FUZZ_CHECK(refusal.startsWith(RefusalPrefix()) && refusal.endsWith(RefusalSuffix()));
        if (index >= 0 && index < static_cast<int>(choices.size()))
            FUZZ_CHECK(refusal == RefusalText(choices[index]));

        const DeviceImage before = *image;
        StoreIndicator(*image, slot, index);
        // Nothing but the slot's two bytes changes.
        const std::size_t from = SlotInside(slot) ? static_cast<std::size_t>(slot) : before.size();
        const std::size_t to = SlotInside(slot) ? from + 2 : before.size();
        // For a slot outside the image both bounds equal the size, so the first comparison covers
        // the whole image and the second is empty.
        FUZZ_CHECK(std::equal(before.begin(), before.begin() + from, image->begin())
                       && std::equal(before.begin() + to, before.end(), image->begin() + to),
                   "bytes outside slot %d changed", slot);
        if (!SlotInside(slot))
            continue;
        // The word is index * 4 + 80 in 16 bits; an entry reads back as itself.
        const auto word = static_cast<std::uint16_t>(static_cast<unsigned>(index) * 4u + 80u);
        // Unsigned arithmetic keeps the wrap defined for any int: index -30 gives -40, stored as
        // 0xFFD8, low byte first.
        FUZZ_CHECK((*image)[static_cast<std::size_t>(slot)] == (word & 0xFF)
                       && (*image)[static_cast<std::size_t>(slot) + 1] == (word >> 8),
                   "index %d", index);
        // Index -1 stores 76, just below the named words, and reads back as -1. Other indexes are
        // left out because they can wrap onto an entry: 16384 also stores 80, which reads as 0.
        if (index >= -1 && index < static_cast<int>(choices.size()))
            FUZZ_CHECK(IndicatorIndex(*image, slot) == index, "index %d read back as %d", index,
                       IndicatorIndex(*image, slot));
    }
    return 0;
}
