#pragma once
// SIGINT, SIGTERM and SIGHUP brought into the event loop: the handler only
// sets a flag and writes one byte to a self-pipe (all it may safely do); a
// socket notifier reads the byte in the thread of the given context.
#include <QFlags>
#include <functional>

class QObject;

namespace TermSignals {

enum Option {
    NoOption = 0,
    // Interrupted system calls are restarted.
    RestartCalls = 0x1,
    // A second signal takes the default action (ends the program) should
    // the orderly stop hang.
    SecondEnds = 0x2,
    // SIGXFSZ ignored: a write past the file size limit fails instead of
    // ending the program.
    IgnoreFileSizeLimit = 0x4,
};
Q_DECLARE_FLAGS(Options, Option)

// Installs the handlers once per process; later calls change nothing.
// False where there are no such signals or the pipe cannot be made; the
// signals then keep their default action.
bool Install(Options options);
// True once any of the signals came after Install.
bool Received();
// Calls `onSignal` in `context`'s thread after signals arrive (signals close
// together may give one call). The returned watcher is a child of `context`;
// deleting it stops the calls. Null without a pipe. Needs Install first.
QObject *Notify(QObject *context, std::function<void()> onSignal);

} // namespace TermSignals

Q_DECLARE_OPERATORS_FOR_FLAGS(TermSignals::Options)
