#pragma once
// What the windows show about the analyzer from fixed image bytes.
#include "Capabilities.h"
#include "DeviceImage.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

// The firmware code (kFirmwareRange, code page 1251), zero bytes left out.
QString FirmwareCodeText(const DeviceImage &image);
// The label after a firmware code read: "r" damvar48, "s" rovis48,
// "v" tamris47 / tamris48 (by the '7' at kFirmwareGeneration); nothing for any other
// letter (the label shown before stays).
std::optional<QString> ModelLabel(const DeviceImage &image);
// The model a full image belongs to, by the same letter ('v' milk, 'r' / 's'
// beverage); nothing for any other.
std::optional<Model> ModelOfFirmware(const DeviceImage &image);

// Whether a completed full snapshot refreshes the record views: the second
// character of the firmware code (kFirmwareSeries) is '4'.
bool SnapshotHoldsRecords(const DeviceImage &image);

// Last address of the milk analyzer's full snapshot for a version code
// (the capability table's snapshot range); nothing for other codes.
std::optional<int> MilkSnapshotLast(std::uint8_t version);
// Last address of the milk log read (kMilkLogShort or kMilkLogLong, by the
// capability table); nothing otherwise.
std::optional<int> MilkLogLast(std::uint8_t version);

// Whether an opened full image file belongs to a supported beverage analyzer
// (a beverage version code in its model class byte and the rovis letter).
bool BeverageImageAccepted(const DeviceImage &image);
// "rovi" and the firmware code up to its first zero byte.
QString OpenedImageLabel(const DeviceImage &image);
// The device number word (kDeviceNumberLow, kDeviceNumberHigh).
std::uint16_t ImageDeviceNumber(const DeviceImage &image);
// device_year-month-day_hour-minute, plain decimal without leading zeros.
QString SnapshotFileName(int deviceNumber, const QDateTime &when);
