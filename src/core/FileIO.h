#pragma once
// Loading and saving the program's files: one rule for every file the
// windows and the command-line tool read or write.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QFileDevice;

// Writes `bytes` as the whole file. A regular file (or a new one) is replaced
// only once every byte has reached the disk; where the folder does not let a
// file be created beside it, a writable existing file is written in place.
// An existing file that is not a regular one (a FIFO, a device,
// /dev/stdout) is written directly and never replaced. Any write or flush
// error (full disk, size limit) gives false, and `why` (when given) the
// system's reason.
bool SaveFileBytes(const QString &fileName, const QByteArray &bytes, QString *why = nullptr);

// SaveFileBytes a piece at a time, for output too large to hold: the same
// rules for where the bytes go; a regular file is replaced only by Commit
// (destroyed before it, the file is left as it was). Each false gives
// `why` (when given) the system's reason.
class FileSaver {
public:
    FileSaver();
    ~FileSaver();
    FileSaver(const FileSaver &) = delete;
    FileSaver &operator=(const FileSaver &) = delete;

    bool Open(const QString &fileName, QString *why = nullptr);
    bool Write(const QByteArray &bytes, QString *why = nullptr);
    bool Commit(QString *why = nullptr);

private:
    std::unique_ptr<QFileDevice> m_file; // a QSaveFile for a regular file
    bool m_failed = false;
};

// Whether saving to a FIFO that nobody reads yet waits for a reader (a
// command in a pipeline whose reader starts later) or fails at once with
// the reason (a window, which must never freeze). Fails at once unless set.
void SetFifoSavesWaitForReader(bool wait);

// Whether SaveFileBytes could write the file now, told without touching it
// (a FIFO is not opened): so that a command finds a wrong output name before
// it spends time on the line. False with the reason in `why`.
bool CanSaveFile(const QString &fileName, QString *why = nullptr);

// Up to `maxBytes` bytes from the start of a regular file. Anything else (a
// FIFO, a directory, a device, a missing or unreadable file) gives nothing
// at once, so that a wrong name can never make the caller wait; `why` (when
// given) then says which.
std::optional<QByteArray> LoadFileBytes(const QString &fileName, qint64 maxBytes, QString *why = nullptr);

// A file error box's text: the message and, on a second line, the reason.
QString FileErrorText(const QString &message, const QString &why);
