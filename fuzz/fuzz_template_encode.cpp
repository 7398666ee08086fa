// Storing print template views of any content: row texts with Cyrillic,
// characters code page 866 lacks and control characters, list and foreign
// placeholder texts, any counts and version codes.
#include "TemplateModel.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

QChar PickChar(FuzzedDataProvider &in)
{
    static const char16_t special[] = {
        0x2116, 0x00B0, 0x2591, 0x2500, 0x256C, 0x221A, 0x00A4, 0x00B7, 0x0401, 0x0451, // in 866
        0x20AC, 0x00DF, 0x4E2D, 0x00E9, 0xFFFD, 0x0407, 0x2028,                         // not in 866
        0x0000, 0x000A, 0x000D, 0x001B, 0x001D, 0x0009, 0x001A, 0x007F,                 // controls
    };
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return QChar(static_cast<char16_t>(in.ConsumeIntegralInRange(0x20, 0x7E)));
    case 1:
    case 2:
        return QChar(static_cast<char16_t>(in.ConsumeIntegralInRange(0x0410, 0x044F)));
    case 3:
        return QChar(special[in.ConsumeIntegralInRange<std::size_t>(0, std::size(special) - 1)]);
    case 4:
        return QChar(static_cast<char16_t>(in.ConsumeIntegral<std::uint16_t>())); // lone surrogates too
    default:
        return QLatin1Char(' ');
    }
}

QString PickText(FuzzedDataProvider &in)
{
    // Mostly short rows; now and then one that alone fills the area.
    const int length = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 40) : in.ConsumeIntegralInRange(0, 1100);
    QString text;
    for (int i = 0; i < length && in.remaining_bytes() > 0; ++i) {
        if (in.ConsumeIntegralInRange(0, 15) == 0)
            text += QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
        else
            text += PickChar(in);
    }
    return text;
}

QString PickChoice(FuzzedDataProvider &in)
{
    const QStringList choices = PrintChoices();
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral(""); // empty but not null
    case 2:
        return PickText(in); // typed in place: stores no placeholder
    case 3:
        return choices.last();
    default: {
        // The placeholders proper, so the end marker stays a rarer choice.
        return choices[in.ConsumeIntegralInRange(1, static_cast<int>(choices.size()) - 2)];
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto version = in.ConsumeIntegral<std::uint8_t>();
    PrintTemplateView view;
    view.copies = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 15) : in.ConsumeIntegral<int>();
    view.linesBefore = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 15) : in.ConsumeIntegral<int>();
    view.linesAfter = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 15) : in.ConsumeIntegral<int>();
    const auto fillByte = in.ConsumeIntegral<std::uint8_t>();
    const int rows = in.ConsumeIntegralInRange(0, kTemplateRows - 1);
    for (int row = 1; row <= rows; ++row) {
        view.text[static_cast<std::size_t>(row)] = PickText(in);
        view.choice[static_cast<std::size_t>(row)] = PickChoice(in);
    }
    // Whatever the image held before the store.
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    auto image = fuzz::NewImage(fillByte);
    if (!rest.empty())
        fuzz::FillImage(*image, rest.data(), rest.size(), fuzz::Fill::Repeat);
    const DeviceImage before = *image;

    const StoreResult result = EncodePrintTemplate(*image, view, version);
    const fuzz::ExpectedTemplate expected = fuzz::LayOut(view, version);

    fuzz::CheckOnlyArea(before, *image);
    FUZZ_CHECK(fuzz::Area(*image) == expected.area, "area differs at %s",
               fuzz::Difference(fuzz::Area(*image), expected.area));
    FUZZ_CHECK(result.ok == (expected.refusedRow < 0) && result.refusedRow == expected.refusedRow,
               "refused row %d, expected %d", result.refusedRow, expected.refusedRow);
    if (result.ok)
        FUZZ_CHECK(result.message.isEmpty());
    else
        FUZZ_CHECK(result.message == RefusalText(view.choice[static_cast<std::size_t>(result.refusedRow)]));
    if (!expected.clean)
        return 0;

    // Clean texts read back as stored, and the stored area is a fixed point
    // of show and store (a 49th row is not shown, so it is not stored again).
    const PrintTemplateView shown = DecodePrintTemplate(*image);
    fuzz::CheckReadBack(view, expected, shown);
    if (expected.storedRows < kTemplateRows - 1) {
        const DeviceImage once = *image;
        EncodePrintTemplate(*image, shown, 255);
        FUZZ_CHECK(*image == once, "area differs at %s", fuzz::Difference(fuzz::Area(*image), fuzz::Area(once)));
    }
    return 0;
}
