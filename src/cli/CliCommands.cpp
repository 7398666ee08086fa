/*
 * Carries out the tool's commands, on a device or on files from disk, and turns each outcome into
 * an exit status. A device command opens a DeviceSession, reads the version code through Connect()
 * and, where the operation is gated, looks that code up in CapabilitiesOf(); bytes then pass
 * between the device and the image held by the session's link. The file commands fill images of
 * their own and decode or compare them. Results go out through Print(), PrintJson() or Output(),
 * while Message() keeps explanations on standard error, out of piped results.
 */
#include "CliCommands.h"
#include "PortInfo.h"

#include "Capabilities.h"
#include "CliText.h"
#include "DeviceInfo.h"
#include "FileIO.h"
#include "ImageDiff.h"
#include "ImageParts.h"
#include "Messages.h"
#include "Indicator.h"
#include "PrintTemplate.h"
#include "Protocol.h"
#include "RecordArea.h"
#include "TextGrid.h"
#include "VisitReport.h"
#include "WriteCheck.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace cli {

namespace {

const QString &kVersionRefused = Messages::ErrVersion;
const QString &kReadFailed = Messages::ErrReadFile;
const QString &kWriteFailed = Messages::ErrWriteFile;
const QString &kNotDone = Messages::ErrNotDone;

QString ClockText(double value)
{
    return wire::fromDateTimeValue(value).toString(Qt::ISODate);
}

// The analyzer keeps its clock without a zone: "clock" is it as it reads,
// "clock_utc" the same taken as this computer's local time. `value` 0: not
// read.
QJsonObject ClockJson(double value, bool set)
{
    // An invalid QDateTime stands for an unread clock: it makes both "clock" and "clock_utc" null,
    // while "computer_utc" and "set" are filled in regardless.
    const QDateTime clock = value > 0 ? wire::fromDateTimeValue(value) : QDateTime();
    return {{QStringLiteral("clock"), clock.isValid() ? QJsonValue(clock.toString(Qt::ISODate)) : QJsonValue::Null},
            {QStringLiteral("clock_utc"), JsonTime(clock)},
            {QStringLiteral("computer_utc"), JsonTime(QDateTime::currentDateTimeUtc())},
            {QStringLiteral("set"), set}};
}

// A full image file, or a setting file of `kind` loaded at its own address
// into an image of zeros when its extension names it.
bool LoadImageOrPart(DeviceImage &image, const QString &file, const SettingFileKind &kind)
{
    // Kinds are compared by address, so `kind` must be the object that SettingFileOf() points to,
    // not a copy. A file that does not match, one of another setting kind included, is tried as a
    // full image.
    if (SettingFileOf(file) == &kind)
        return LoadSettingFile(image, file, kind);
    const std::optional<DeviceImage> whole = LoadImageFile(file);
    if (!whole)
        return false;
    image = *whole;
    return true;
}

bool IsStandardOutput(const QString &file)
{
    return file == QLatin1String("-");
}

// An output that cannot be written is named before any line time is spent.
bool OutputWritable(const QString &file)
{
    QString why;
    if (IsStandardOutput(file) || CanSaveFile(file, &why))
        return true;
    Message(QStringLiteral("%1: %2 (%3)").arg(kWriteFailed, file, why));
    return false;
}

// Both ends are included: 16..31 gives 31 - 16 + 1 = 16 bytes, starting at offset 16. The bounds
// are not checked here, so callers must pass addresses inside the image. The result is a copy and
// does not depend on the image afterwards.
QByteArray ImageBytes(const DeviceImage &image, int first, int last)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()) + first, last - first + 1);
}

// Reads first..last a second time and compares it with what the first pass
// left in the image; false after listing the cells that differ.
bool VerifyRead(DeviceSession &session, int first, int last)
{
    // This has to be a copy: the next Read() overwrites the session's image, and a reference would
    // compare the second pass with itself.
    const DeviceImage firstPass = session.Link().Image;
    if (!session.Read(first, last))
        return false;
    const DeviceImage &secondPass = session.Link().Image;
    // One line for each differing cell, address in decimal and bytes in two hex digits: cell 300
    // read as 10 and then as 31 gives "300: 0a / 1f".
    QStringList differing;
    for (int a = first; a <= last; ++a)
        if (firstPass[a] != secondPass[a])
            differing << QStringLiteral("  %1: %2 / %3")
                             .arg(a)
                             .arg(firstPass[a], 2, 16, QLatin1Char('0'))
                             .arg(secondPass[a], 2, 16, QLatin1Char('0'));
    if (differing.isEmpty())
        return true;
    // Limits the list, not the count: with 130 differing cells the heading says 130, 100 lines
    // follow and the last line says 30 more.
    constexpr int kListed = 100;
    Message(QStringLiteral("Проверка не пройдена: второе чтение расходится с первым в %1 яч. "
                           "(адрес: первое / второе, hex); файл не записан")
                .arg(differing.size()));
    for (const QString &line : differing.mid(0, kListed))
        Message(line);
    if (differing.size() > kListed)
        Message(QStringLiteral("  ... и ещё %1").arg(differing.size() - kListed));
    return false;
}

// Opens the session and asks for the version code; 0 after a message.
std::uint8_t Connect(DeviceSession &session, const DeviceTarget &target)
{
    if (!session.Open(target))
        return 0;
    return session.ReadVersion();
}

} // namespace

// WriteRange() does not call this. Its own checks cover the version and the content, so the range
// has to be tested against these two areas before the command starts.
bool WriteRangeAllowed(int first, int last)
{
    return kIndicatorRange.holds(first, last) || kTemplateRange.holds(first, last);
}

int Ports(bool verbose, bool json)
{
    const QList<PortRecord> records = SerialPortRecords();
    if (json) {
        // An empty string becomes null, so each port object has the same five keys.
        const auto text = [](const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
        QJsonArray ports;
        for (const PortRecord &r : records)
            ports.append(QJsonObject{{QStringLiteral("name"), r.name},
                                     {QStringLiteral("description"), text(r.description)},
                                     {QStringLiteral("manufacturer"), text(r.manufacturer)},
                                     {QStringLiteral("serial_number"), text(r.serialNumber)},
                                     {QStringLiteral("stable_name"), text(r.stableName)}});
        PrintJson({{QStringLiteral("ports"), ports}});
        return ExitOk;
    }
    for (const PortRecord &port : records)
        Print((verbose ? PortLabel(port) : port.name) + QLatin1Char('\n'));
    return ExitOk;
}

int Version(const DeviceTarget &target, bool json)
{
    DeviceSession session;
    const std::uint8_t code = Connect(session, target);
    if (code == 0)
        return ExitFailed;
    // Keys stay when their value is unknown: null.
    QJsonObject out{{QStringLiteral("version_code"), int(code)},
                    {QStringLiteral("firmware"), QJsonValue::Null},
                    {QStringLiteral("model"), QJsonValue::Null}};
    // Text shows the code at once, so it is seen even if the firmware read below fails. JSON waits
    // for the final object, and a failed read then prints none.
    if (!json)
        Print(QStringLiteral("Версия прибора: %1\n").arg(code));
    // The code itself was read, so a version closed to further reading still exits with ExitOk.
    // The note goes to standard error and the JSON object keeps its two nulls.
    if (CapabilitiesOf(code).readMain != Gate::Go) {
        Message(kVersionRefused + QStringLiteral(" (чтение кода прошивки)"));
        if (json)
            PrintJson(out);
        return ExitOk;
    }
    if (!session.Read(kFirmwareFirst, kFirmwareLast))
        return ExitFailed;
    const DeviceImage &image = session.Link().Image;
    const std::optional<QString> model = ModelLabel(image);
    if (json) {
        out[QStringLiteral("firmware")] = FirmwareCodeText(image);
        out[QStringLiteral("model")] = model ? QJsonValue(*model) : QJsonValue::Null;
        PrintJson(out);
        return ExitOk;
    }
    Print(QStringLiteral("Код прошивки: %1\n").arg(FirmwareCodeText(image)));
    Print(QStringLiteral("Модель: %1\n").arg(model.value_or(QStringLiteral("неизвестна"))));
    return ExitOk;
}

int Clock(const ClockArgs &args)
{
    DeviceSession session;
    const std::uint8_t code = Connect(session, args.target);
    if (code == 0)
        return ExitFailed;
    // The windows' gates; the code alone tells the model.
    const Capabilities allowed = CapabilitiesOf(code);
    // Setting and reading have separate gates. With `set` the clock is written first and then read
    // back as a check; without it clockReadable() alone decides.
    if (args.set) {
        if (allowed.setClock != Gate::Go) {
            Message(kVersionRefused);
            return ExitFailed;
        }
        if (!session.SetClock())
            return ExitFailed;
        // Passing 0 to ClockJson() yields a null clock with "set" true: the command worked, though
        // no reading exists.
        if (!allowed.clockReadBack) {
            // These analyzers take the clock but cannot show it back.
            if (args.json)
                PrintJson(ClockJson(0, true));
            else
                Print(QStringLiteral("Время и дата установлены\n"));
            return ExitOk;
        }
    } else if (!allowed.clockReadable()) {
        Message(kVersionRefused);
        return ExitFailed;
    }
    const double value = session.ReadClock();
    if (value <= 0) {
        // The clock was set all the same; only the check is missing.
        if (args.set)
            Message(QStringLiteral("время установлено, проверка не прочитана"));
        return ExitFailed;
    }
    if (args.json)
        PrintJson(ClockJson(value, args.set));
    else
        Print(ClockText(value) + QLatin1Char('\n'));
    return ExitOk;
}

int Snapshot(const SnapshotArgs &args)
{
    const QString output = args.output.isEmpty() ? SnapshotFileName(args.target.device, QDateTime::currentDateTime())
                                                       + QStringLiteral(".bin")
                                                 : args.output;
    if (!OutputWritable(output))
        return ExitFailed;
    DeviceSession session;
    const std::uint8_t code = Connect(session, args.target);
    if (code == 0)
        return ExitFailed;
    const std::optional<MemRange> range = CapabilitiesOf(code).snapshot;
    if (!range) {
        Message(kVersionRefused);
        return ExitFailed;
    }
    const int last = range->last;
    if (!session.Read(range->first, last) || (args.verify && !VerifyRead(session, range->first, last)))
        return ExitFailed;
    // A signal can arrive after the last transfer has finished. Output() writes to "-" without
    // looking for one, so it is checked here before the bytes go out.
    if (Interrupted()) {
        Message(kNotDone + QStringLiteral(" (прервано)"));
        return ExitFailed;
    }
    // The whole image is saved, not just the cells read, so the file has the full-image layout
    // whatever range the version allows. The message below still counts only the range->count()
    // cells that were asked for.
    if (!Output(output, ImageBytes(session.Link().Image, kWholeImage.first, kWholeImage.last)))
        return ExitFailed;
    // The summary also goes to standard output and would end up behind the image bytes there.
    if (!IsStandardOutput(output))
        Print(QStringLiteral("Снимок %1..%2 (%3 байт) сохранён в %4\n")
                  .arg(range->first)
                  .arg(last)
                  .arg(range->count())
                  .arg(output));
    return ExitOk;
}

int ReadRange(const RangeArgs &args)
{
    // Both ends count: 100..199 is 100 bytes. The file holds just these, so its first byte is the
    // cell at args.first, unlike a snapshot.
    const int count = args.last - args.first + 1;
    if (!OutputWritable(args.file))
        return ExitFailed;
    DeviceSession session;
    // The code serves only as proof that a device answers; reading a given range has no version
    // gate.
    if (Connect(session, args.target) == 0)
        return ExitFailed;
    if (!session.Read(args.first, args.last) || (args.verify && !VerifyRead(session, args.first, args.last)))
        return ExitFailed;
    if (Interrupted()) {
        Message(kNotDone + QStringLiteral(" (прервано)"));
        return ExitFailed;
    }
    if (!Output(args.file, ImageBytes(session.Link().Image, args.first, args.last)))
        return ExitFailed;
    if (!IsStandardOutput(args.file))
        Print(QStringLiteral("Прочитано %1..%2 (%3 байт) в %4\n")
                  .arg(args.first)
                  .arg(args.last)
                  .arg(count)
                  .arg(args.file));
    return ExitOk;
}

int WriteRange(const RangeArgs &args)
{
    const int count = args.last - args.first + 1;
    DeviceSession session;
    QString why;
    // The file goes into the session's own image, at the addresses it will be written to, because
    // Write() sends from there. Loading before Connect() lets a bad file fail without using the
    // line.
    if (!LoadImagePart(session.Link().Image, args.file, args.first, count, &why)) {
        Message(QStringLiteral("%1: %2 (%3)").arg(kReadFailed, args.file, why));
        return ExitFailed;
    }
    const std::uint8_t code = Connect(session, args.target);
    if (code == 0)
        return ExitFailed;
    // `force` lifts this gate and the content check below, but not the need for an answer to the
    // version request.
    if (!args.force && CapabilitiesOf(code).write != Gate::Go) {
        Message(kVersionRefused);
        return ExitFailed;
    }
    // What the window refuses to send, the tool does not send either.
    if (!args.force) {
        if (const std::optional<WriteRefusal> refused =
                ContentRefusal(session.Link().Image, {args.first, args.last}, code)) {
            Message(refused->message);
            return ExitFailed;
        }
    }
    if (!session.Write(args.first, args.last))
        return ExitFailed;
    Print(QStringLiteral("Записано %1..%2 (%3 байт)\n").arg(args.first).arg(args.last).arg(count));
    return ExitOk;
}

int Records(const RecordsArgs &args)
{
    const std::optional<DeviceImage> image = LoadImageFile(args.image);
    if (!image) {
        Message(QStringLiteral("%1: %2").arg(kReadFailed, args.image));
        return ExitFailed;
    }
    TextGrid grid;
    bool found = false;
    // The log reports through ShowLogInto() whether it found anything. The two pads share a layout
    // and differ only in address, and their `found` comes from the record header, read separately
    // from filling the grid.
    switch (args.area) {
    case RecordArea::Log:
        grid = InitialLogGrid();
        found = ShowLogInto(grid, *image);
        break;
    case RecordArea::Notepad:
    case RecordArea::Measurements: {
        const int address = args.area == RecordArea::Notepad ? kUsrPadAddress : kPadAddress;
        grid = InitialPadGrid();
        found = ReadRecordHeader(*image, address, BeverageFields()).has_value();
        ShowRecordsInto(grid, *image, address);
        break;
    }
    }
    if (!found)
        Message(QStringLiteral("В образе нет записей этой области; таблица пуста"));

    // The default export is the windows' own; UTF-8 is the tool's addition.
    const QByteArray bytes = GridTextBytes(grid, args.utf8 ? ExportEncoding::Utf8 : ExportEncoding::Cp1251);
    return Output(args.output.isEmpty() ? QStringLiteral("-") : args.output, bytes) ? ExitOk : ExitFailed;
}

int Template(const QString &file)
{
    // Zeroed first, because a setting file fills only the cells at its own address while the
    // decoder is given the whole image.
    DeviceImage image{};
    if (!LoadImageOrPart(image, file, kTemplateFile)) {
        Message(QStringLiteral("%1: %2").arg(kReadFailed, file));
        return ExitFailed;
    }
    Print(TemplateText(DecodePrintTemplate(image)));
    return ExitOk;
}

int IndicatorSettings(const QString &file)
{
    DeviceImage image{};
    if (!LoadImageOrPart(image, file, kIndicatorFile)) {
        Message(QStringLiteral("%1: %2").arg(kReadFailed, file));
        return ExitFailed;
    }
    Print(IndicatorText(image));
    return ExitOk;
}

namespace {

// Both images, or nothing after a message.
bool LoadTwoImages(const QString &first, const QString &last, DeviceImage *a, DeviceImage *b)
{
    // Loads in the order given and stops at the first bad file, so `a` may already be filled when
    // this returns false; callers then use neither.
    for (const auto &[file, image] : {std::pair{first, a}, std::pair{last, b}}) {
        QString why;
        const std::optional<DeviceImage> loaded = LoadImageFile(file, &why);
        if (!loaded) {
            Message(QStringLiteral("%1: %2 (%3)").arg(kReadFailed, file, why));
            return false;
        }
        *image = *loaded;
    }
    return true;
}

} // namespace

int Diff(const QString &before, const QString &after)
{
    DeviceImage a{}, b{};
    // A load failure returns ExitUsage, because ExitFailed here means that the images differ and a
    // script must be able to tell the two apart.
    if (!LoadTwoImages(before, after, &a, &b))
        return ExitUsage;
    const ImageDiff diff = DiffImages(a, b);
    Print(ImageDiffText(diff));
    return diff.equal() ? ExitOk : ExitFailed;
}

int Report(const ReportArgs &args)
{
    if (!args.output.isEmpty() && !OutputWritable(args.output))
        return ExitFailed;
    DeviceImage a{}, b{};
    if (!LoadTwoImages(args.first, args.last, &a, &b))
        return ExitFailed;
    // The date handed over is today's on this computer, not one from the images.
    const QString text = VisitReportText(VisitFromSnapshots(a, b, args.port, QDate::currentDate()));
    return Output(args.output.isEmpty() ? QStringLiteral("-") : args.output, text.toUtf8()) ? ExitOk : ExitFailed;
}

} // namespace cli
