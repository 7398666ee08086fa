// varnex: the configurator's headless command-line tool.
#include "CliArgs.h"
#include "CliDevice.h"
#include "FileIO.h"
#include "QtTranslation.h"
#include "RawNames.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // Past a file size limit (ulimit -f) a write then fails, and the save
    // says so, instead of the process ending half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));
    // The option parser's own messages in Russian, as the tool's are.
    LoadQtTranslation();
    // Qt would take such an argument with its bytes replaced: a file of
    // another name would be read or made.
    const QString undecodable = NonUtf8Argument(argc, argv);
    if (!undecodable.isEmpty()) {
        cli::Message(NonUtf8ArgumentMessage(undecodable));
        return cli::ExitUsage;
    }
    // In a pipeline the FIFO's reader may start after the tool; Ctrl-C ends the wait.
    SetFifoSavesWaitForReader(true);
    const int status = cli::Run(QCoreApplication::arguments());
    if (cli::OutputFailed()) {
        cli::Message(QStringLiteral("Ошибка записи в стандартный вывод"));
        return cli::ExitFailed;
    }
    return status;
}
