// varnex-sim: a simulated analyzer on a pseudo-terminal or on a loopback TCP
// port, for trying the configurator without hardware. Prints the port name,
// serves until a signal.
#include "QtTranslation.h"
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

// Writes one line to stderr, so that stdout carries only the port name or the help text. It does
// not end the program: callers choose the exit code, and main also uses it as the analyzer's log
// sink while serving.
void fail(const QString &text)
{
    std::fprintf(stderr, "varnex-sim: %s\n", qPrintable(text));
}

// Parses a whole non-negative number not above `max`.
bool number(const QCommandLineParser &p, const QString &name, long max, long *out)
{
    bool ok = false;
    // toLong() clears ok for empty text, stray characters and values too large for a long, so v
    // counts only once ok has been tested. An option that was not given and has no default yields
    // empty text and is refused here.
    const long v = p.value(name).toLong(&ok);
    if (!ok || v < 0 || v > max) {
        // The user's text goes in last, so a "%1" typed in it is not taken for a placeholder by a
        // later arg().
        fail(QStringLiteral("--%1 ждёт целое число от 0 до %2, а не \"%3\"").arg(name).arg(max).arg(p.value(name)));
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
    // A milk model has one record ring to extend, a beverage model two.
    const std::vector<int> areas =
        milk ? std::vector<int>{kMilkLogAddress} : std::vector<int>{kUsrPadAddress, kPadAddress};
    // Taken once before the loop, so the image is not asked for again between the two appends of a
    // beverage model.
    const DeviceImage image = sim.image();
    for (const int address : areas) {
        const std::optional<RecordAreaHeader> h = ReadRecordHeader(image, address, fields);
        // An area is skipped, not treated as an error, when its header cannot be read, it has no
        // slots or its slot would run past the image; the other area still gets its record. The
        // slot count is tested before back() is used. A slot ending exactly at kImageSize is
        // accepted.
        if (!h || h->slotCount == 0 || h->slotSize == 0 || h->rowSlots.back() + h->slotSize > kImageSize)
            continue;
        // The last entry of rowSlots is taken as the newest record's place in the image.
        // QByteArray copies the bytes, so the edits below leave the image alone.
        QByteArray record(reinterpret_cast<const char *>(image.data()) + h->rowSlots.back(), h->slotSize);
        int offset = 0;
        // Adds up field widths until the first "W", leaving offset at its low byte: after fields
        // of 1 and 2 bytes it stops at 3. If no "W" is found, offset is the sum of all widths, and
        // when that leaves fewer than two bytes of the record the else branch below is taken.
        for (const char letter : h->letters) {
            // Both bytes of the word must lie inside the record, or the writes below would go past
            // its end.
            if (letter == 'W' && offset + 1 < record.size())
                break;
            offset += FieldWidth(fields, std::uint8_t(letter));
        }
        if (offset + 1 < record.size()) {
            // The word is stored low byte first. The casts to uint8_t keep a byte of 0x80 or more
            // from turning negative where char is signed. Bytes FF 00 read as 255 and are written
            // back as 00 01, that is 256; FF FF wraps to 00 00 through the masks.
            const int w = (std::uint8_t(record[offset]) | std::uint8_t(record[offset + 1]) << 8) + 1;
            record[offset] = char(w & 0xFF);
            record[offset + 1] = char((w >> 8) & 0xFF);
        } else {
            // slotSize was checked to be non-zero, so there is a first byte to change.
            record[0] = char(record[0] + 1);
        }
        sim.appendRecord(address, record);
    }
}

// An entry with a value name takes a value, one without is a flag asked for by isSet() alone. Only
// model and device have defaults, so the other values must be tested with isSet() before number()
// reads them. The names are repeated as plain strings in ReadFaults, SetUp and main, and a change
// here has to be made there too.
QList<QCommandLineOption> Options()
{
    return {
        {QStringLiteral("model"),
         QStringLiteral("Модель анализатора: milk (молочный) или beverage (напитки), по умолчанию milk."),
         QStringLiteral("milk|beverage"), QStringLiteral("milk")},
        {QStringLiteral("device"), QStringLiteral("Номер прибора, 0..65535 (по умолчанию 0)."), QStringLiteral("N"),
         QStringLiteral("0")},
        {QStringLiteral("version"), QStringLiteral("Код версии, 0..255 (по умолчанию 4 для milk, 64 для beverage)."),
         QStringLiteral("V")},
        {QStringLiteral("image"), QStringLiteral("Файл образа памяти (недостающие байты читаются как 0xFF)."),
         QStringLiteral("ФАЙЛ")},
        {QStringLiteral("silent"), QStringLiteral("Никогда не отвечать.")},
        {QStringLiteral("short-answer"), QStringLiteral("Отвечать на байт короче.")},
        {QStringLiteral("wrong-echo"), QStringLiteral("Искажать повторённые байты каждого ответа.")},
        {QStringLiteral("delay"), QStringLiteral("Отвечать с задержкой в МС миллисекунд."), QStringLiteral("МС")},
        {QStringLiteral("dribble"), QStringLiteral("Отправлять ответы по одному байту.")},
        {QStringLiteral("garbage"), QStringLiteral("N мусорных байтов перед каждым ответом."), QStringLiteral("N")},
        {QStringLiteral("silent-after"), QStringLiteral("Перестать отвечать после N обменов ячейками."),
         QStringLiteral("N")},
        {QStringLiteral("close-after"), QStringLiteral("Закрыть линию после N обменов ячейками."), QStringLiteral("N")},
        {QStringLiteral("paced"),
         QStringLiteral("Передавать и принимать каждый байт со скоростью линии 9600 бод 8O1.")},
        {QStringLiteral("noisy-marks"),
         QStringLiteral("Ставить 0xF0 в непрочитываемые старшие тетрады ответов ячеек.")},
        {QStringLiteral("at-cell"),
         QStringLiteral("Нарушить только ответ на обмен ячейкой K (с 0), как задают параметры ниже."),
         QStringLiteral("K")},
        {QStringLiteral("stray"), QStringLiteral("С --at-cell: N мусорных байтов перед этим ответом."),
         QStringLiteral("N")},
        {QStringLiteral("drop"), QStringLiteral("С --at-cell: потерять последний байт этого ответа.")},
        {QStringLiteral("late"), QStringLiteral("С --at-cell: этот ответ с задержкой в МС миллисекунд."),
         QStringLiteral("МС")},
        {QStringLiteral("parity"), QStringLiteral("С --at-cell: пометить его первый байт ошибкой чётности.")},
        {QStringLiteral("flip"), QStringLiteral("С --at-cell: изменить тетраду значения, не трогая метки.")},
        {QStringLiteral("lose-byte-at"),
         QStringLiteral("Потерять последний байт ответа на обмен ячейкой K (с 0), "
                        "независимо от --at-cell."),
         QStringLiteral("K")},
        {QStringLiteral("flip-nibble-once"),
         QStringLiteral("Первый ответ на чтение ячейки АДРЕС изменить в одной тетраде значения, "
                        "не трогая метки; следующие чтения верны."),
         QStringLiteral("АДРЕС")},
        {QStringLiteral("silent-command"),
         QStringLiteral("Не отвечать на запросы с этим кодом команды (например 13: чтение часов)."),
         QStringLiteral("КОД")},
        {QStringLiteral("tcp"),
         QStringLiteral("Работать по чистому TCP на 127.0.0.1:ПОРТ вместо псевдотерминала "
                        "(0: любой свободный порт)."),
         QStringLiteral("ПОРТ")},
        {QStringLiteral("rfc2217"),
         QStringLiteral("Работать по Telnet с параметром COM-PORT (RFC 2217) на 127.0.0.1:ПОРТ "
                        "(0: любой свободный порт)."),
         QStringLiteral("ПОРТ")},
        {QStringLiteral("no-modem-state"),
         QStringLiteral(
             "С --rfc2217: не присылать NOTIFY-MODEMSTATE при подключении (по умолчанию присылается, как у ser2net).")},
        {QStringLiteral("decline-binary"), QStringLiteral("С --rfc2217: отказывать в режиме BINARY в обе стороны.")},
        {QStringLiteral("nul-after-cr"),
         QStringLiteral("С --rfc2217: ставить NUL после каждого CR в отправляемых данных, даже в режиме BINARY.")},
        {QStringLiteral("decline-com-port"),
         QStringLiteral("С --rfc2217: отказывать в опции COM-PORT, как обычный Telnet-сервер.")},
        {QStringLiteral("line-error"),
         QStringLiteral(
             "С --at-cell и --rfc2217: сообщить об ошибке чётности (NOTIFY-LINESTATE) после первого байта этого ответа.")},
        {QStringLiteral("add-record-every"),
         QStringLiteral("Добавлять измерение в каждую область записей каждые МС миллисекунд "
                        "(кольцо движется)."),
         QStringLiteral("МС")},
    };
}

// The fault options: flags, and numbers with their upper bounds.
bool ReadFaults(const QCommandLineParser &p, SimFaults *faults)
{
    // Pairs each option name with the SimFaults member it sets, so a new flag needs a row here and
    // an entry in Options().
    const struct {
        const char *name;
        bool SimFaults::*field;
    } flags[] = {
        {"silent", &SimFaults::silent},        {"short-answer", &SimFaults::shortAnswer},
        {"wrong-echo", &SimFaults::wrongEcho}, {"dribble", &SimFaults::dribble},
        {"paced", &SimFaults::paced},          {"noisy-marks", &SimFaults::noisyMarks},
        {"drop", &SimFaults::dropAtCell},      {"parity", &SimFaults::parityAtCell},
        {"flip", &SimFaults::flipAtCell},      {"line-error", &SimFaults::lineErrorAtCell},
    };
    // Flags that are absent are written as false, whatever the member held before.
    for (const auto &f : flags)
        faults->*f.field = p.isSet(QLatin1String(f.name));

    // Every bound in the table below fits an int, so the cast at the end of the loop loses
    // nothing: 1 << 30 is 1073741824, under the limit of 2147483647. kMaxMs is one hour.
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
        {"lose-byte-at", kMaxCount, &SimFaults::lostByteAtCell},
        {"flip-nibble-once", kImageSize - 1, &SimFaults::flipOnceAtAddress},
        {"silent-command", 255, &SimFaults::silentCommand},
    };
    for (const auto &n : numbers) {
        const QString name = QLatin1String(n.name);
        long v = 0;
        // An option not given keeps the value SimFaults starts with. Zero cannot stand for "not
        // given", since cells and addresses count from 0.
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
        fail(QStringLiteral("--model ждёт milk или beverage, а не \"%1\"").arg(modelName));
        return false;
    }
    long device = 0, version = 0;
    if (!number(p, QStringLiteral("device"), 65535, &device))
        return false;
    // The faults are read before the analyzer is made, so a bad fault option leaves *sim empty.
    SimFaults faults;
    if (!ReadFaults(p, &faults))
        return false;
    *sim = std::make_unique<SimAnalyzer>(*model);
    // Without the option the analyzer keeps the version it was constructed with, which depends on
    // the model.
    if (p.isSet(QStringLiteral("version"))) {
        if (!number(p, QStringLiteral("version"), 255, &version))
            return false;
        (*sim)->setVersion(std::uint8_t(version));
    }
    (*sim)->setDeviceNumber(std::uint16_t(device));
    // With an image file this function writes no number bytes, so memory keeps those of the file
    // even if --device differs. Without one the number is split in two: 258 becomes low byte 2 and
    // high byte 1.
    if (p.isSet(QStringLiteral("image"))) {
        const QString file = p.value(QStringLiteral("image"));
        if (!(*sim)->loadImageFile(file)) {
            fail(QStringLiteral("не удаётся прочитать файл образа \"%1\"").arg(file));
            return false;
        }
    } else {
        // The analyzer keeps its own number in memory.
        (*sim)->setByte(kDeviceNumberLow, std::uint8_t(device & 0xFF));
        (*sim)->setByte(kDeviceNumberHigh, std::uint8_t(device >> 8));
    }
    (*sim)->setFaults(faults);
    SimTelnetBehaviour telnet;
    // The option switches the notice off, hence the negation; the other three switch their
    // behaviour on.
    telnet.modemStateAtConnect = !p.isSet(QStringLiteral("no-modem-state"));
    telnet.declineBinary = p.isSet(QStringLiteral("decline-binary"));
    telnet.nulAfterCr = p.isSet(QStringLiteral("nul-after-cr"));
    telnet.declineComPort = p.isSet(QStringLiteral("decline-com-port"));
    (*sim)->setTelnetBehaviour(telnet);
    return true;
}

} // namespace

// Returns 0 after the help text or a signal, 1 when the port cannot be opened and 2 for a bad
// command line. All options are checked before the analyzer starts.
int main(int argc, char **argv)
{
    // Signals are taken by sigwait() below; block them before any thread starts.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // New threads inherit this mask. A thread started earlier would still have the signals
    // unblocked, and one delivered to it would end the process before the orderly stop at the end.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnex-sim"));
    // The parser's own messages and help headings in Russian.
    LoadQtTranslation();

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Имитатор анализатора на псевдотерминале, а с --tcp или --rfc2217 на локальном\n"
                       "TCP-порту. Печатает путь порта или URL первой строкой и работает до SIGINT\n"
                       "или SIGTERM."));
    p.addHelpOption();
    p.addOptions(Options());

    // parse() only reports, while process() would print the error and exit by itself; this way the
    // message gets the program's prefix and the exit code is 2.
    if (!p.parse(QCoreApplication::arguments())) {
        fail(p.errorText());
        return 2;
    }
    // Answered before SetUp() checks any value, so "--model x --help" still prints the help.
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(p.helpText()), stdout);
        return 0;
    }
    // A bare word, such as "milk" without --model, would otherwise be ignored without notice.
    if (!p.positionalArguments().isEmpty()) {
        fail(QStringLiteral("лишний аргумент \"%1\"").arg(p.positionalArguments().first()));
        return 2;
    }
    std::unique_ptr<SimAnalyzer> sim;
    if (!SetUp(p, &sim))
        return 2;
    long addEvery = 0;
    if (p.isSet(QStringLiteral("add-record-every"))) {
        if (!number(p, QStringLiteral("add-record-every"), 3600 * 1000, &addEvery))
            return 2;
        // Zero is kept to mean that no measurements are added, and as an interval it would make
        // the thread below run without pause.
        if (addEvery == 0) {
            fail(QStringLiteral("--add-record-every ждёт не меньше 1 мс"));
            return 2;
        }
    }

    const bool tcp = p.isSet(QStringLiteral("tcp"));
    const bool rfc2217 = p.isSet(QStringLiteral("rfc2217"));
    if (tcp && rfc2217) {
        fail(QStringLiteral("--tcp и --rfc2217 исключают друг друга"));
        return 2;
    }
    long port = 0;
    if ((tcp || rfc2217) && !number(p, QLatin1String(tcp ? "tcp" : "rfc2217"), 65535, &port))
        return 2;
    // Line settings a client asks for and the line cannot take are worth seeing.
    sim->setLogSink([](const QString &note) { fail(note); });

    QString error;
    // With neither network option the analyzer runs on a pseudo-terminal. The port was limited to
    // 65535, so it fits quint16.
    const bool started =
        tcp || rfc2217 ? sim->startNetwork(tcp ? SimTransport::RawTcp : SimTransport::Rfc2217, quint16(port), &error)
                       : sim->start(&error);
    if (!started) {
        fail(error);
        return 1;
    }
    // Printed after the start, because with port 0 the number is not known earlier. Output to a
    // pipe is buffered in full, so without the flush a script waiting for this line would not get
    // it while the simulator runs.
    std::printf("%s\n", qPrintable(sim->portName()));
    std::fflush(stdout);

    // The thread uses these three by reference, so it has to be joined before they go out of
    // scope.
    std::mutex stopMx;
    std::condition_variable stopCv;
    bool stopping = false;
    std::thread measurements;
    if (addEvery > 0)
        measurements = std::thread([&] {
            std::unique_lock<std::mutex> lock(stopMx);
            // wait_for() returns the predicate's value: false when the interval has passed, which
            // adds a measurement, and true once stopping is set, which ends the loop. A spurious
            // wake-up adds nothing. The first measurement comes after one full interval.
            while (!stopCv.wait_for(lock, std::chrono::milliseconds(addEvery), [&] { return stopping; }))
                addMeasurement(*sim, sim->model());
        });

    int sig = 0;
    // The main thread sleeps here until one of the three blocked signals arrives; it does not run
    // the Qt event loop.
    sigwait(&sigs, &sig);
    if (measurements.joinable()) {
        {
            // Setting the flag under the mutex keeps the thread from testing it and then missing
            // the notification. The inner block frees the mutex before join(), since the thread
            // needs it to leave its wait.
            std::lock_guard<std::mutex> lock(stopMx);
            stopping = true;
        }
        stopCv.notify_one();
        measurements.join();
    }
    // Comes after the join, so no measurement is being added while the analyzer stops.
    sim->stop();
    return 0;
}
