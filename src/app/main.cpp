// Varnex Configurator: set-up of milk and beverage analyzers over RS-232.
#include "Demo.h"
#include "Unit1.h"
#include "WindowCommon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGINT, SIGTERM and SIGHUP end the program as closing its window does: the event
// loops end, a running transfer is stopped and waited for, windows close.
void quitOnTerminate(QObject *context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr); // the session went away
    std::signal(SIGXFSZ, SIG_IGN);   // a save past the size limit fails, not the program
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Конфигуратор"));
    QApplication::setOrganizationName(QStringLiteral("Varnex"));
    // Ties the windows to the installed desktop entry (icon, name on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.varnex.configurator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Set-up of Varnex laboratory analyzers."));
    parser.addHelpOption();
    QCommandLineOption demo(QStringLiteral("demo"),
                            QStringLiteral("Start a simulated analyzer (%1) and list its port first.")
                                .arg(DemoModelChoices()),
                            QStringLiteral("model"));
    QCommandLineOption port(QStringLiteral("port"),
                            QStringLiteral("Add a serial port name to the port lists (repeatable)."),
                            QStringLiteral("name"));
    parser.addOption(demo);
    parser.addOption(port);
    parser.process(app);

    DemoSession session;
    if (parser.isSet(demo)) {
        QString error;
        if (!session.start(parser.value(demo), &error)) {
            std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(error));
            return 2;
        }
        // Other programs (the command-line tool) can talk to it as well.
        std::printf("simulated %s analyzer on %s\n", qPrintable(parser.value(demo)),
                    qPrintable(session.portName()));
        std::fflush(stdout);
    }

#ifdef Q_OS_UNIX
    quitOnTerminate(&app);
#endif
    // Qt's own texts (file dialogs, box buttons) in Russian, before any window.
    LoadQtTranslation();
    TForm1 form(ExtraPortNames(session.portName(), parser.values(port)));
    form.show();
    return app.exec();
}
