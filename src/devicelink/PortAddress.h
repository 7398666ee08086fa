#pragma once
// What a port name stands for: a local serial device, or an analyzer behind
// a serial device server reached as socket://HOST:PORT (the line's bytes as
// they are) or rfc2217://HOST:PORT (Telnet with the COM-PORT option).
#include <QString>
#include <cstdint>

struct PortAddress {
    enum Kind {
        Serial,    // any other name: a device of the system
        RawTcp,    // socket://
        Rfc2217,   // rfc2217://
        Malformed, // one of the two schemes, but no usable host and port
    };
    Kind kind = Serial;
    QString host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    bool network() const { return kind == RawTcp || kind == Rfc2217; }
};

// The scheme is matched with case ignored; anything without one of the two
// schemes is a device name, however odd it looks.
PortAddress ParsePortName(const QString &name);

// The device a local port name stands for, links resolved (a
// /dev/serial/by-id/ name and its ttyUSBn are one): a bare name is taken in
// /dev; a name of nothing that exists stays as it is.
QString PortDevicePath(const QString &port);
