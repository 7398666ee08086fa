#include "EEP.h"

#include "EEPRWThread.h"
#include "FileIO.h"
#include "ImageParts.h"
#include "Protocol.h"

#include <QDateTime>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

TEEP::TEEP(QObject *owner) : QObject(owner)
{
    m_port.SetPort(Port);
}

TEEP::~TEEP()
{
    if (m_worker) {
        // No event may reach an owner that is going away: drop the end
        // handler, release a worker waiting for a progress hand-over, and
        // wait for it to notice the stop after the cell in progress.
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker->RequestStop();
        m_worker->CancelHandOvers();
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

void TEEP::DoProgressReadWrite()
{
    if (OnProgressReadWrite)
        OnProgressReadWrite(this);
}

void TEEP::DoStartReadWrite(bool TheRead)
{
    if (OnStartReadWrite)
        OnStartReadWrite(this, TheRead);
}

void TEEP::DoCompleteReadWrite(bool Error)
{
    if (OnCompleteReadWrite)
        OnCompleteReadWrite(this, Error);
}

void TEEP::DoErrorOpenPort()
{
    if (OnErrorOpenPort)
        OnErrorOpenPort(this);
}

void TEEP::DoNoAnswerDevice()
{
    if (OnNoAnswerDevice)
        OnNoAnswerDevice(this);
}

void TEEP::PrepareHeader(std::uint8_t command)
{
    m_head = wire::requestHead(DeviceNumber, command);
}

void TEEP::Report(ExchangeStatus status)
{
    if (status == ExchangeStatus::PortFailed)
        DoErrorOpenPort();
    else if (status == ExchangeStatus::NoAnswer)
        DoNoAnswerDevice();
}

void TEEP::HoldLine()
{
    ++m_holds;
}

void TEEP::ReleaseLine()
{
    if (m_holds > 0 && --m_holds == 0) {
        m_stopPending = false;
        m_holdLock.Release();
        // While connecting, the line is the opener's; the waiting exchange
        // closes it, as nothing holds it any more.
        if (!m_connecting)
            m_port.Close();
    }
}

bool TEEP::OpenPort()
{
    m_port.SetPort(Port);
    m_port.SetReadAllowance(ReadAllowanceMs);
    if (!m_port.Network())
        return m_port.Open();
    // Connecting (and agreeing the line over Telnet) may take seconds: it
    // runs on a thread of its own, which hands the socket over to this one.
    QThread *home = QThread::currentThread();
    // Standard primitives for the end of the opener's work, so that thread
    // checkers see the hand-over of the port as the synchronisation it is.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    bool opened = false;
    const std::unique_ptr<QThread> opener(QThread::create([&] {
        const bool ok = m_port.Open();
        if (ok)
            m_port.MoveTo(home);
        std::lock_guard<std::mutex> lock(doneMutex);
        opened = ok;
        done = true;
        doneSignal.notify_all();
    }));
    QEventLoop loop;
    connect(opener.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    m_connecting = true;
    opener->start();
    // Painting and timers go on; clicks and keys wait. Busy() keeps a
    // handler that runs meanwhile from starting anything on the link.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the program quits: the opener is waited for.
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneSignal.wait(lock, [&] { return done; });
    }
    opener->wait();
    m_connecting = false;
    return opened;
}

ExchangeStatus TEEP::Exchange(const QByteArray &extra, int answerLen, QByteArray &answer)
{
    answer = QByteArray(answerLen, '\0');
    // A held connection serves the next exchange if it is to the same port.
    // One the server has closed since is opened again: nothing of this
    // exchange has gone out yet.
    if (m_port.Connected() && (m_port.Port() != Port || m_port.Failed() || m_port.Dropped()))
        m_port.Close();
    if (m_port.Connected())
        m_port.SetReadAllowance(ReadAllowanceMs);
    else if (!OpenPort())
        return ExchangeStatus::PortFailed;
    // Shares the lock the port has just taken.
    if (m_holds > 0)
        m_holdLock.Take(Port);
    m_port.ClearBuffers();
    // The whole request in one write: one line of the trace.
    const QByteArray request = m_head + extra;
    m_port.Write(request.constData(), request.size());
    const int got = m_port.Read(answer.data(), answerLen);
    // Anything on the line beyond the answer (or a byte damaged on it) means
    // the answer itself may be shifted: it is refused like one with a wrong
    // echo.
    const bool outOfStep = m_port.OutOfStep() || (got == answerLen && !m_port.StaysQuiet());
    // Also the way out for a line that failed after opening.
    const ExchangeStatus status = outOfStep         ? ExchangeStatus::OutOfStep
                                  : got < answerLen ? ExchangeStatus::NoAnswer
                                                    : ExchangeStatus::Done;
    // A line that failed is not used again: a late answer may be on its way.
    if (status != ExchangeStatus::Done || m_holds == 0 || !m_port.Network())
        m_port.Close();
    return status;
}

bool TEEP::ShortCommand(std::uint8_t command, const QByteArray &extra, int answerLen, QByteArray &answer)
{
    if (Busy()) {
        m_lastExchange = ExchangeStatus::Busy;
        return false;
    }
    PrepareHeader(command);
    m_lastExchange = Exchange(extra, answerLen, answer);
    Report(m_lastExchange);
    return m_lastExchange == ExchangeStatus::Done;
}

std::uint8_t TEEP::ReadVersion()
{
    QByteArray answer;
    if (!ShortCommand(wire::CmdVersion, {}, wire::kVersionAnswerLen, answer))
        return 0;
    return wire::decodeVersionAnswer(answer, m_head);
}

bool TEEP::SetDeviceClock()
{
    // One reading of the clock, so date and time cannot straddle midnight.
    const QByteArray clock = Busy() ? QByteArray() : wire::clockBytes(QDateTime::currentDateTime());
    QByteArray answer;
    if (!ShortCommand(wire::CmdSetClock, clock, wire::kSetClockAnswerLen, answer))
        return false;
    return wire::checkSetClockAnswer(answer, m_head);
}

double TEEP::ReadDeviceClock()
{
    QByteArray answer;
    if (!ShortCommand(wire::CmdReadClock, {}, wire::kReadClockAnswerLen, answer))
        return 0;
    return wire::decodeReadClockAnswer(answer, m_head);
}

std::optional<DeviceImage> TEEP::ImageOfFile(const QString &fileName, QString *why)
{
    return LoadImageFile(fileName, why);
}

bool TEEP::LoadImage(const QString &fileName, QString *why)
{
    // An unsaved snapshot must survive a wrong file name.
    const std::optional<DeviceImage> image = LoadImageFile(fileName, why);
    if (!image)
        return false;
    Image = *image;
    return true;
}

bool TEEP::SaveImage(const QString &fileName, QString *why)
{
    return SaveImageFile(Image, fileName, why);
}

QString PartialWriteText(const TransferOutcome &o)
{
    if (o.read || !o.failed || o.cells <= 0)
        return QString();
    // Every cell answered: what failed came after them (noise after the last
    // answer, or a stop asked for during it).
    if (o.answered >= o.cells)
        return QStringLiteral("записано %1 из %2 ячеек").arg(o.answered).arg(o.cells);
    // The analyzer may well have taken the last cell; only its answer is missing.
    if (o.unanswered && o.answered + 1 == o.cells)
        return QStringLiteral("записано %1 из %2 ячеек; последняя ячейка отправлена, но ответ на неё не получен: "
                              "область прибора, возможно, записана полностью")
            .arg(o.answered)
            .arg(o.cells);
    if (o.answered == 0 && !o.unanswered)
        return QStringLiteral("записано 0 из %1 ячеек; область прибора не изменена").arg(o.cells);
    return QStringLiteral("записано %1 из %2 ячеек; область прибора неполна").arg(o.answered).arg(o.cells);
}

void TEEP::ReadBlocks(const QVector<std::uint16_t> &words)
{
    StartTransfer(words, true);
}

void TEEP::WriteBlocks(const QVector<std::uint16_t> &words)
{
    StartTransfer(words, false);
}

void TEEP::StartTransfer(const QVector<std::uint16_t> &wordsIn, bool read)
{
    const QVector<std::uint16_t> words = wordsIn; // the caller may change its list at once
    if (Busy() || m_stopPending || words.size() < 2)
        return;
    // Ranges outside the image, reversed or too many cells in all cannot be
    // exchanged; they start nothing, like a list without a pair.
    std::uint32_t total = 0;
    for (int i = 0; i + 1 < words.size(); i += 2) {
        if (words[i] > words[i + 1] || words[i + 1] >= kImageSize)
            return;
        total += std::uint32_t(words[i + 1] - words[i] + 1);
    }
    if (total > 65535)
        return;

    m_progress = {0, int(ProgressEvents(total)), int(total)};
    m_outcome = {read, false, int(total), 0, false};
    DoStartReadWrite(read);
    m_busy = true;
    m_worker = new TEEPRWThread(this, Port, ReadAllowanceMs, DeviceNumber, words, read);
    m_worker->Line().SetReadTimeout(m_port.ReadTimeout());
    connect(m_worker, &QThread::finished, this, &TEEP::TransferDone, Qt::QueuedConnection);
    // A held connection goes on with the transfer.
    if (m_port.Connected() && m_port.Port() == Port && !m_port.Failed() && !m_port.Dropped())
        m_worker->TakeLine(m_port);
    else
        m_port.Close();
    if (!read) {
        QByteArray &staged = m_worker->Staged();
        int k = 0;
        for (const TAddressRange &r : m_worker->Ranges())
            for (std::uint32_t a = r.First; a <= r.Last; ++a)
                staged[k++] = char(Image[a]);
    }
    m_worker->start();
}

void TEEP::ProgressStep()
{
    ++m_progress.done;
    DoProgressReadWrite();
}

void TEEP::StopTransfer()
{
    if (m_busy && m_worker)
        m_worker->RequestStop();
    else if (m_holds > 0 || m_connecting)
        m_stopPending = true;
}

void TEEP::TransferDone()
{
    TEEPRWThread *worker = m_worker;
    if (!worker)
        return;
    worker->WaitForBody();
    const bool failed = worker->Failed();
    m_lineClears = worker->LineClears();
    m_outcome.failed = failed;
    m_outcome.answered = int(worker->Answered());
    m_outcome.unanswered = worker->SentUnanswered();
    // A connection in good order serves the rest of a held command; else it
    // closes with the worker.
    if (!failed && m_holds > 0)
        m_port.TakeLine(worker->Line());
    if (worker->IsRead() && !failed) {
        const QByteArray &staged = worker->Staged();
        int k = 0;
        for (const TAddressRange &r : worker->Ranges())
            for (std::uint32_t a = r.First; a <= r.Last; ++a)
                Image[a] = std::uint8_t(staged[k++]);
    }
    // The worker's body has ended; release it before the handler runs, which
    // may open a modal box (and with it a nested event loop).
    m_worker = nullptr;
    delete worker;
    DoCompleteReadWrite(failed);
    m_busy = false;
}
