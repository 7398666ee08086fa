// varnex-sim: a simulated analyzer on a pseudo-terminal or on a loopback TCP
// port, for trying the configurator without hardware. Prints the port name,
// serves until a signal.
#include "RecordArea.h"
#include "SimAnalyzer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

void fail(const QString &text)
{
    std::fprintf(stderr, "varnex-sim: %s\n", qPrintable(text));
}

// Parses a whole non-negative number not above `max`.
bool number(const QCommandLineParser &p, const QString &name, long max, long *out)
{
    bool ok = false;
    const long v = p.value(name).toLong(&ok);
    if (!ok || v < 0 || v > max) {
        fail(QStringLiteral("--%1 wants a whole number from 0 to %2, not \"%3\"")
                 .arg(name).arg(max).arg(p.value(name)));
        return false;
    }
    *out = v;
    return true;
}

// A new measurement in every record area of the model: the newest record
// again with its first "W" field (the output signal or a counter) one higher,
// or its first byte when it has none, so that it differs from every record
// the ring holds.
void addMeasurement(SimAnalyzer &sim, Model model)
{
    const bool milk = model == Model::Milk;
    const FieldTable &fields = milk ? MilkLogFields() : BeverageFields();
    const std::vector<int> areas = milk ? std::vector<int>{kMilkLogAddress}
                                        : std::vector<int>{kUsrPadAddress, kPadAddress};
    const DeviceImage image = sim.image();
    for (const int address : areas) {
        const std::optional<RecordAreaHeader> h = ReadRecordHeader(image, address, fields);
        if (!h || h->slotCount == 0 || h->slotSize == 0 || h->rowSlots.back() + h->slotSize > kImageSize)
            continue;
        QByteArray record(reinterpret_cast<const char *>(image.data()) + h->rowSlots.back(), h->slotSize);
        int offset = 0;
        for (const char letter : h->letters) {
            if (letter == 'W' && offset + 1 < record.size())
                break;
            offset += FieldWidth(fields, std::uint8_t(letter));
        }
        if (offset + 1 < record.size()) {
            const int w = (std::uint8_t(record[offset]) | std::uint8_t(record[offset + 1]) << 8) + 1;
            record[offset] = char(w & 0xFF);
            record[offset + 1] = char((w >> 8) & 0xFF);
        } else {
            record[0] = char(record[0] + 1);
        }
        sim.appendRecord(address, record);
    }
}

QList<QCommandLineOption> Options()
{
    return {
        {QStringLiteral("model"), QStringLiteral("Analyzer model: milk or beverage (default milk)."),
         QStringLiteral("milk|beverage"), QStringLiteral("milk")},
        {QStringLiteral("device"), QStringLiteral("Device number, 0..65535 (default 0)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("version"),
         QStringLiteral("Version code, 0..255 (default 4 for milk, 64 for beverage)."),
         QStringLiteral("V")},
        {QStringLiteral("image"), QStringLiteral("Memory image file (missing bytes read 0xFF)."),
         QStringLiteral("FILE")},
        {QStringLiteral("silent"), QStringLiteral("Never answer.")},
        {QStringLiteral("short-answer"), QStringLiteral("Send every answer one byte short.")},
        {QStringLiteral("wrong-echo"), QStringLiteral("Alter the echoed bytes of every answer.")},
        {QStringLiteral("delay"), QStringLiteral("Send every answer MS milliseconds late."),
         QStringLiteral("MS")},
        {QStringLiteral("dribble"), QStringLiteral("Send answers one byte at a time.")},
        {QStringLiteral("garbage"), QStringLiteral("Send N junk bytes before every answer."),
         QStringLiteral("N")},
        {QStringLiteral("silent-after"),
         QStringLiteral("Stop answering after N cell exchanges."), QStringLiteral("N")},
        {QStringLiteral("close-after"),
         QStringLiteral("Close the line after N cell exchanges."), QStringLiteral("N")},
        {QStringLiteral("paced"), QStringLiteral("Send and take every byte at 9600 baud 8O1 speed.")},
        {QStringLiteral("noisy-marks"), QStringLiteral("Send 0xF0 in the unread high nibbles of cell answers.")},
        {QStringLiteral("at-cell"),
         QStringLiteral("Disturb only the answer to cell exchange K (from 0) as the options below say."),
         QStringLiteral("K")},
        {QStringLiteral("stray"), QStringLiteral("With --at-cell: N junk bytes before that answer."),
         QStringLiteral("N")},
        {QStringLiteral("drop"), QStringLiteral("With --at-cell: lose that answer's last byte.")},
        {QStringLiteral("late"), QStringLiteral("With --at-cell: send that answer MS milliseconds late."),
         QStringLiteral("MS")},
        {QStringLiteral("parity"), QStringLiteral("With --at-cell: mark its first byte as a parity error.")},
        {QStringLiteral("flip"), QStringLiteral("With --at-cell: change a value nibble, marks intact.")},
        {QStringLiteral("tcp"),
         QStringLiteral("Serve raw TCP on 127.0.0.1:PORT instead of a pseudo-terminal (0: any free port)."),
         QStringLiteral("PORT")},
        {QStringLiteral("rfc2217"),
         QStringLiteral("Serve Telnet with the COM-PORT option (RFC 2217) on 127.0.0.1:PORT (0: any free port)."),
         QStringLiteral("PORT")},
        {QStringLiteral("no-modem-state"),
         QStringLiteral("С --rfc2217: не присылать NOTIFY-MODEMSTATE при подключении (по умолчанию присылается, как у ser2net).")},
        {QStringLiteral("decline-binary"), QStringLiteral("С --rfc2217: отказывать в режиме BINARY в обе стороны.")},
        {QStringLiteral("nul-after-cr"),
         QStringLiteral("С --rfc2217: ставить NUL после каждого CR в отправляемых данных, даже в режиме BINARY.")},
        {QStringLiteral("decline-com-port"),
         QStringLiteral("С --rfc2217: отказывать в опции COM-PORT, как обычный Telnet-сервер.")},
        {QStringLiteral("line-error"),
         QStringLiteral("С --at-cell и --rfc2217: сообщить об ошибке чётности (NOTIFY-LINESTATE) после первого байта этого ответа.")},
        {QStringLiteral("add-record-every"),
         QStringLiteral("Add a measurement to every record area each MS milliseconds (the ring moves on)."),
         QStringLiteral("MS")},
    };
}

// The fault options: flags, and numbers with their upper bounds.
bool ReadFaults(const QCommandLineParser &p, SimFaults *faults)
{
    const struct {
        const char *name;
        bool SimFaults::*field;
    } flags[] = {
        {"silent", &SimFaults::silent},         {"short-answer", &SimFaults::shortAnswer},
        {"wrong-echo", &SimFaults::wrongEcho},  {"dribble", &SimFaults::dribble},
        {"paced", &SimFaults::paced},           {"noisy-marks", &SimFaults::noisyMarks},
        {"drop", &SimFaults::dropAtCell},       {"parity", &SimFaults::parityAtCell},
        {"flip", &SimFaults::flipAtCell},       {"line-error", &SimFaults::lineErrorAtCell},
    };
    for (const auto &f : flags)
        faults->*f.field = p.isSet(QLatin1String(f.name));

    constexpr long kMaxCount = 1L << 30;
    constexpr long kMaxMs = 3600 * 1000;
    constexpr long kMaxJunk = 4096;
    const struct {
        const char *name;
        long max;
        int SimFaults::*field;
    } numbers[] = {
        {"delay", kMaxMs, &SimFaults::delayMs},
        {"garbage", kMaxJunk, &SimFaults::garbageBefore},
        {"silent-after", kMaxCount, &SimFaults::silentAfterCells},
        {"at-cell", kMaxCount, &SimFaults::atCell},
        {"stray", kMaxJunk, &SimFaults::strayAtCell},
        {"late", kMaxMs, &SimFaults::lateAtCellMs},
        {"close-after", kMaxCount, &SimFaults::closeAfterCells},
    };
    for (const auto &n : numbers) {
        const QString name = QLatin1String(n.name);
        long v = 0;
        if (!p.isSet(name))
            continue;
        if (!number(p, name, n.max, &v))
            return false;
        faults->*n.field = int(v);
    }
    return true;
}

// Model, version, device number and memory; false after a message.
bool SetUp(const QCommandLineParser &p, std::unique_ptr<SimAnalyzer> *sim)
{
    const QString modelName = p.value(QStringLiteral("model"));
    const std::optional<Model> model = ModelFromName(modelName);
    if (!model) {
        fail(QStringLiteral("--model wants milk or beverage, not \"%1\"").arg(modelName));
        return false;
    }
    long device = 0, version = 0;
    if (!number(p, QStringLiteral("device"), 65535, &device))
        return false;
    SimFaults faults;
    if (!ReadFaults(p, &faults))
        return false;
    *sim = std::make_unique<SimAnalyzer>(*model);
    if (p.isSet(QStringLiteral("version"))) {
        if (!number(p, QStringLiteral("version"), 255, &version))
            return false;
        (*sim)->setVersion(std::uint8_t(version));
    }
    (*sim)->setDeviceNumber(std::uint16_t(device));
    if (p.isSet(QStringLiteral("image"))) {
        const QString file = p.value(QStringLiteral("image"));
        if (!(*sim)->loadImageFile(file)) {
            fail(QStringLiteral("cannot read the image file \"%1\"").arg(file));
            return false;
        }
    } else {
        // The analyzer keeps its own number in memory.
        (*sim)->setByte(kDeviceNumberLow, std::uint8_t(device & 0xFF));
        (*sim)->setByte(kDeviceNumberHigh, std::uint8_t(device >> 8));
    }
    (*sim)->setFaults(faults);
    SimTelnetBehaviour telnet;
    telnet.modemStateAtConnect = !p.isSet(QStringLiteral("no-modem-state"));
    telnet.declineBinary = p.isSet(QStringLiteral("decline-binary"));
    telnet.nulAfterCr = p.isSet(QStringLiteral("nul-after-cr"));
    telnet.declineComPort = p.isSet(QStringLiteral("decline-com-port"));
    (*sim)->setTelnetBehaviour(telnet);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Signals are taken by sigwait() below; block them before any thread starts.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnex-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated analyzer on a pseudo-terminal, or with --tcp or --rfc2217 on a loopback\n"
        "TCP port. Prints the port path or URL on the first line, then serves until SIGINT\n"
        "or SIGTERM."));
    p.addHelpOption();
    p.addOptions(Options());

    if (!p.parse(QCoreApplication::arguments())) {
        fail(p.errorText());
        return 2;
    }
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    if (!p.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument \"%1\"").arg(p.positionalArguments().first()));
        return 2;
    }
    std::unique_ptr<SimAnalyzer> sim;
    if (!SetUp(p, &sim))
        return 2;
    long addEvery = 0;
    if (p.isSet(QStringLiteral("add-record-every"))) {
        if (!number(p, QStringLiteral("add-record-every"), 3600 * 1000, &addEvery))
            return 2;
        if (addEvery == 0) {
            fail(QStringLiteral("--add-record-every wants at least 1 ms"));
            return 2;
        }
    }

    const bool tcp = p.isSet(QStringLiteral("tcp"));
    const bool rfc2217 = p.isSet(QStringLiteral("rfc2217"));
    if (tcp && rfc2217) {
        fail(QStringLiteral("--tcp and --rfc2217 exclude each other"));
        return 2;
    }
    long port = 0;
    if ((tcp || rfc2217) && !number(p, QLatin1String(tcp ? "tcp" : "rfc2217"), 65535, &port))
        return 2;
    // Line settings a client asks for and the line cannot take are worth seeing.
    sim->setLogSink([](const QString &note) { fail(note); });

    QString error;
    const bool started = tcp || rfc2217
        ? sim->startNetwork(tcp ? SimTransport::RawTcp : SimTransport::Rfc2217, quint16(port), &error)
        : sim->start(&error);
    if (!started) {
        fail(error);
        return 1;
    }
    std::printf("%s\n", qPrintable(sim->portName()));
    std::fflush(stdout);

    std::mutex stopMx;
    std::condition_variable stopCv;
    bool stopping = false;
    std::thread measurements;
    if (addEvery > 0)
        measurements = std::thread([&] {
            std::unique_lock<std::mutex> lock(stopMx);
            while (!stopCv.wait_for(lock, std::chrono::milliseconds(addEvery), [&] { return stopping; }))
                addMeasurement(*sim, sim->model());
        });

    int sig = 0;
    sigwait(&sigs, &sig);
    if (measurements.joinable()) {
        {
            std::lock_guard<std::mutex> lock(stopMx);
            stopping = true;
        }
        stopCv.notify_one();
        measurements.join();
    }
    sim->stop();
    return 0;
}
