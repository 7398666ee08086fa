#pragma once
#include <QString>

// A name from outside (an analyzer's, a firmware code, an area) as the tool
// prints it on one line: a backslash doubled, TAB, LF and CR as \t, \n, \r,
// other control characters as \xNN or \u{NNNN}. Put into messages with one
// arg() call, so that a "%1" in it stays text.
QString ShownName(const QString &name);
