#pragma once
// The command line of the tool: the command table, help texts and the
// checking of each command's arguments before its work (CliCommands) runs.
#include <QStringList>

namespace cli {

// arguments[0] is the program. Returns the exit status.
int Run(const QStringList &arguments);

} // namespace cli
