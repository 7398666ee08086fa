#pragma once
// One analyzer connection for one command of the command-line tool: the
// device link, the built-in demo analyzer when asked for, the link's failure
// events as messages, and block transfers that run the event loop, draw a
// progress bar on a terminal and stop cleanly on SIGINT / SIGTERM / SIGHUP.
#include "Capabilities.h"
#include "EEP.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class SimAnalyzer;
class FileSaver;
class QTemporaryFile;
class QObject;

namespace cli {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// "varnex: <text>" on standard error.
void Message(const QString &text);
// Every message of this run so far, oldest first (what a failed pull
// records as its reason).
QStringList Messages();
// Text (UTF-8) on standard output.
void Print(const QString &text);
// --json: the commands that print one for scripts.
QCommandLineOption JsonOption();
// One JSON document on standard output, indented, with a final newline.
void PrintJson(const QJsonObject &object);
// A time for JSON output: ISO 8601 in UTC ("2026-12-16T23:40:05Z"); null
// when it is not valid.
QJsonValue JsonTime(const QDateTime &time);
// Bytes on standard output, flushed; false (and remembered) when they did
// not all get there.
bool WriteOut(const QByteArray &bytes);
// True once a write to standard output has failed; the run then exits 1.
bool OutputFailed();
// The bytes as the file, or on standard output for "-"; false after a
// message (for standard output, the run's end gives it).
bool Output(const QString &file, const QByteArray &bytes);
// Output a piece at a time, for output too large to hold: the same places
// and messages; a file is replaced only by Finish. Standard output gets the
// pieces at Finish too, kept meanwhile in a temporary file: a run that fails
// part way prints nothing. A stop signal ends the output between pieces.
// Each false comes after a message (for a failed write to standard output,
// the run's end gives it).
class OutputStream {
public:
    OutputStream();
    ~OutputStream();
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

    bool Open(const QString &file);
    bool Write(const QByteArray &bytes);
    bool Finish();

private:
    bool Failed();

    QString m_file;
    bool m_standard = false; // standard output
    std::unique_ptr<FileSaver> m_saver;
    std::unique_ptr<QTemporaryFile> m_spool; // standard output's pieces
};

// Where the analyzer is: a port name, or the demo analyzer of a model.
struct DeviceTarget {
    QString port;
    std::optional<Model> demo; // nothing: the port
    std::uint16_t device = 0;
    int readAllowanceMs = 0; // added to the read time-outs (slow links)
    QString trace;           // the line trace's file; empty: none
};

// A whole number: decimal, or hexadecimal after "0x"; nothing for anything
// else, negative numbers included.
std::optional<long> ParseNumber(const QString &text);

// --port, --demo, --device, --read-allowance and --trace: every command
// that reaches an analyzer takes them.
void AddTargetOptions(QCommandLineParser &p);
// The target from those options; the problem with them, empty when there is
// none.
QString TakeTarget(const QCommandLineParser &p, DeviceTarget *target);

// Installs the SIGINT / SIGTERM / SIGHUP handler (once per process). A signal during
// a transfer stops it after the cell in progress; a signal at any other time
// is remembered and makes the next step give up.
void InstallInterruptHandler();
bool Interrupted();

class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // Starts the line trace when asked for, then sets up the link (and
    // starts the demo analyzer); false after a message.
    bool Open(const DeviceTarget &target);

    // Version code; 0 after a message.
    std::uint8_t ReadVersion();
    // Date-time value; 0 after a message.
    double ReadClock();
    // False after a message.
    bool SetClock();
    // One inclusive range between the analyzer and the link's image. False
    // after "Действие не завершено" (failed, stopped or interrupted).
    bool Read(int first, int last);
    bool Write(int first, int last);

    TEEP &Link() { return m_link; }

private:
    bool Transfer(int first, int last, bool read);

    TEEP m_link;
    // The port is this command's until it ends.
    PortLock m_lock;
    // One connection to a device server for the whole command.
    TEEP::THold m_hold{&m_link};
    std::unique_ptr<SimAnalyzer> m_demo;
    QObject *m_interruptNotifier = nullptr; // deleted first on teardown
};

} // namespace cli
