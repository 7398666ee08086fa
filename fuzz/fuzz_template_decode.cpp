// The print template walk over any image, then store and walk again.
//
// Input: a flags byte (bits 0-1 how the image is filled), then the bytes
// laid over the whole image and again from address 192.
#include "TemplateModel.h"

namespace {

void CheckView(const PrintTemplateView &view, const DeviceImage &image)
{
    const QStringList choices = PrintChoices();
    FUZZ_CHECK(view.text[0].isEmpty() && view.choice[0].isEmpty());
    FUZZ_CHECK(view.copies == image[kTemplateFirst] && view.linesBefore == image[kTemplateLinesBefore]);
    FUZZ_CHECK(view.linesAfter >= 0 && view.linesAfter <= 255);
    // The end marker sits in the row where the walk stopped, at the latest
    // row 49; nothing is shown after it.
    int end = -1;
    for (int row = 1; row < kTemplateRows; ++row)
        if (view.choice[static_cast<std::size_t>(row)] == choices.last())
            end = row;
    FUZZ_CHECK(end >= 1, "no end marker");
    FUZZ_CHECK(view.text[static_cast<std::size_t>(end)].isEmpty(), "text in the end row %d", end);
    for (int row = end + 1; row < kTemplateRows; ++row)
        FUZZ_CHECK(view.text[static_cast<std::size_t>(row)].isEmpty()
                   && view.choice[static_cast<std::size_t>(row)].isEmpty());
    for (int row = 1; row < kTemplateRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        FUZZ_CHECK(view.choice[r].isEmpty() || choices.contains(view.choice[r]));
        FUZZ_CHECK(!fuzz::HasControlByte(fuzz::To866(view.text[r])), "row %d holds a structure byte", row);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    const fuzz::Fill fill = (flags & 3) == 1   ? fuzz::Fill::PadFF
                            : (flags & 3) == 2 ? fuzz::Fill::PadZero
                                               : fuzz::Fill::Repeat;
    auto image = fuzz::NewImage();
    fuzz::FillImage(*image, data + 1, size - 1, fill);
    fuzz::PlaceAt(*image, kTemplateFirst, data + 1, size - 1);
    const DeviceImage original = *image;

    const PrintTemplateView shown = DecodePrintTemplate(*image);
    FUZZ_CHECK(*image == original);
    CheckView(shown, *image);

    // Store what was shown (as a save does, version 255) and show it again.
    const fuzz::ExpectedTemplate expected = fuzz::LayOut(shown, 255);
    FUZZ_CHECK(expected.clean);
    const StoreResult stored = EncodePrintTemplate(*image, shown, 255);
    FUZZ_CHECK(stored.ok && stored.refusedRow == -1 && stored.message.isEmpty());
    fuzz::CheckOnlyArea(original, *image);
    FUZZ_CHECK(fuzz::Area(*image) == expected.area, "area differs at %s",
               fuzz::Difference(fuzz::Area(*image), expected.area));
    const PrintTemplateView again = DecodePrintTemplate(*image);
    fuzz::CheckReadBack(shown, expected, again);

    // A stored template is a fixed point of show and store.
    const DeviceImage once = *image;
    EncodePrintTemplate(*image, again, 255);
    FUZZ_CHECK(*image == once, "area differs at %s", fuzz::Difference(fuzz::Area(*image), fuzz::Area(once)));
    return 0;
}
