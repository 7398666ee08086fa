#include "DeviceInfo.h"

#include "Capabilities.h"
#include "CodePage.h"

QString FirmwareCodeText(const DeviceImage &image)
{
    QByteArray bytes;
    for (int a = kFirmwareFirst; a <= kFirmwareLast; ++a)
        if (image[static_cast<size_t>(a)] != 0)
            bytes.append(static_cast<char>(image[static_cast<size_t>(a)]));
    return CodePageText(CodePage::Cp1251, bytes);
}

std::optional<QString> ModelLabel(const DeviceImage &image)
{
    switch (image[kFirmwareFirst]) {
    case 'r':
        return QStringLiteral("damvar48");
    case 's':
        return QStringLiteral("rovis48");
    case 'v':
        return image[kFirmwareGeneration] == '7' ? QStringLiteral("tamris47") : QStringLiteral("tamris48");
    default:
        return std::nullopt;
    }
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

bool BeverageImageAccepted(const DeviceImage &image)
{
    return image[kModelClassByte] >= 64 && image[kFirmwareFirst] == 's';
}

QString OpenedImageLabel(const DeviceImage &image)
{
    QByteArray bytes;
    for (int a = kFirmwareFirst; a <= kFirmwareLast && image[static_cast<size_t>(a)] != 0; ++a)
        bytes.append(static_cast<char>(image[static_cast<size_t>(a)]));
    return QStringLiteral("rovi") + CodePageText(CodePage::Cp1251, bytes);
}

std::uint16_t ImageDeviceNumber(const DeviceImage &image)
{
    return static_cast<std::uint16_t>(image[kDeviceNumberLow] | (image[kDeviceNumberHigh] << 8));
}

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
    return image[kFirmwareSeries] == '4';
}
