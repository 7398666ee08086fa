/*
 * Gives the commands their contact with the outside: messages, results, target options and the
 * session with an analyzer. TakeTarget() turns parsed options into a DeviceTarget,
 * DeviceSession::Open() applies it to the link, and reads and writes then move bytes through the
 * link's image. A transfer runs asynchronously under a local event loop, so that callers see a
 * plain blocking call. Messages and the output-failed flag are kept for the whole run, and the
 * interrupt signal is checked both by the session and by OutputStream.
 */
#include "CliDevice.h"

#include "FileIO.h"
#include "LineTrace.h"
#include "Messages.h"
#include "SimAnalyzer.h"
#include "TermSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <algorithm>

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

void writeErr(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A one-line bar on standard error, only when that is a terminal, drawn
// from the link's progress.
class ProgressBar {
public:
    ProgressBar() : m_enabled(::isatty(STDERR_FILENO) == 1) { Draw(); }
    void Show(const TransferProgress &progress)
    {
        m_progress = progress;
        Draw();
    }
    // Ends the line so that messages start on a fresh one.
    void Finish()
    {
        if (m_enabled)
            writeErr("\n");
    }

private:
    // The cap at 100 keeps the count of dots from going negative, and a total of 0 draws an empty
    // bar. With 150 of 600 done, percent is 25 and 10 of the 40 places are filled. The percent is
    // padded to three places, so each line is equally long and the carriage return lets it cover
    // the one before fully.
    void Draw()
    {
        if (!m_enabled)
            return;
        const int percent = m_progress.total > 0 ? std::min(100, m_progress.done * 100 / m_progress.total) : 0;
        const int width = 40;
        const int filled = percent * width / 100;
        QByteArray line = "\r[";
        line += QByteArray(filled, '#');
        line += QByteArray(width - filled, '.');
        line += "] ";
        line += QByteArray::number(percent).rightJustified(3, ' ');
        line += '%';
        writeErr(line);
    }

    bool m_enabled;
    TransferProgress m_progress;
};

} // namespace

namespace {
QStringList g_messages;
}

QStringList Messages()
{
    return g_messages;
}

void Message(const QString &text)
{
    g_messages << text;
    writeErr(QStringLiteral("varnex: %1\n").arg(text).toUtf8());
}

namespace {
// Once set it stays set: Print() and PrintJson() drop the result of WriteOut(), and their failure
// can still be found through OutputFailed().
bool g_outputFailed = false;
}

bool WriteOut(const QByteArray &bytes)
{
    // fwrite() may only fill the buffer, so the flush belongs to the test: a full disk can show up
    // there first.
    const bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
                    && std::fflush(stdout) == 0;
    if (!ok)
        g_outputFailed = true;
    return ok;
}

bool OutputFailed()
{
    return g_outputFailed;
}

void Print(const QString &text)
{
    WriteOut(text.toUtf8());
}

QCommandLineOption JsonOption()
{
    return {QStringLiteral("json"), QStringLiteral("Вывод - один объект JSON (ключи по-английски, время ISO 8601 UTC;\n"
                                                   "описание ключей в man varnex).")};
}

void PrintJson(const QJsonObject &object)
{
    WriteOut(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QJsonValue JsonTime(const QDateTime &time)
{
    if (!time.isValid())
        return QJsonValue::Null;
    // The conversion makes the text end in Z: 12:00 local time at UTC+3 comes out as 09:00:00Z.
    return time.toUTC().toString(Qt::ISODate);
}

// Accepts plain decimal or 0x hex, with blanks around it allowed: "31" and "0x1F" both give 31,
// and "010" is 10 because the base is given explicitly. A sign, inner blanks, a bare "0x" or a
// number too big for long gives nothing. No result is negative, so callers need only an upper
// limit.
std::optional<long> ParseNumber(const QString &text)
{
    const QString t = text.trimmed();
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? t.mid(2) : t;
    // Digits only: toLong() would also take a sign or blanks.
    const bool plain = std::all_of(digits.begin(), digits.end(), [hex](QChar c) {
        return c.isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(c));
    });
    bool ok = false;
    const long value = plain && !digits.isEmpty() ? digits.toLong(&ok, hex ? 16 : 10) : 0;
    if (!ok)
        return std::nullopt;
    return value;
}

void AddTargetOptions(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("port"),
                 QStringLiteral("Последовательный порт прибора, или прибор за сервером\n"
                                "последовательных портов: socket://УЗЕЛ:ПОРТ (TCP как есть),\n"
                                "rfc2217://УЗЕЛ:ПОРТ (Telnet, RFC 2217)."),
                 QStringLiteral("PORT")});
    p.addOption({QStringLiteral("demo"), QStringLiteral("Встроенный демонстрационный прибор вместо порта."),
                 QStringLiteral("milk|beverage")});
    p.addOption({QStringLiteral("device"),
                 QStringLiteral("Номер прибора, 0..65535, десятичный или 0x... (по умолчанию 0)."), QStringLiteral("N"),
                 QStringLiteral("0")});
    // No default value here, unlike --device: TakeTarget() must be able to tell an absent option
    // from a given one.
    p.addOption({QStringLiteral("read-allowance"),
                 QStringLiteral("Добавка к ожиданию ответа, мс (0..%1) для медленных сетей;\n"
                                "иначе из %2, по умолчанию 0.")
                     .arg(TComPort::kMaxReadAllowanceMs)
                     .arg(QString::fromLatin1(kReadAllowanceVariable)),
                 QStringLiteral("MS")});
    p.addOption({QStringLiteral("trace"),
                 QStringLiteral("Дописывать в FILE каждый запрос и ответ линии (время UTC, направление,\n"
                                "байты hex) - для сообщения об ошибке; формат в man varnex."),
                 QStringLiteral("FILE")});
}

// Returns the problem as text, or an empty string when the target is complete. On a problem the
// target may be partly filled and must not be used.
QString TakeTarget(const QCommandLineParser &p, DeviceTarget *target)
{
    const bool port = p.isSet(QStringLiteral("port"));
    const bool demo = p.isSet(QStringLiteral("demo"));
    // Equal flags mean both options or neither, so one test refuses both cases.
    if (port == demo)
        return QStringLiteral("нужен ровно один из --port и --demo");
    if (port) {
        target->port = p.value(QStringLiteral("port"));
        if (target->port.isEmpty())
            return QStringLiteral("--port ждёт имя порта");
    } else {
        const QString name = p.value(QStringLiteral("demo"));
        target->demo = ModelFromName(name);
        if (!target->demo)
            return QStringLiteral("--demo ждёт milk или beverage, а не \"%1\"").arg(name);
    }
    const QString device = p.value(QStringLiteral("device"));
    const std::optional<long> number = ParseNumber(device);
    // ParseNumber() gives no negatives, so this test makes the cast below exact: 65535 (or 0xFFFF)
    // passes, 65536 does not.
    if (!number || *number > 65535)
        return QStringLiteral("--device ждёт целое число от 0 до 65535, а не \"%1\"").arg(device);
    target->device = std::uint16_t(*number);

    const QString name = QStringLiteral("read-allowance");
    QString problem;
    const std::optional<int> ms =
        ReadAllowanceSetting(p.isSet(name) ? std::optional<QString>(p.value(name)) : std::nullopt, &problem);
    target->readAllowanceMs = ms.value_or(0);
    if (problem.isEmpty() && p.isSet(QStringLiteral("trace"))) {
        target->trace = p.value(QStringLiteral("trace"));
        if (target->trace.isEmpty())
            problem = QStringLiteral("--trace ждёт имя файла");
    }
    return problem;
}

void InstallInterruptHandler()
{
    // A second Ctrl-C ends the program at once, should the stop hang.
    TermSignals::Install(TermSignals::SecondEnds);
}

bool Interrupted()
{
    return TermSignals::Received();
}

bool Output(const QString &file, const QByteArray &bytes)
{
    // The bytes are complete already, so standard output needs no spool file here. A failure on
    // this path sets the flag in WriteOut() without a message.
    if (file == QLatin1String("-"))
        return WriteOut(bytes);
    OutputStream out;
    return out.Open(file) && out.Write(bytes) && out.Finish();
}

OutputStream::OutputStream() = default;

OutputStream::~OutputStream() = default;

bool OutputStream::Open(const QString &file)
{
    m_file = file;
    m_saver.reset();
    m_spool.reset();
    m_standard = file == QLatin1String("-");
    // Commands without the line (records, archive export) catch the signal
    // here, so that a FIFO's wait for a reader ends as the others do.
    InstallInterruptHandler();
    // Standard output is first collected in a temporary file, so nothing appears there before
    // Finish(): an export that fails or is interrupted while it is being built leaves no partial
    // result.
    if (m_standard) {
        m_spool = std::make_unique<QTemporaryFile>();
        if (m_spool->open())
            return true;
        Message(QStringLiteral("%1: %2").arg(Messages::ErrWriteFile, m_spool->errorString()));
        m_spool.reset();
        return false;
    }
    m_saver = std::make_unique<FileSaver>();
    // Failed() always returns false, so `|| Failed()` adds the message and the cleanup without
    // changing the result.
    return m_saver->Open(file) || Failed();
}

bool OutputStream::Write(const QByteArray &bytes)
{
    // Both are null before Open() and after a failure. Further calls then return false quietly, so
    // the failure is told once.
    if (!m_saver && !m_spool)
        return false;
    if (Interrupted())
        return Failed();
    if (m_spool) {
        if (m_spool->write(bytes) == bytes.size())
            return true;
        Message(QStringLiteral("%1: %2").arg(Messages::ErrWriteFile, m_spool->errorString()));
        m_spool.reset();
        return false;
    }
    return m_saver->Write(bytes) || Failed();
}

bool OutputStream::Finish()
{
    if (!m_saver && !m_spool)
        return false;
    if (Interrupted())
        return Failed();
    if (m_spool) {
        // Taken over by a local, so the stream is closed on each way out and the temporary file
        // goes with it.
        const std::unique_ptr<QTemporaryFile> spool = std::move(m_spool);
        if (!spool->flush() || !spool->seek(0)) {
            Message(QStringLiteral("%1: %2").arg(Messages::ErrWriteFile, spool->errorString()));
            return false;
        }
        // In pieces again: memory stays that of one.
        while (!spool->atEnd()) {
            const QByteArray piece = spool->read(1 << 20);
            // Nothing read before the end is an error; without this test the loop might not end.
            if (piece.isEmpty()) {
                Message(QStringLiteral("%1: %2").arg(Messages::ErrWriteFile, spool->errorString()));
                return false;
            }
            if (!WriteOut(piece))
                return false;
        }
        return true;
    }
    const bool committed = m_saver->Commit();
    m_saver.reset();
    return committed || Failed();
}

bool OutputStream::Failed()
{
    m_saver.reset();
    m_spool.reset();
    // A stop signal ends an output that waits (a FIFO without a reader).
    if (Interrupted())
        Message(Messages::ErrNotDone + QStringLiteral(" (прервано)"));
    else
        Message(QStringLiteral("%1: %2").arg(Messages::ErrWriteFile, m_file));
    return false;
}

DeviceSession::DeviceSession()
{
    InstallInterruptHandler();
    // The byte of a signal during a transfer stops it after the cell in progress.
    m_interruptNotifier = TermSignals::Notify(&m_link, [this] { m_link.StopTransfer(); });
    m_link.OnErrorOpenPort = [this](QObject *) {
        Message(QStringLiteral("%1 %2").arg(Messages::ErrOpenPort, m_link.Port));
        const QString problem = m_link.OpenProblem();
        if (!problem.isEmpty())
            Message(problem);
    };
    m_link.OnNoAnswerDevice = [](QObject *) { Message(Messages::ErrNoAnswer); };
}

DeviceSession::~DeviceSession()
{
    m_link.OnProgressReadWrite = nullptr;
    m_link.OnCompleteReadWrite = nullptr;
    delete m_interruptNotifier;
    // A late answer to a timed-out exchange must not reach the next program
    // (or the next run of this one) that opens the port at once.
    if (!m_link.Port.isEmpty())
        TComPort::WaitOutGuard(m_link.Port);
}

bool DeviceSession::Open(const DeviceTarget &target)
{
    // A trace that cannot be written is refused before the line is touched.
    if (!target.trace.isEmpty()) {
        QStringList run = QCoreApplication::arguments();
        if (!run.isEmpty())
            run.first() = QStringLiteral("varnex");
        QString why;
        if (!LineTrace::Start(target.trace, run.join(QLatin1Char(' ')), &why)) {
            Message(QStringLiteral("%1: %2 (%3)").arg(Messages::ErrWriteFile, target.trace, why));
            return false;
        }
    }
    m_link.DeviceNumber = target.device;
    m_link.ReadAllowanceMs = target.readAllowanceMs;
    if (!target.demo) {
        m_link.Port = target.port;
        QString busy;
        // The lock is taken before the first exchange, and a port in use ends the command with the
        // text that Take() put in `busy`.
        if (!m_lock.Take(m_link.Port, &busy)) {
            Message(busy);
            return false;
        }
        return true;
    }
    // The demo analyzer answers to whatever device number was asked for.
    m_demo = std::make_unique<SimAnalyzer>(*target.demo);
    m_demo->setDeviceNumber(target.device);
    QString error;
    if (!m_demo->start(&error)) {
        Message(QStringLiteral("Демонстрационный прибор не запущен: %1").arg(error));
        return false;
    }
    m_link.Port = m_demo->portName();
    return true;
}

// 0 means failure. If the link fired an event for this exchange, a handler set in the constructor
// has already printed why; a message is added here only for an answer that was not accepted.
std::uint8_t DeviceSession::ReadVersion()
{
    const std::uint8_t code = m_link.ReadVersion();
    if (code == 0 && !EventFired(m_link.LastExchange()))
        Message(QStringLiteral("Ответ прибора на запрос версии не принят"));
    return code;
}

double DeviceSession::ReadClock()
{
    const double value = m_link.ReadDeviceClock();
    if (value <= 0 && !EventFired(m_link.LastExchange()))
        Message(QStringLiteral("Ответ прибора на чтение часов не принят"));
    // Values of 0 and below all become 0, so callers have a single sign of failure.
    return value > 0 ? value : 0;
}

bool DeviceSession::SetClock()
{
    const bool ok = m_link.SetDeviceClock();
    if (!ok && !EventFired(m_link.LastExchange()))
        Message(QStringLiteral("Ответ прибора на установку часов не принят"));
    return ok;
}

bool DeviceSession::Read(int first, int last)
{
    return Transfer(first, last, true);
}

bool DeviceSession::Write(int first, int last)
{
    return Transfer(first, last, false);
}

// Turns the link's asynchronous transfer into a blocking call: start it, run a local event loop
// until the completion callback quits it, then judge the result. Bytes go into or come from the
// link's image. Both ends of first..last are included and must fit 16 bits.
bool DeviceSession::Transfer(int first, int last, bool read)
{
    const QString &notDone = Messages::ErrNotDone;
    // A signal that came before the transfer has nothing to stop, so it is caught here.
    if (Interrupted()) {
        Message(notDone);
        return false;
    }
    // These defaults make a transfer that never started count as failed.
    bool completed = false;
    bool failed = true;
    QEventLoop loop;
    ProgressBar bar;
    // Both callbacks refer to locals of this function, which is why they are cleared below before
    // it returns.
    m_link.OnProgressReadWrite = [this, &bar](QObject *) { bar.Show(m_link.Progress()); };
    m_link.OnCompleteReadWrite = [&](QObject *, bool error) {
        failed = error;
        completed = true;
        loop.quit();
    };
    const QVector<std::uint16_t> words = {std::uint16_t(first), std::uint16_t(last)};
    if (read)
        m_link.ReadBlocks(words);
    else
        m_link.WriteBlocks(words);
    // Completion is queued to this thread, so it cannot have come yet unless
    // nothing started at all.
    if (!completed && m_link.Busy())
        loop.exec();
    m_link.OnProgressReadWrite = nullptr;
    m_link.OnCompleteReadWrite = nullptr;
    // The bar's line must end first, or the message would be printed on the same line.
    bar.Finish();
    if (!completed || failed) {
        Message(Interrupted() ? notDone + QStringLiteral(" (прервано)") : notDone);
        const QString partial = completed ? PartialWriteText(m_link.LastTransfer()) : QString();
        if (!partial.isEmpty())
            Message(partial);
        return false;
    }
    return true;
}

} // namespace cli
