/*
 * Derives labels, the model, the device number and file names from a device image or a version
 * code. The first firmware byte is looked up in one letter table that gives both the label and the
 * model, so the two agree. The milk address limits come from the capability table, so no version
 * ranges are repeated here.
 */
#include "DeviceInfo.h"

#include "Capabilities.h"
#include "CodePage.h"

QString FirmwareCodeText(const DeviceImage &image)
{
    QByteArray bytes;
    // Zeros are skipped wherever they stand: bytes 's', '4', 0, '1' give "s41", where
    // OpenedImageLabel stops at "s4".
    for (int a = kFirmwareFirst; a <= kFirmwareLast; ++a)
        if (image[static_cast<size_t>(a)] != 0)
            bytes.append(static_cast<char>(image[static_cast<size_t>(a)]));
    return CodePageText(CodePage::Cp1251, bytes);
}

namespace {

// The firmware code's first letter: which analyzer it is and what the main
// tab calls it after a firmware code read.
struct FirmwareLetter {
    char letter;
    Model model;
    const char *label;
};
constexpr char kRovisLetter = 's'; // the one beverage analyzer whose files open
constexpr FirmwareLetter kFirmwareLetters[] = {
    {'r', Model::Beverage, "damvar48"},
    {kRovisLetter, Model::Beverage, "rovis48"},
    {'v', Model::Milk, "tamris48"}, // "tamris47" by its generation digit
};

// The result points into the constant table, so it stays valid; null means an unlisted letter.
const FirmwareLetter *LetterOf(const DeviceImage &image)
{
    for (const FirmwareLetter &f : kFirmwareLetters)
        if (image[kFirmwareFirst] == std::uint8_t(f.letter))
            return &f;
    return nullptr;
}

} // namespace

std::optional<QString> ModelLabel(const DeviceImage &image)
{
    const FirmwareLetter *f = LetterOf(image);
    if (!f)
        return std::nullopt;
    // Only the milk label depends on a second byte; any digit but '7' keeps the table's label.
    if (f->model == Model::Milk && image[kFirmwareGeneration] == '7')
        return QStringLiteral("tamris47");
    return QString::fromLatin1(f->label);
}

std::optional<Model> ModelOfFirmware(const DeviceImage &image)
{
    const FirmwareLetter *f = LetterOf(image);
    return f ? std::optional<Model>(f->model) : std::nullopt;
}

namespace {

std::optional<int> LastOf(const std::optional<MemRange> &range)
{
    return range ? std::optional<int>(range->last) : std::nullopt;
}

} // namespace

std::optional<int> MilkSnapshotLast(std::uint8_t version)
{
    return LastOf(CapabilitiesOf(Model::Milk, version).snapshot);
}

std::optional<int> MilkLogLast(std::uint8_t version)
{
    return LastOf(CapabilitiesOf(Model::Milk, version).log);
}

// Both bytes must fit: an 'r' image is turned down here although ModelOfFirmware calls it a
// beverage analyzer.
bool BeverageImageAccepted(const DeviceImage &image)
{
    return ModelOfVersion(image[kModelClassByte]) == Model::Beverage
           && image[kFirmwareFirst] == std::uint8_t(kRovisLetter);
}

QString OpenedImageLabel(const DeviceImage &image)
{
    QByteArray bytes;
    for (int a = kFirmwareFirst; a <= kFirmwareLast && image[static_cast<size_t>(a)] != 0; ++a)
        bytes.append(static_cast<char>(image[static_cast<size_t>(a)]));
    // The code supplies the label's "s" itself: "s48" becomes "rovis48".
    return QStringLiteral("rovi") + CodePageText(CodePage::Cp1251, bytes);
}

std::uint16_t ImageDeviceNumber(const DeviceImage &image)
{
    // Low byte first: 0x34 and 0x12 give 0x1234, which is 4660.
    return static_cast<std::uint16_t>(image[kDeviceNumberLow] | (image[kDeviceNumberHigh] << 8));
}

// A time of 09:07 ends the name in "_9-7". Seconds are left out, so two snapshots of one device
// within a minute get the same name.
QString SnapshotFileName(int deviceNumber, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return QStringLiteral("%1_%2-%3-%4_%5-%6")
        .arg(deviceNumber)
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute());
}

bool SnapshotHoldsRecords(const DeviceImage &image)
{
    // Compared with the character '4', not the number 4.
    return image[kFirmwareSeries] == '4';
}
