/*
 * Imitates an analyzer at the far end of a line, which is either a pseudo-terminal or a loopback
 * TCP connection, raw or with Telnet line control. One serving thread polls the line, collects
 * bytes in a buffer, cuts complete requests out of it, works out the answer against the memory
 * image and the running clock, spoils it as the configured faults ask, and sends it with the
 * wanted timing. The public methods run on other threads and share image, clock, faults, counters
 * and callbacks with that thread under one mutex. Descriptors and receive buffers are touched from
 * outside only while no thread runs, so starting joins an old thread first and stopping joins
 * before it closes anything.
 */
#include "SimAnalyzer.h"

#include "ImageParts.h"
#include "Protocol.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One byte of 8O1 takes 11 bit times at 9600 baud.
constexpr microseconds kByteTime(11'000'000 / 9600);
// Dribbled answers stay well inside the client's 200 ms read time-out.
constexpr milliseconds kDribbleGap(20);
// Divided by the answer's length in send(): a 20-byte clock answer gets 7.5 ms gaps, while a
// 2-byte cell answer would get 75 ms and is capped at kDribbleGap.
constexpr milliseconds kDribbleSpread(150);
// A partial request that waits this long is junk: the client has given up on it.
constexpr milliseconds kStaleRequest(500);
// The upper nibble is 3, so the byte cannot pass for a marked nibble (0x8n) or a head byte (0x9n,
// 0xAn).
constexpr std::uint8_t kGarbageByte = 0x3F;

// The upper nibble of a head byte tells its place and the lower one carries four bits of the
// device number.
bool isHeadFirst(std::uint8_t b)
{
    return (b & 0xF0) == 0x90;
}
bool isHeadRest(std::uint8_t b)
{
    return (b & 0xF0) == 0xA0;
}
bool isNibble(std::uint8_t b)
{
    return (b & 0xF0) == 0x80;
}

// Full request length for a command, 0 for a command the analyzer does not know.
int requestLength(std::uint8_t command)
{
    // Four head bytes, the command byte, then the payload: 11 = 4 + 1 + four address nibbles + two
    // value nibbles, 9 is the same without a value, 13 = 4 + 1 + eight clock bytes.
    switch (command) {
    case 1:
    case 2:
        return 11;
    case 8:
    case 13:
        return 5;
    case 10:
    case 11:
        return 9;
    case 12:
        return 13;
    default:
        return 0;
    }
}

// Number of the request bytes (after the head) that carry a marked nibble.
int nibbleCount(std::uint8_t command)
{
    // Command 12 falls under 0 although it has a payload: its clock bytes are plain BCD, so their
    // upper nibbles carry digits and cannot be checked as marks.
    switch (command) {
    case 1:
    case 2:
        return 6;
    case 10:
    case 11:
        return 4;
    default:
        return 0;
    }
}

// Clears *ok on a bad digit but does not set it, so one flag can collect the result of several
// calls; the caller starts it as true. The number is returned even then: 0x1A gives 20.
int fromBcd(std::uint8_t b, bool *ok)
{
    if ((b >> 4) > 9 || (b & 0x0F) > 9)
        *ok = false;
    return (b >> 4) * 10 + (b & 0x0F);
}

// Keeps the last two decimal digits: 59 becomes 0x59, 123 becomes 0x23.
std::uint8_t toBcd(int v)
{
    return std::uint8_t(((v / 10) % 10) << 4 | (v % 10));
}

} // namespace

// State shared by the public methods and the serving thread. The order of the fields follows who
// may touch them, so a new field belongs in the group whose rule it can keep.
struct SimAnalyzer::Impl {
    Model model;

    // Everything below up to the line state is guarded by mx.
    mutable std::mutex mx;
    // The whole address space in one array: the low bank first, the high bank from kLowBankSize
    // on.
    DeviceImage mem{};
    // Compared with the number in a request's head. It is held apart from mem, so setting one
    // leaves the other as it was.
    std::uint16_t device = 0;
    std::uint8_t version = 4;
    SimFaults faults;
    int faultCells = 0;       // cell exchanges since the faults were set
    bool flippedOnce = false; // flipOnceAtAddress has been served
    qint64 clockOffsetMs = 0; // running clock minus the system clock
    // The eight payload bytes as received, kept even when they do not form a valid time.
    QByteArray lastSetClock;
    // Counts answered cell requests until clearLog(); faultCells counts the same events but
    // restarts with setFaults().
    int cells = 0;
    // Image addresses of reads and writes in the order served, with high-bank addresses already
    // shifted by kLowBankSize.
    QVector<int> addressLog;
    QString portName;
    quint16 tcpPort = 0;
    int accepted = 0;
    // Copy of the Telnet side's state for other threads, since telnet itself belongs to the
    // serving thread.
    SimLineRequest lineRequest;
    // Copied into telnet when a client connects, so a change does not reach a connection already
    // open.
    SimTelnetBehaviour telnetBehaviour;
    // Both callbacks run on the serving thread, without mx held.
    std::function<void(const QString &)> logSink;
    std::function<void()> cellListener;
    bool hangUpAsked = false; // hangUp() waits until the serving thread has done it
    std::condition_variable hungUp;

    // Line state: touched by start()/stop() only while no thread runs, else
    // by the serving thread alone.
    SimTransport transport = SimTransport::Pty;
    // -1 stands for "not open" in all four descriptors.
    int master = -1;
    int slave = -1;
    int listener = -1;
    int conn = -1;
    // Slave ends of lines that went away, held open so that their names are
    // not handed to another pseudo-terminal while a client may still try
    // them: a reopened name must fail, not reach another test's analyzer.
    std::vector<int> heldNames;
    SimTelnet telnet;
    std::thread thread;
    // Tested by every loop of the serving thread that can wait, which keeps stop() short.
    std::atomic<bool> stopRequested{false};
    // Set before the thread starts and cleared as its last act under mx; running() reads it
    // without the lock.
    std::atomic<bool> serving{false};

    // Serving-thread state.
    std::vector<std::uint8_t> rx;
    // Arrival time of the byte at the same index in rx. The two must grow and shrink together.
    std::vector<Clock::time_point> rxTime;
    // When the last request would have finished arriving on a real line; paced answers start no
    // earlier.
    Clock::time_point receiveLineFree{};

    // The byte seam: the pseudo-terminal's master end or the connection.
    int lineFd() const { return transport == SimTransport::Pty ? master : conn; }
    // A network service stays open between clients because its listener does; a pseudo-terminal
    // service ends with its master.
    bool serviceOpen() const { return transport == SimTransport::Pty ? master >= 0 : listener >= 0; }
    void accept();
    void receive(const char *bytes, int n);
    bool writeRaw(const char *data, int len);

    void serve();
    void parse();
    void handle(const std::uint8_t *req, int len, Clock::time_point arrived);
    // The answers to each command, built under mx; false: no answer.
    void answerSetClock(const std::uint8_t *req);
    void answerReadClock(QByteArray &answer) const;
    // False for an address outside the bank. `hitCell` tells whether the one-cell faults apply to
    // this exchange.
    bool answerCell(const std::uint8_t *req, std::uint8_t cmd, const SimFaults &f, QByteArray &answer, bool &hitCell);
    // A wrong echo, a short answer and the one-cell faults.
    static void disturb(QByteArray &answer, std::uint8_t cmd, const SimFaults &f, bool hitCell, bool lineMarks);
    // `notice`: Telnet bytes to go out right after the answer's first byte.
    void send(QByteArray answer, const SimFaults &f, Clock::time_point earliest, const QByteArray &notice = {});
    bool waitUntil(Clock::time_point t);
    bool writeAll(const char *data, int len);
    void closeLine();
    void closeAll();
    // Reads clockOffsetMs, so the caller must hold mx.
    QDateTime runningClock() const { return QDateTime::currentDateTime().addMSecs(clockOffsetMs); }
};

SimAnalyzer::SimAnalyzer(Model model) : d(std::make_unique<Impl>())
{
    // The version answer is taken from the field set here, not from the image.
    d->model = model;
    d->mem = defaultImage(model);
    d->version = model == Model::Milk ? 4 : 64;
}

SimAnalyzer::~SimAnalyzer()
{
    // The thread has to end before its descriptors go. stop() also puts the last slave end on the
    // held list, so the list is closed after it.
    stop();
    for (int fd : d->heldNames)
        ::close(fd);
}

SimAnalyzer::Model SimAnalyzer::model() const
{
    return d->model;
}

bool SimAnalyzer::start(QString *error)
{
    // A call while serving changes nothing and counts as success, whatever transport is in use.
    if (running())
        return true;
    // Assigning to a std::thread that is still joinable would terminate the program.
    stop(); // joins a thread that ended by closing the line

    // The message is built before the descriptors are closed, as close() may overwrite errno. Both
    // go back to -1 so that a later stop() does not close the same numbers again.
    auto fail = [&](const QString &what) {
        const QString msg = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(errno)));
        if (d->slave >= 0)
            ::close(d->slave);
        if (d->master >= 0)
            ::close(d->master);
        d->slave = d->master = -1;
        if (error)
            *error = msg;
        return false;
    };

    // O_NOCTTY keeps the pseudo-terminal from becoming the program's controlling terminal.
    d->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (d->master < 0)
        return fail(QStringLiteral("cannot open a pseudo-terminal"));
    // The slave end cannot be opened until the master has been unlocked.
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0)
        return fail(QStringLiteral("cannot unlock the pseudo-terminal"));
    // The _r form fills our own buffer, so analyzers started on different threads do not share a
    // static one.
    char name[128];
    if (ptsname_r(d->master, name, sizeof name) != 0)
        return fail(QStringLiteral("cannot name the pseudo-terminal"));

    termios tio{};
    if (tcgetattr(d->master, &tio) != 0)
        return fail(QStringLiteral("cannot read the line settings"));
    // Without raw mode the line discipline would echo, translate control bytes and hold input back
    // until a line end.
    cfmakeraw(&tio);
    // The speed does not slow a pseudo-terminal down; real line timing comes from kByteTime in
    // send().
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // No parity here: a pseudo-terminal drops PARENB, and glibc would then
    // report the whole call as failed.
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(d->master, TCSANOW, &tio) != 0)
        return fail(QStringLiteral("cannot set the line settings"));

    // Holding the slave open keeps the master free of hang-ups between
    // client sessions.
    d->slave = ::open(name, O_RDWR | O_NOCTTY);
    if (d->slave < 0)
        return fail(QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(name)));
    // With a full buffer write() now returns EAGAIN, which lets writeRaw() watch for stopping and
    // for its time limit.
    fcntl(d->master, F_SETFL, fcntl(d->master, F_GETFL) | O_NONBLOCK);

    {
        std::lock_guard<std::mutex> lock(d->mx);
        d->portName = QString::fromLocal8Bit(name);
        d->tcpPort = 0;
    }
    // No thread runs at this point, so the line and serving state can be set without mx.
    d->transport = SimTransport::Pty;
    d->rx.clear();
    d->rxTime.clear();
    d->receiveLineFree = Clock::time_point{};
    // Both flags must be set before the thread exists: stop() left stopRequested true, which would
    // end serve() at once, and running() has to be true as soon as start() returns.
    d->stopRequested = false;
    d->serving = true;
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

bool SimAnalyzer::startNetwork(SimTransport transport, quint16 port, QString *error)
{
    if (transport == SimTransport::Pty)
        return start(error);
    if (running())
        return true;
    // Joins a finished thread and closes what it left, as in start().
    stop();

    // Takes the text of errno before close() can change it, and leaves no stale listener number
    // behind.
    auto fail = [&](const QString &what) {
        const QString msg = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(errno)));
        if (d->listener >= 0)
            ::close(d->listener);
        d->listener = -1;
        if (error)
            *error = msg;
        return false;
    };
    const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
    // Non-blocking, since a client may vanish between poll() and accept4(), which would otherwise
    // wait for the next one.
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (d->listener < 0)
        return fail(QStringLiteral("cannot open a socket"));
    // Lets the same port be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(d->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Loopback only: the simulator is never reachable from the network.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(d->listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail(QStringLiteral("cannot listen on %1").arg(where));
    // One client is served at a time; the backlog holds others that connect meanwhile.
    if (::listen(d->listener, 8) != 0)
        return fail(QStringLiteral("cannot listen on %1").arg(where));
    // With port 0 the system picks a free port, and this is how its number becomes known.
    socklen_t len = sizeof addr;
    if (::getsockname(d->listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return fail(QStringLiteral("cannot name the listening socket"));
    const quint16 bound = ntohs(addr.sin_port);

    {
        std::lock_guard<std::mutex> lock(d->mx);
        d->tcpPort = bound;
        d->portName = QStringLiteral("%1://127.0.0.1:%2")
                          .arg(transport == SimTransport::RawTcp ? QStringLiteral("socket") : QStringLiteral("rfc2217"))
                          .arg(bound);
        // The count covers one run of the service, so connections() starts from 0 after each
        // successful start here.
        d->accepted = 0;
        d->lineRequest = SimLineRequest();
    }
    d->transport = transport;
    d->rx.clear();
    d->rxTime.clear();
    d->receiveLineFree = Clock::time_point{};
    // Same order as in start(): both flags before the thread.
    d->stopRequested = false;
    d->serving = true;
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

void SimAnalyzer::stop()
{
    // Ask, join, then close: closing first could pull a descriptor from under a poll() or read().
    // Repeated calls do no harm, as each step checks for something to do. The log sink and the
    // cell listener must not call this, because they run on the thread being joined.
    d->stopRequested = true;
    if (d->thread.joinable())
        d->thread.join();
    d->closeAll();
}

bool SimAnalyzer::running() const
{
    // Also turns false when a closeAfterCells fault ends a pseudo-terminal service; the finished
    // thread then waits for the next stop() or start() to join it.
    return d->serving;
}

QString SimAnalyzer::portName() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->portName;
}

SimTransport SimAnalyzer::transport() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->transport;
}

quint16 SimAnalyzer::tcpPort() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    // 0 while the service is a pseudo-terminal.
    return d->tcpPort;
}

int SimAnalyzer::connections() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->accepted;
}

void SimAnalyzer::hangUp()
{
    // The connection is closed by the serving thread, not here, as that thread may be using it.
    // Waiting releases mx so that it can get there, and ends at once if nothing is serving. On a
    // pseudo-terminal the request is acknowledged and the line stays up. A callback must not call
    // this: it would wait for its own thread.
    std::unique_lock<std::mutex> lock(d->mx);
    d->hangUpAsked = true;
    d->hungUp.wait(lock, [this] { return !d->hangUpAsked || !d->serving; });
}

SimAnalyzer::SimLineRequest SimAnalyzer::lineRequest() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->lineRequest;
}

void SimAnalyzer::setLogSink(std::function<void(const QString &)> sink)
{
    // The serving thread calls a copy it took under mx, so the old sink may still be running when
    // this returns.
    std::lock_guard<std::mutex> lock(d->mx);
    d->logSink = std::move(sink);
}

void SimAnalyzer::setTelnetBehaviour(const SimTelnetBehaviour &behaviour)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->telnetBehaviour = behaviour;
}

SimTelnetBehaviour SimAnalyzer::telnetBehaviour() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->telnetBehaviour;
}

void SimAnalyzer::setCellListener(std::function<void()> listener)
{
    // As with the log sink, a call of the old listener may still be under way on return.
    std::lock_guard<std::mutex> lock(d->mx);
    d->cellListener = std::move(listener);
}

void SimAnalyzer::setDeviceNumber(std::uint16_t device)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->device = device;
}

std::uint16_t SimAnalyzer::deviceNumber() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->device;
}

void SimAnalyzer::setVersion(std::uint8_t version)
{
    std::lock_guard<std::mutex> lock(d->mx);
    d->version = version;
}

std::uint8_t SimAnalyzer::version() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->version;
}

void SimAnalyzer::setFaults(const SimFaults &faults)
{
    // Cell numbers in the faults count from this call, and a one-time flip becomes due again.
    std::lock_guard<std::mutex> lock(d->mx);
    d->faults = faults;
    d->faultCells = 0;
    d->flippedOnce = false;
}

SimFaults SimAnalyzer::faults() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->faults;
}

DeviceImage SimAnalyzer::image() const
{
    // The copy is made under mx, so it cannot catch a cell write or an appended record half done.
    std::lock_guard<std::mutex> lock(d->mx);
    return d->mem;
}

void SimAnalyzer::setImage(const DeviceImage &image)
{
    // Device number, version and clock are separate fields and stay as they are.
    std::lock_guard<std::mutex> lock(d->mx);
    d->mem = image;
}

std::uint8_t SimAnalyzer::byte(int address) const
{
    // Outside the image a read gives the value of erased memory instead of failing.
    if (address < 0 || address >= kImageSize)
        return 0xFF;
    std::lock_guard<std::mutex> lock(d->mx);
    return d->mem[address];
}

void SimAnalyzer::setByte(int address, std::uint8_t value)
{
    if (address < 0 || address >= kImageSize)
        return;
    std::lock_guard<std::mutex> lock(d->mx);
    d->mem[address] = value;
}

bool SimAnalyzer::appendRecord(int address, const QByteArray &record)
{
    std::lock_guard<std::mutex> lock(d->mx);
    if (address < 0 || address >= kImageSize)
        return false;
    // An area is n, n letters, the slot count, the newest slot's index, then the slots. An n of 0
    // or 255 means there is no area here, as in zeroed or erased memory.
    const int n = d->mem[address];
    if (n == 0 || n == 255 || address + n + 2 >= kImageSize)
        return false;
    const int count = d->mem[address + n + 1];
    if (count == 0)
        return false;
    const int newest = d->mem[address + n + 2];
    // The slots form a ring: with 16 slots, newest 6 is followed by 7, and newest 15 by 0, where
    // the oldest record is overwritten.
    const int slot = newest + 1 >= count ? 0 : newest + 1;
    // The record's own size is the step between slots and is not checked against the letters, so
    // the caller must pass a full slot. For the milk log (10 letters, 32 bytes) slot 7 starts at
    // address + 13 + 224.
    const int first = address + n + 3 + slot * int(record.size());
    if (first + int(record.size()) > kImageSize)
        return false;
    // Record and index change under one lock, so no cell exchange can fall between them.
    std::copy(record.begin(), record.end(), d->mem.begin() + first);
    d->mem[address + n + 2] = std::uint8_t(slot);
    return true;
}

bool SimAnalyzer::loadImageFile(const QString &fileName)
{
    // An unreadable file leaves the current image in place.
    const std::optional<DeviceImage> img = LoadImageFile(fileName);
    if (!img)
        return false;
    setImage(*img);
    return true;
}

QDateTime SimAnalyzer::clock() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->runningClock();
}

void SimAnalyzer::setClock(const QDateTime &dt)
{
    std::lock_guard<std::mutex> lock(d->mx);
    // Storing the difference instead of the time keeps the clock running: one hour ahead is stored
    // as 3600000.
    d->clockOffsetMs = QDateTime::currentDateTime().msecsTo(dt);
}

QByteArray SimAnalyzer::lastSetClockBytes() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->lastSetClock;
}

int SimAnalyzer::cellExchanges() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->cells;
}

QVector<int> SimAnalyzer::cellAddressLog() const
{
    std::lock_guard<std::mutex> lock(d->mx);
    return d->addressLog;
}

void SimAnalyzer::clearLog()
{
    // faultCells is left alone, so clearing the log does not move the point at which a fault
    // strikes.
    std::lock_guard<std::mutex> lock(d->mx);
    d->cells = 0;
    d->addressLog.clear();
}

// ---------------------------------------------------------------- serving

void SimAnalyzer::Impl::serve()
{
    char buf[512];
    // Each round does a pending hang-up, waits up to 20 ms for a client or for bytes, then parses.
    // The short waits bound how long stop() and hangUp() take on an idle line.
    while (!stopRequested && serviceOpen()) {
        {
            std::lock_guard<std::mutex> lock(mx);
            if (hangUpAsked) {
                if (transport != SimTransport::Pty)
                    closeLine();
                hangUpAsked = false;
                hungUp.notify_all();
            }
        }
        // The service is open here, so a negative descriptor means a network service without a
        // client.
        const int fd = lineFd();
        if (fd < 0) {
            // Waiting connections queue up in the listener until this one is served.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                accept();
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 20);
        if (r > 0) {
            // If poll() reports something other than these events, read() is skipped and errno
            // would be left over from an earlier call. EBADF makes that case count as a lost
            // connection below.
            errno = EBADF;
            const ssize_t n = (p.revents & (POLLIN | POLLHUP | POLLERR)) ? ::read(fd, buf, sizeof buf) : -1;
            if (n > 0) {
                receive(buf, int(n));
            } else if (transport != SimTransport::Pty) {
                // 0 bytes is the client's orderly close; EAGAIN and EINTR mean there is nothing to
                // read yet.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closeLine(); // the client went away
                    continue;
                }
            } else {
                // Cannot normally happen while our own slave end is open.
                std::this_thread::sleep_for(milliseconds(5));
            }
        }
        // Runs after a time-out too; a request that is still incomplete simply stays in the
        // buffer.
        parse();
        // Measured from the newest byte, so a slowly typed request survives as long as its bytes
        // are no more than 500 ms apart.
        if (!rx.empty() && Clock::now() - rxTime.back() > kStaleRequest) {
            rx.clear();
            rxTime.clear();
        }
    }
    {
        // Changed under mx so that hangUp() cannot test the old value and then miss the wake-up.
        std::lock_guard<std::mutex> lock(mx);
        serving = false;
    }
    hungUp.notify_all();
}

void SimAnalyzer::Impl::accept()
{
    // An accepted socket does not inherit the listener's flags on Linux, so they are given again.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // Paced and dribbled answers go out a byte at a time, as on the line.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn = fd;
    // Bytes of an earlier client must not become the start of this one's first request.
    rx.clear();
    rxTime.clear();
    {
        std::lock_guard<std::mutex> lock(mx);
        // Every connection negotiates from scratch, with the behaviour set at this moment.
        telnet = SimTelnet(telnetBehaviour);
        ++accepted;
        lineRequest = SimLineRequest();
    }
    // The greeting is Telnet control data, so it goes through writeRaw(); writeAll() would escape
    // it as line bytes.
    if (transport == SimTransport::Rfc2217) {
        const QByteArray greeting = telnet.greeting();
        if (!greeting.isEmpty())
            writeRaw(greeting.constData(), int(greeting.size()));
    }
}

void SimAnalyzer::Impl::receive(const char *bytes, int n)
{
    // All bytes of one read share this arrival time.
    const auto now = Clock::now();
    if (transport != SimTransport::Rfc2217) {
        rx.insert(rx.end(), bytes, bytes + n);
        rxTime.insert(rxTime.end(), size_t(n), now);
        return;
    }
    // Splits the input into line bytes and Telnet control data, which may come mixed in one read.
    const SimTelnet::Input in = telnet.receive(bytes, n);
    if (!in.reply.isEmpty())
        writeRaw(in.reply.constData(), int(in.reply.size()));
    // A purge drops what was buffered before; the line bytes of this same read are added after it
    // and stay.
    if (in.purge) {
        rx.clear();
        rxTime.clear();
    }
    rx.insert(rx.end(), in.data.begin(), in.data.end());
    rxTime.insert(rxTime.end(), size_t(in.data.size()), now);
    const QStringList notes = telnet.takeLog();
    std::function<void(const QString &)> sink;
    {
        std::lock_guard<std::mutex> lock(mx);
        lineRequest = telnet.request();
        sink = logSink;
    }
    // Called without mx, which is not recursive, so the sink may use the locking getters.
    if (sink) {
        for (const QString &note : notes)
            sink(note);
    }
}

void SimAnalyzer::Impl::parse()
{
    // The candidate request starts at the front of rx. Junk is dropped one byte at a time, so a
    // real head inside it is still found: 3F 90 A0 A0 A0 08 loses the 3F and leaves a complete
    // 5-byte request.
    size_t i = 0;
    auto dropTo = [&](size_t k) {
        rx.erase(rx.begin(), rx.begin() + std::ptrdiff_t(k));
        rxTime.erase(rxTime.begin(), rxTime.begin() + std::ptrdiff_t(k));
        i = 0;
    };
    // Handling a request may close the line, so both conditions are tested again before the next
    // one.
    while (i < rx.size() && lineFd() >= 0 && !stopRequested) {
        // A request begins 0x9n 0xAn 0xAn 0xAn; anything else is junk.
        if (!isHeadFirst(rx[i])) {
            dropTo(i + 1);
            continue;
        }
        bool bad = false;
        // Only bytes already here are checked, so a wrong one is noticed without waiting for the
        // full length.
        for (size_t k = 1; k < 4 && i + k < rx.size(); ++k)
            bad = bad || !isHeadRest(rx[i + k]);
        if (!bad && i + 4 < rx.size()) {
            const std::uint8_t cmd = rx[i + 4];
            const int len = requestLength(cmd);
            if (len == 0) {
                bad = true;
            } else {
                const int nib = nibbleCount(cmd);
                for (int k = 0; k < nib && i + 5 + size_t(k) < rx.size(); ++k)
                    bad = bad || !isNibble(rx[i + 5 + size_t(k)]);
                if (!bad && i + size_t(len) <= rx.size()) {
                    // Copied out because dropTo() erases the bytes and a closing fault clears the
                    // whole buffer during handle().
                    std::vector<std::uint8_t> req(rx.begin() + std::ptrdiff_t(i), rx.begin() + std::ptrdiff_t(i) + len);
                    // The first byte's time, from which handle() reckons how long the request held
                    // the line.
                    const auto arrived = rxTime[i];
                    dropTo(i + size_t(len));
                    handle(req.data(), len, arrived);
                    continue;
                }
            }
        }
        if (bad) {
            dropTo(i + 1);
            continue;
        }
        break; // incomplete: wait for more bytes
    }
}

void SimAnalyzer::Impl::handle(const std::uint8_t *req, int len, Clock::time_point arrived)
{
    // The number comes lowest nibble first: 94 A3 A2 A1 is device 0x1234.
    const std::uint16_t dev =
        std::uint16_t((req[0] & 0x0F) | (req[1] & 0x0F) << 4 | (req[2] & 0x0F) << 8 | (req[3] & 0x0F) << 12);
    const std::uint8_t cmd = req[4];
    QByteArray answer;
    // A local copy: the answer is disturbed and sent without mx, while setFaults() may be called.
    SimFaults f;
    bool hitCell = false;
    std::function<void()> counted;
    {
        std::lock_guard<std::mutex> lock(mx);
        // A request for another number gets silence, not an error answer.
        if (dev != device)
            return;
        f = faults;
        // The request occupied the line for its own length from its first
        // byte; unpaced requests do not queue up on the line.
        const auto lineStart = f.paced ? std::max(arrived, receiveLineFree) : arrived;
        // A 9-byte request takes 9 × 1145 µs, about 10.3 ms. It is counted even if a fault below
        // suppresses the answer.
        receiveLineFree = lineStart + kByteTime * len;
        if (f.silent)
            return;
        // With 3, three cells are answered and then every command meets silence; a negative value
        // turns the fault off.
        if (f.silentAfterCells >= 0 && faultCells >= f.silentAfterCells)
            return;
        if (f.silentCommand == cmd)
            return;
        if (f.closeAfterCells >= 0 && faultCells >= f.closeAfterCells) {
            // Ends a pseudo-terminal service altogether, while a network service goes on to accept
            // the next client.
            closeLine();
            return;
        }
        // The head goes back unchanged in the version and clock answers; cell answers carry no
        // head.
        const QByteArray echo(reinterpret_cast<const char *>(req), 4);
        switch (cmd) {
        case wire::CmdVersion:
            answer.append(char(version));
            answer.append(echo);
            break;
        case wire::CmdSetClock:
            answerSetClock(req);
            answer = echo;
            break;
        case wire::CmdReadClock:
            answerReadClock(answer);
            answer.append(echo);
            break;
        case wire::CmdWriteCellLow:
        case wire::CmdWriteCellHigh:
        case wire::CmdReadCellLow:
        case wire::CmdReadCellHigh:
            if (!answerCell(req, cmd, f, answer, hitCell))
                return;
            // Copied under mx, called after it is released.
            counted = cellListener;
            break;
        default:
            return;
        }
    }
    // Runs before the answer leaves, so it can act at an exact point of a transfer. Faults it sets
    // count from the next request, as this one uses its copy.
    if (counted)
        counted();
    disturb(answer, cmd, f, hitCell, transport == SimTransport::Pty);
    QByteArray notice;
    if (hitCell) {
        // Changes the local copy, so the delay applies to this one answer; the longer of the two
        // delays wins.
        f.delayMs = std::max(f.delayMs, f.lateAtCellMs);
        if (f.lineErrorAtCell && transport == SimTransport::Rfc2217)
            notice = telnet.lineStateNotice(SimTelnet::LineParityError);
    }
    send(answer, f, f.paced ? receiveLineFree : Clock::now(), notice);
}

void SimAnalyzer::Impl::answerSetClock(const std::uint8_t *req)
{
    lastSetClock = QByteArray(reinterpret_cast<const char *>(req + 5), 8);
    bool ok = true;
    // Order on the wire: seconds, minutes, hours, day, month, a byte not used here, then the year
    // within 2000–2099; the eighth byte is not read either. 00 30 14 09 05 xx 15 xx is 9 May 2015,
    // 14:30:00.
    const int sec = fromBcd(req[5], &ok), min = fromBcd(req[6], &ok), hour = fromBcd(req[7], &ok),
              day = fromBcd(req[8], &ok), month = fromBcd(req[9], &ok), year = 2000 + fromBcd(req[11], &ok);
    const QDate date(year, month, day);
    const QTime time(hour, min, sec);
    // An impossible clock is confirmed but not taken, as the analyzer's RTC would.
    if (ok && date.isValid() && time.isValid())
        clockOffsetMs = QDateTime::currentDateTime().msecsTo(QDateTime(date, time));
}

void SimAnalyzer::Impl::answerReadClock(QByteArray &answer) const
{
    // Read once, so date and time cannot come from different sides of midnight.
    const QDateTime now = runningClock();
    const QDate date = now.date();
    const QTime time = now.time();
    // Qt numbers Monday 1 to Sunday 7; the formula turns this into Sunday 1, Monday 2, up to
    // Saturday 7.
    const std::uint8_t b[8] = {toBcd(time.second()),      toBcd(time.minute()),
                               toBcd(time.hour()),        toBcd(date.day()),
                               toBcd(date.month()),       std::uint8_t(date.dayOfWeek() % 7 + 1),
                               toBcd(date.year() - 2000), 0};
    // Each BCD byte goes out as two marked nibbles, the lower one first: 0x59 becomes 0x89 0x85,
    // sixteen bytes in all.
    for (std::uint8_t v : b) {
        answer.append(char(0x80 | (v & 0x0F)));
        answer.append(char(0x80 | (v >> 4)));
    }
}

bool SimAnalyzer::Impl::answerCell(const std::uint8_t *req, std::uint8_t cmd, const SimFaults &f, QByteArray &answer,
                                   bool &hitCell)
{
    // Four nibbles, lowest first, counted from the start of the command's own bank: 81 82 80 80 is
    // 0x0021.
    const int bankAddress = (req[5] & 0x0F) | (req[6] & 0x0F) << 4 | (req[7] & 0x0F) << 8 | (req[8] & 0x0F) << 12;
    const bool low = cmd == wire::CmdWriteCellLow || cmd == wire::CmdReadCellLow;
    // Addresses past a bank's end get no answer, so a client's bank
    // error cannot pass as a plausible value.
    if (low ? bankAddress >= kLowBankSize : bankAddress >= kImageSize - kLowBankSize)
        return false;
    const int address = low ? bankAddress : bankAddress + kLowBankSize;
    if (cmd == wire::CmdWriteCellLow || cmd == wire::CmdWriteCellHigh) {
        // Stored before any fault touches the answer, so a write whose confirmation is spoiled or
        // lost has still taken place.
        mem[address] = std::uint8_t((req[9] & 0x0F) | (req[10] & 0x0F) << 4);
        answer.append(char(req[9]));
        answer.append(char(req[10]));
    } else {
        // Noisy marks change the upper nibble alone; the value bits stay right.
        const char marks = char(f.noisyMarks ? 0xF0 : 0x80);
        // A value no framing rule can tell from a right one.
        const bool flip = f.flipOnceAtAddress == address && !flippedOnce;
        // Spends the flip for good: the next read of this address gives the true value, and mem
        // was not changed.
        flippedOnce = flippedOnce || flip;
        answer.append(char(marks | ((mem[address] & 0x0F) ^ (flip ? 0x01 : 0x00))));
        answer.append(char(marks | (mem[address] >> 4)));
    }
    // Compared before the counter moves on, so cell 0 is the first exchange after setFaults().
    hitCell = f.atCell == faultCells;
    if (f.lostByteAtCell == faultCells)
        answer.chop(1);
    // Reached only for valid addresses; refused ones are neither counted nor logged.
    ++cells;
    ++faultCells;
    addressLog.append(address);
    return true;
}

void SimAnalyzer::Impl::disturb(QByteArray &answer, std::uint8_t cmd, const SimFaults &f, bool hitCell, bool lineMarks)
{
    // Done before bytes are cut off or put in front, because the indices count from the answer's
    // first byte: 1 skips the version, 16 skips the clock's nibbles. A write confirmation loses
    // its 0x8 marks instead.
    if (f.wrongEcho) {
        switch (cmd) {
        case wire::CmdVersion:
            answer[1] = char(answer[1] ^ 0x01);
            break;
        case wire::CmdSetClock:
            answer[0] = char(answer[0] ^ 0x01);
            break;
        case wire::CmdReadClock:
            answer[16] = char(answer[16] ^ 0x01);
            break;
        case wire::CmdWriteCellLow:
        case wire::CmdWriteCellHigh:
            answer[0] = char(answer[0] & 0x0F);
            answer[1] = char(answer[1] & 0x0F);
            break;
        default:
            break; // a read-cell answer echoes nothing
        }
    }
    if (f.shortAnswer)
        answer.chop(1);
    if (hitCell) {
        // Must come before the two prepends below, or the flip would hit a mark or a stray byte
        // instead of the value.
        if (f.flipAtCell)
            answer[0] = char(answer[0] ^ 0x01);
        // FF 00 before a byte is how a terminal with PARMRK set reports a parity error. The length
        // is passed because the second byte is a zero.
        if (f.parityAtCell && lineMarks)
            answer.prepend("\xFF\x00", 2);
        if (f.dropAtCell)
            answer.chop(1);
        if (f.strayAtCell > 0)
            answer.prepend(QByteArray(f.strayAtCell, char(kGarbageByte)));
    }
}

void SimAnalyzer::Impl::send(QByteArray answer, const SimFaults &f, Clock::time_point earliest,
                             const QByteArray &notice)
{
    // Goes before every answer while set, unlike strayAtCell, which strikes once.
    if (f.garbageBefore > 0)
        answer.prepend(QByteArray(f.garbageBefore, char(kGarbageByte)));
    // Several cuts can use up a 2-byte cell answer entirely.
    if (answer.isEmpty())
        return;
    // Answer bytes [from, from + n), the notice after the first one.
    auto out = [&](int from, int n) {
        // The notice is ready-made Telnet data and bypasses the escaping. Only the call that
        // starts at byte 0 sends it, so it goes out once even when bytes leave singly.
        if (from == 0 && !notice.isEmpty()) {
            if (!writeAll(answer.constData(), 1) || !writeRaw(notice.constData(), int(notice.size())))
                return false;
            ++from;
            --n;
        }
        return n <= 0 || writeAll(answer.constData() + from, n);
    };
    if (!f.paced && !f.dribble && f.delayMs <= 0) {
        out(0, int(answer.size()));
        return;
    }
    // The delay counts from the end of the request on the line, or from now if that has passed.
    auto t = std::max(earliest, Clock::now()) + milliseconds(std::max(0, f.delayMs));
    microseconds gap(0);
    if (f.dribble)
        gap = std::min<microseconds>(kDribbleGap, kDribbleSpread / answer.size());
    // A paced line cannot be faster than one byte time per byte, so dribbling can only widen the
    // gap.
    if (f.paced)
        gap = std::max(gap, kByteTime);
    if (!f.paced && !f.dribble) {
        if (waitUntil(t))
            out(0, int(answer.size()));
        return;
    }
    // Paced: each byte is written when its last bit would have left the wire.
    const auto first = f.paced ? t + gap : t;
    // Each due time is reckoned from the first one, so oversleeping on one byte does not add up
    // over the answer.
    for (int i = 0; i < answer.size(); ++i) {
        if (!waitUntil(first + gap * i) || !out(i, 1))
            return;
    }
}

// Sleeps in short steps so that stop() stays prompt; false when stopping.
bool SimAnalyzer::Impl::waitUntil(Clock::time_point t)
{
    while (!stopRequested) {
        const auto now = Clock::now();
        if (now >= t)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(t - now, milliseconds(10)));
    }
    return false;
}

// Line bytes out, through Telnet's escaping where it is spoken.
bool SimAnalyzer::Impl::writeAll(const char *data, int len)
{
    // A line byte of 0xFF, such as nibble F with noisy marks, would read as a Telnet command if
    // sent bare.
    if (transport != SimTransport::Rfc2217)
        return writeRaw(data, len);
    const QByteArray encoded = telnet.encode(data, len);
    return writeRaw(encoded.constData(), int(encoded.size()));
}

// Gives up after a second without progress: a client that writes requests
// but never reads its answers must not stall the analyzer.
bool SimAnalyzer::Impl::writeRaw(const char *data, int len)
{
    auto giveUp = Clock::now() + std::chrono::seconds(1);
    // The time limit is renewed after each successful write, so a slow but steady reader is not
    // cut off.
    while (len > 0 && lineFd() >= 0 && !stopRequested && Clock::now() < giveUp) {
        const int fd = lineFd();
        // A client gone away must not end the program with SIGPIPE.
        const ssize_t n = transport == SimTransport::Pty ? ::write(fd, data, size_t(len))
                                                         : ::send(fd, data, size_t(len), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= int(n);
            giveUp = Clock::now() + std::chrono::seconds(1);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The output buffer is full: wait briefly for room, then test all the loop's
            // conditions again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        } else {
            return false;
        }
    }
    // False as well when stopping, giving up or losing the line left bytes unsent.
    return len == 0;
}

// Hangs up the line: the pseudo-terminal, or the connection being served.
void SimAnalyzer::Impl::closeLine()
{
    // The listener stays open for the next client. A partial request goes with the connection it
    // came on.
    if (transport != SimTransport::Pty) {
        if (conn >= 0)
            ::close(conn);
        conn = -1;
        rx.clear();
        rxTime.clear();
        return;
    }
    // The slave end is handed to heldNames instead of being closed, and serve() ends because the
    // master is gone.
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        heldNames.push_back(slave);
    master = slave = -1;
}

void SimAnalyzer::Impl::closeAll()
{
    // Called by stop() after the join, when no thread can still be using the listener.
    closeLine();
    if (listener >= 0)
        ::close(listener);
    listener = -1;
}
