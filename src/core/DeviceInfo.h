#pragma once
// What the windows show about the analyzer from fixed image bytes.
#include "DeviceImage.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

// The five characters at 2040..2044 (code page 1251), zero bytes left out.
QString FirmwareCodeText(const DeviceImage &image);
// The label after a firmware code read: "r" damvar48, "s" rovis48,
// "v" tamris47 / tamris48 (by the '7' at 2042); nothing for any other
// letter (the label shown before stays).
std::optional<QString> ModelLabel(const DeviceImage &image);

// Whether a completed full snapshot refreshes the record views: the second
// character of the firmware code (2041) is '4'.
bool SnapshotHoldsRecords(const DeviceImage &image);

// Last address of the milk analyzer's full snapshot for a version code
// (1: 2047, 2..3: 16383, 4..8: 34815); nothing for other codes.
std::optional<int> MilkSnapshotLast(std::uint8_t version);
// Last address of the milk log read (3: 18394, 4..8: 20800); nothing otherwise.
std::optional<int> MilkLogLast(std::uint8_t version);

// Whether an opened full image file belongs to a supported beverage analyzer
// (byte 7 >= 64 and 's' at 2040).
bool BeverageImageAccepted(const DeviceImage &image);
// "rovi" and the firmware code up to its first zero byte.
QString OpenedImageLabel(const DeviceImage &image);
// The device number word at 4..5, low byte first.
std::uint16_t ImageDeviceNumber(const DeviceImage &image);
// device_year-month-day_hour-minute, plain decimal without leading zeros.
QString SnapshotFileName(int deviceNumber, const QDateTime &when);
