#pragma once
// varnex archive pull|import|export|list: the measurement archive on the
// command line.
#include <QStringList>

namespace cli {

// arguments: the program, "archive", then the subcommand and its options.
// Returns the exit status.
int RunArchive(const QStringList &arguments);

} // namespace cli
