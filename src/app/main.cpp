// Varnex Configurator: set-up of milk and beverage analyzers over RS-232.
#include "Demo.h"
#include "LineTrace.h"
#include "QtTranslation.h"
#include "RawNames.h"
#include "TermSignals.h"
#include "Unit1.h"
#include "WindowCommon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Конфигуратор"));
    QApplication::setOrganizationName(QStringLiteral("Varnex"));
    // Ties the windows to the installed desktop entry (icon, name on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.varnex.configurator"));

    // Qt's own texts in Russian before the parser prints any (its errors and
    // help headings) and before any window (file dialogs, box buttons).
    LoadQtTranslation();

    // A port name whose bytes are not UTF-8 would reach Qt altered.
    const QString undecodable = NonUtf8Argument(argc, argv);
    if (!undecodable.isEmpty()) {
        std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(NonUtf8ArgumentMessage(undecodable)));
        return 2;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Настройка лабораторных анализаторов Varnex."));
    parser.addHelpOption();
    QCommandLineOption demo(QStringLiteral("demo"),
                            QStringLiteral("Запустить имитатор анализатора (%1) и поставить его порт "
                                           "первым в списках.")
                                .arg(DemoModelChoices()),
                            QStringLiteral("модель"));
    QCommandLineOption port(QStringLiteral("port"),
                            QStringLiteral("Добавить порт в списки портов (можно несколько раз): "
                                           "последовательный порт, socket://УЗЕЛ:ПОРТ или "
                                           "rfc2217://УЗЕЛ:ПОРТ."),
                            QStringLiteral("имя"));
    parser.addOption(demo);
    parser.addOption(port);
    parser.process(app);

    // The windows take the read allowance from the environment as well; a
    // bad value is refused here, before any window.
    QString allowanceProblem;
    if (!ReadAllowanceSetting(std::nullopt, &allowanceProblem)) {
        std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(allowanceProblem));
        return 2;
    }

    // So is a line trace that cannot be written.
    QString traceProblem;
    if (!LineTrace::StartFromEnvironment(QStringLiteral("varnex-configurator"), &traceProblem)) {
        std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(traceProblem));
        return 2;
    }

    DemoSession session;
    if (parser.isSet(demo)) {
        QString error;
        if (!session.start(parser.value(demo), &error)) {
            std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(error));
            return 2;
        }
        // Other programs (the command-line tool) can talk to it as well.
        std::printf("Имитатор анализатора %s на порту %s\n", qPrintable(parser.value(demo)),
                    qPrintable(session.portName()));
        std::fflush(stdout);
    }

    // SIGINT, SIGTERM and SIGHUP end the program as closing its window does: the
    // event loops end, a running transfer is stopped and waited for, windows close
    // (without a question; what is lost is said on the error output).
    if (TermSignals::Install(TermSignals::RestartCalls | TermSignals::IgnoreFileSizeLimit))
        TermSignals::Notify(&app, [] {
            for (const QString &loss : LossesAtSignal())
                std::fprintf(stderr, "varnex-configurator: %s\n", qPrintable(loss));
            QApplication::quit();
        });
    TForm1 form(ExtraPortNames(session.portName(), parser.values(port)));
    // Kept under the organisation and application names above.
    form.RememberChoices();
    form.show();
    return app.exec();
}
