/*
 * Turns termination signals into a flag and a byte on a socket pair, which an event loop can wait
 * on. Install makes the pair before it sets the handlers, onSignal writes to one end, and the
 * notifier from Notify drains the other before it calls back. Received looks at the flag alone, so
 * it needs no event loop.
 */
#include "TermSignals.h"

#include <QObject>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace TermSignals {

#ifdef Q_OS_UNIX
namespace {
volatile std::sig_atomic_t g_received = 0;
bool g_installed = false;
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    g_received = 1;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

bool makePipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return false;
    // The read end must be non-blocking too, or the drain loop in Notify would hang once the pipe
    // is empty.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}
} // namespace

bool Install(Options options)
{
    if (g_installed)
        return true;
    // Without the pipe the signals keep their default action (they end the program).
    if (!makePipe()) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    g_installed = true;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    if (options & RestartCalls)
        sa.sa_flags |= SA_RESTART;
    // SA_RESETHAND works per signal: after one SIGINT the next SIGINT takes the default action,
    // but a first SIGTERM still reaches the handler.
    if (options & SecondEnds)
        sa.sa_flags |= SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // the session went away
    if (options & IgnoreFileSizeLimit)
        std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

bool Received()
{
    return g_received != 0;
}

QObject *Notify(QObject *context, std::function<void()> onSignal)
{
    if (g_pipe[0] < 0)
        return nullptr;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char buf[16];
        // Drained before the callback, so that a signal arriving while it runs leaves a fresh byte
        // and wakes the notifier again.
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
    return notifier;
}
#else
bool Install(Options)
{
    return false;
}
bool Received()
{
    return false;
}
QObject *Notify(QObject *, std::function<void()>)
{
    return nullptr;
}
#endif

} // namespace TermSignals
