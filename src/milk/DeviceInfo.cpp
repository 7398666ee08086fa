/*
 * Derives labels, a device number and yes/no checks from bytes already in a device image, and maps
 * version codes to the last address to read. No function keeps state or changes the image, so it
 * must be filled first.
 */
#include "DeviceInfo.h"

#include "CodePage.h"

QString FirmwareCodeText(const DeviceImage &image)
{
    QByteArray bytes;
    // Zeros are skipped wherever they stand, so 'r', 0, '4' gives "r4"; OpenedImageLabel() stops
    // at the first zero instead.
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
        return image[2042] == '7' ? QStringLiteral("tamris47") : QStringLiteral("tamris48");
    default:
        return std::nullopt;
    }
}

std::optional<int> MilkSnapshotLast(std::uint8_t version)
{
    if (version == 1)
        return 2047;
    if (version == 2 || version == 3)
        return 16383;
    if (version >= 4 && version <= 8)
        return kImageSize - 1;
    return std::nullopt;
}

// btnReadClick() dereferences this without a test, so every version with the full command set
// needs a value.
std::optional<int> MilkLogLast(std::uint8_t version)
{
    if (version == 3)
        return 18394;
    if (version >= 4 && version <= 8)
        return 20800;
    return std::nullopt;
}

bool BeverageImageAccepted(const DeviceImage &image)
{
    return image[7] >= 64 && image[kFirmwareFirst] == 's';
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
    // Low byte first: 0x34 at 4 and 0x12 at 5 give 0x1234.
    return static_cast<std::uint16_t>(image[4] | (image[5] << 8));
}

QString SnapshotFileName(int deviceNumber, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // Numbers are not padded: 9:05 becomes 9-5, so names do not sort by time.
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
    // After a snapshot, this decides whether the log grid is refilled.
    return image[kFirmwareFirst + 1] == '4';
}
