#pragma once
// What the system tells of its serial ports, so that a person can tell two
// alike USB adapters apart: the records behind the windows' port list and
// `varnex ports`.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Where udev keeps a link per adapter that stays when it gets another ttyUSBn.
inline const QString kSerialByIdFolder = QStringLiteral("/dev/serial/by-id");

struct PortRecord {
    QString name;         // as listed and typed: ttyUSB0, COM3, a name given
    QString location;     // the device: /dev/ttyUSB0; empty when not known
    QString description;  // the adapter's product text: FT232R USB UART
    QString manufacturer; // FTDI
    QString serialNumber; // A50285BI
    QString stableName;   // its link in /dev/serial/by-id, where it has one
    std::optional<quint16> vendorId, productId;
};

// The name with what the system knows of the adapter:
// "ttyUSB0 — FT232R USB UART, FTDI (A50285BI)"; the name alone when it knows
// nothing. The maker is left out where the description already names it.
QString PortLabel(const PortRecord &port);

// The port list: `extra` first (as given, nothing known of them), then the
// system's ports sorted as text with case ignored; a name listed already,
// case ignored, is dropped.
QList<PortRecord> SerialPortRecords(const QStringList &extra = {}, const QString &byIdFolder = kSerialByIdFolder);

// The name to keep for a port: its link in `byIdFolder` (the same adapter
// whatever ttyUSBn it gets next time), else the name as it is.
QString StablePortName(const QString &name, const QString &byIdFolder = kSerialByIdFolder);
