#pragma once
// The work of each command of the command-line tool, given its checked
// arguments. Each returns the exit status (ExitCode).
#include "CliDevice.h"

#include <QString>

namespace cli {

// Ranges that the windows write (indicator and print template); anything
// else needs --force.
bool WriteRangeAllowed(int first, int last);

struct ClockArgs {
    DeviceTarget target;
    bool set = false;
    bool json = false;
};

// An output named "-" is standard output.
struct SnapshotArgs {
    DeviceTarget target;
    QString output;      // empty: the windows' proposed name, ".bin", current folder
    bool verify = false; // read everything twice, save only when both agree
};

struct RangeArgs {
    DeviceTarget target;
    int first = 0;
    int last = 0;
    QString file;
    bool force = false;  // write only
    bool verify = false; // read only: a second pass must give the same bytes
};

enum class RecordArea { Log, Notepad, Measurements };

struct RecordsArgs {
    QString image;
    RecordArea area = RecordArea::Log;
    QString output; // empty or "-": standard output
    bool utf8 = false;
};

// Port names as the windows list them; `verbose`: with what the system
// knows of each adapter; `json`: one JSON object on standard output instead
// of the text (see the manual page for its keys).
int Ports(bool verbose, bool json);
int Version(const DeviceTarget &target, bool json);
int Clock(const ClockArgs &args);
int Snapshot(const SnapshotArgs &args);
int ReadRange(const RangeArgs &args);
int WriteRange(const RangeArgs &args);
int Records(const RecordsArgs &args);
int Template(const QString &file);
// Exit 0 for equal images, 1 for different ones, 2 when a file cannot be read.
int Diff(const QString &before, const QString &after);

struct ReportArgs {
    QString first;
    QString last;
    QString port;   // as the report names it
    QString output; // empty or "-": standard output
};
int Report(const ReportArgs &args);
int IndicatorSettings(const QString &file);

} // namespace cli
