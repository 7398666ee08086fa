#include "EEP.h"

#include "EEPRWThread.h"
#include "FileIO.h"
#include "Protocol.h"

#include <QDateTime>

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

ExchangeStatus TEEP::Exchange(const QByteArray &extra, int answerLen, QByteArray &answer)
{
    answer = QByteArray(answerLen, '\0');
    m_port.SetPort(Port);
    m_port.SetReadAllowance(ReadAllowanceMs);
    if (!m_port.Open())
        return ExchangeStatus::PortFailed;
    m_port.ClearBuffers();
    m_port.Write(m_head.constData(), m_head.size());
    if (!extra.isEmpty())
        m_port.Write(extra.constData(), extra.size());
    const int got = m_port.Read(answer.data(), answerLen);
    // Anything on the line beyond the answer (or a byte damaged on it) means
    // the answer itself may be shifted: it is refused like one with a wrong
    // echo.
    const bool outOfStep = m_port.OutOfStep() || (got == answerLen && !m_port.StaysQuiet());
    m_port.Close();
    if (outOfStep)
        return ExchangeStatus::OutOfStep;
    // Also the way out for a line that failed after opening.
    return got < answerLen ? ExchangeStatus::NoAnswer : ExchangeStatus::Done;
}

bool TEEP::ShortCommand(std::uint8_t command, const QByteArray &extra, int answerLen, QByteArray &answer)
{
    if (m_busy) {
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
    const QByteArray clock = m_busy ? QByteArray() : wire::clockBytes(QDateTime::currentDateTime());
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
    const std::optional<QByteArray> data = LoadFileBytes(fileName, kImageSize, why);
    if (!data)
        return std::nullopt;
    if (data->size() < kLowBankSize) {
        if (why)
            *why = QStringLiteral("Файл короче %1 байт").arg(kLowBankSize);
        return std::nullopt;
    }
    DeviceImage image;
    image.fill(0xFF);
    std::copy(data->cbegin(), data->cend(), reinterpret_cast<char *>(image.data()));
    return image;
}

bool TEEP::LoadImage(const QString &fileName, QString *why)
{
    // An unsaved snapshot must survive a wrong file name.
    const std::optional<DeviceImage> image = ImageOfFile(fileName, why);
    if (!image)
        return false;
    Image = *image;
    return true;
}

bool TEEP::SaveImage(const QString &fileName, QString *why)
{
    return SaveFileBytes(fileName, QByteArray(reinterpret_cast<const char *>(Image.data()), kImageSize), why);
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
    if (m_busy || words.size() < 2)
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
    DoStartReadWrite(read);
    m_busy = true;
    m_worker = new TEEPRWThread(this, Port, ReadAllowanceMs, DeviceNumber, words, read);
    connect(m_worker, &QThread::finished, this, &TEEP::TransferDone, Qt::QueuedConnection);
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
}

void TEEP::TransferDone()
{
    TEEPRWThread *worker = m_worker;
    if (!worker)
        return;
    worker->WaitForBody();
    const bool failed = worker->Failed();
    m_lineClears = worker->LineClears();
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
