#pragma once
// The line trace a user can attach to a fault report: every request and
// answer on the analyzer's line, with its time and direction, appended to one
// file for the whole run of a program (varnex --trace FILE, the windows'
// VARNEX_TRACE). One line each, handed to the system as it is written, so
// that a crash leaves the trace behind:
//   2026-12-17T02:11:46.123456Z # start varnex clock --port /dev/ttyUSB0 (process 4242)
//   2026-12-17T02:11:46.130112Z # open /dev/ttyUSB0
//   2026-12-17T02:11:46.131002Z > 90 a0 a0 a0 0d        a request, as sent
//   2026-12-17T02:11:46.162530Z < 90 a0 a0 a0 0d 17 ... what one read took in
// Time in UTC to the microsecond, then ">" (to the analyzer), "<" (from it;
// no bytes when nothing came in time) or "#" (what happened on the line).
#include <QString>

namespace LineTrace {

// The environment variable the window program takes the trace file from.
constexpr char kVariable[] = "VARNEX_TRACE";

// Opens `file` for appending (made when missing) and writes the start line
// naming `program`; false, with the reason in `*why`, when it cannot be
// written. A trace already started is ended first.
bool Start(const QString &file, const QString &program, QString *why);
void Stop();
bool Active();
// Start() into the file VARNEX_TRACE names; true, with no trace, when it
// names none. The problem in the user's words otherwise.
bool StartFromEnvironment(const QString &program, QString *problem);

// Any thread; nothing when no trace runs.
void Sent(const char *data, int count);
void Received(const char *data, int count);
void Note(const QString &text);

} // namespace LineTrace
