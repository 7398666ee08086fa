// Varnex Configurator: set-up of milk and beverage analyzers over RS-232.
#include "Demo.h"
#include "Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Конфигуратор"));
    QApplication::setOrganizationName(QStringLiteral("Varnex"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Set-up of Varnex laboratory analyzers."));
    parser.addHelpOption();
    QCommandLineOption demo(QStringLiteral("demo"),
                            QStringLiteral("Start a simulated analyzer (milk or beverage) and list its port first."),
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
    }
    ListExtraPorts(session.portName(), parser.values(port));

    TForm1 form;
    form.show();
    return app.exec();
}
