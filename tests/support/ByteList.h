#pragma once
// Bytes written out as numbers, as the wire tests spell their frames.
#include <QByteArray>
#include <initializer_list>

namespace testsupport {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

} // namespace testsupport
