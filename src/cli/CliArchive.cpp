#include "CliArchive.h"

#include "Archive.h"
#include "ArchiveAreas.h"
#include "CliDevice.h"
#include "DeviceInfo.h"
#include "FileIO.h"
#include "TextGrid.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QSet>

namespace cli {

namespace {

const QString kUsage = QStringLiteral(
    "Использование: varnex archive pull|import|export|list [параметры]\n\n"
    "Архив измерений: записи из колец прибора, которые ещё не сохранены, в базу данных.\n\n"
    "  pull --port PORT [--device N] [--analyzer NAME] [--read-allowance MS]\n"
    "        прочитать записи прибора (журнал измерений; блокнот и измерения) и сохранить новые\n"
    "  import IMAGE --analyzer NAME\n"
    "        то же из файла полного образа\n"
    "  export [--analyzer NAME] [--area AREA] [--from T] [--to T] [--csv] [-o FILE]\n"
    "        записи одной области одного анализатора как выгрузка окон (TAB, CR LF, windows-1251)\n"
    "        или --csv (UTF-8, строка заголовков, десятичная точка при любом языке системы);\n"
    "        T - дата или дата и время ISO 8601\n"
    "  list  анализаторы, области, число записей, первое и последнее появление\n\n"
    "У всех: --db FILE|postgresql://пользователь@узел[:порт]/база (по умолчанию %1).\n"
    "Анализатор - имя (--analyzer; по умолчанию ПОРТ:НОМЕР) и код прошивки.\n"
    "Области: log, notepad, measurements.\n");

int Usage(const QString &text)
{
    Message(text);
    Message(QStringLiteral("справка: varnex archive --help"));
    return ExitUsage;
}

QString DatabaseOf(const QCommandLineParser &p)
{
    const QString db = p.value(QStringLiteral("db"));
    return db.isEmpty() ? archive::DefaultDatabase() : db;
}

bool OpenArchive(archive::Archive &a, const QCommandLineParser &p)
{
    if (a.Open(DatabaseOf(p)))
        return true;
    Message(a.Error());
    return false;
}

int Store(archive::Archive &a, const archive::Batch &batch)
{
    const std::optional<int> stored = a.Store(batch);
    if (!stored) {
        Message(a.Error());
        return ExitFailed;
    }
    int read = 0;
    for (const archive::AreaRecords &area : batch.areas)
        read += int(area.records.size());
    Print(QStringLiteral("%1 (%2): прочитано записей %3, сохранено новых %4\n")
              .arg(batch.analyzer, batch.firmware)
              .arg(read)
              .arg(*stored));
    return ExitOk;
}

int Pull(const QCommandLineParser &p)
{
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty())
        return Usage(QStringLiteral("нужен --port"));
    bool ok = false;
    const uint device = p.value(QStringLiteral("device")).toUInt(&ok);
    if (!ok || device > 65535)
        return Usage(QStringLiteral("--device ждёт целое число от 0 до 65535, а не \"%1\"")
                         .arg(p.value(QStringLiteral("device"))));
    DeviceTarget target{port, std::nullopt, std::uint16_t(device)};
    const QString allowanceProblem = TakeReadAllowance(p, &target);
    if (!allowanceProblem.isEmpty())
        return Usage(allowanceProblem);
    archive::Batch batch;
    batch.analyzer = p.isSet(QStringLiteral("analyzer")) ? p.value(QStringLiteral("analyzer"))
                                                          : QStringLiteral("%1:%2").arg(port).arg(device);
    if (batch.analyzer.isEmpty())
        return Usage(QStringLiteral("--analyzer ждёт имя"));

    // The database first: a pull that cannot be stored is not worth the line time.
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;

    DeviceSession session;
    if (!session.Open(target))
        return ExitFailed;
    const std::uint8_t version = session.ReadVersion();
    if (version == 0)
        return ExitFailed;
    const std::vector<archive::AreaRead> areas = archive::PullAreas(version);
    if (areas.empty()) {
        Message(QStringLiteral("Версия прибора не поддерживает это действие (код версии %1)").arg(version));
        return ExitFailed;
    }
    if (archive::FirmwareReadable(version)) {
        if (!session.Read(kFirmwareFirst, kFirmwareLast))
            return ExitFailed;
        batch.firmware = FirmwareCodeText(session.Link().Image);
    }
    const DeviceImage &image = session.Link().Image;
    for (const archive::AreaRead &area : areas) {
        if (!session.Read(area.first, area.last))
            return ExitFailed;
        // The analyzer may measure while its ring is read: the newest index
        // read again tells which slots changed under the read.
        const DeviceImage read = image;
        int newestAfter = -1;
        if (const std::optional<int> index = archive::NewestIndexAddress(read, area)) {
            if (!session.Read(*index, *index))
                return ExitFailed;
            newestAfter = image[size_t(*index)];
        }
        batch.areas.push_back(archive::ExtractRecords(read, area, newestAfter));
    }
    if (Interrupted()) {
        Message(QStringLiteral("Действие не завершено (прервано)"));
        return ExitFailed;
    }
    batch.seen = QDateTime::currentDateTimeUtc();
    return Store(a, batch);
}

int Import(const QCommandLineParser &p, const QString &file)
{
    archive::Batch batch;
    batch.analyzer = p.value(QStringLiteral("analyzer"));
    if (batch.analyzer.isEmpty())
        return Usage(QStringLiteral("нужен --analyzer: имя анализатора, с которого снят образ"));
    TEEP link;
    if (!link.LoadImage(file)) {
        Message(QStringLiteral("Ошибка чтения файла: %1").arg(file));
        return ExitFailed;
    }
    const DeviceImage &image = link.Image;
    const std::optional<archive::Model> model = archive::ImageModel(image);
    if (!model) {
        Message(QStringLiteral("%1: модель прибора по коду прошивки не определена").arg(file));
        return ExitFailed;
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    batch.firmware = FirmwareCodeText(image);
    batch.seen = QDateTime::currentDateTimeUtc();
    for (const archive::AreaRead &area : archive::ImageAreas(image, *model))
        batch.areas.push_back(archive::ExtractRecords(image, area));
    return Store(a, batch);
}

// A date (whole day) or a date and time, local unless it names its zone.
// `end`: a date alone means the end of that day.
std::optional<QDateTime> ParseTime(const QString &text, bool end)
{
    // QDate takes the date part of a longer text too.
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (date.isValid())
        return QDateTime(end ? date.addDays(1) : date, QTime(0, 0));
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (t.isValid())
        return t;
    return std::nullopt;
}

int Export(const QCommandLineParser &p)
{
    archive::RecordQuery query;
    query.analyzer = p.value(QStringLiteral("analyzer"));
    query.area = p.value(QStringLiteral("area"));
    if (!query.area.isEmpty() && !archive::KnownArea(query.area))
        return Usage(QStringLiteral("--area ждёт log, notepad или measurements"));
    for (const auto &[name, end, target] : {std::tuple{QStringLiteral("from"), false, &query.from},
                                             std::tuple{QStringLiteral("to"), true, &query.to}}) {
        if (!p.isSet(name))
            continue;
        const std::optional<QDateTime> t = ParseTime(p.value(name), end);
        if (!t)
            return Usage(QStringLiteral("--%1 ждёт дату ГГГГ-ММ-ДД или дату и время ГГГГ-ММ-ДДTЧЧ:ММ[:СС], а не \"%2\"")
                             .arg(name, p.value(name)));
        *target = *t;
    }
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    const std::optional<std::vector<archive::ArchivedRecord>> records = a.Records(query);
    if (!records) {
        Message(a.Error());
        return ExitFailed;
    }
    // One table has one layout: one area of one analyzer.
    QSet<QString> groups;
    for (const archive::ArchivedRecord &r : *records)
        groups.insert(r.analyzer + QStringLiteral(" / ") + r.area);
    if (groups.size() > 1) {
        QStringList names = groups.values();
        names.sort();
        return Usage(QStringLiteral("выборка содержит несколько областей или анализаторов (%1); "
                                    "укажите --analyzer и --area")
                         .arg(names.join(QStringLiteral(", "))));
    }
    if (records->empty())
        Message(QStringLiteral("В архиве нет таких записей"));

    std::vector<archive::StoredRecord> stored;
    for (const archive::ArchivedRecord &r : *records)
        stored.push_back({r.letters, r.data});
    const archive::Model model =
        records->empty() ? archive::Model::Milk : *archive::AreaModel(records->front().area);
    const bool csv = p.isSet(QStringLiteral("csv"));
    // The windows' format follows the desktop; CSV is read by programs.
    const TextGrid grid = archive::RecordsGrid(model, stored, csv ? QLocale::c() : QLocale());

    QByteArray bytes;
    if (csv) {
        std::vector<QStringList> rows;
        QStringList header = {QStringLiteral("analyzer"), QStringLiteral("firmware"), QStringLiteral("area"),
                              QStringLiteral("first_seen")};
        for (int c = 0; c < grid.ColCount; ++c)
            header << grid.Cell(c, 0);
        rows.push_back(header);
        for (size_t i = 0; i < records->size(); ++i) {
            const archive::ArchivedRecord &r = (*records)[i];
            QStringList row = {r.analyzer, r.firmware, r.area, r.firstSeen.toString(Qt::ISODateWithMs)};
            for (int c = 0; c < grid.ColCount; ++c)
                row << grid.Cell(c, int(i) + 1);
            rows.push_back(row);
        }
        bytes = archive::CsvBytes(rows);
    } else {
        bytes = GridTextBytes(grid, ExportEncoding::Cp1251);
    }
    const QString output = p.value(QStringLiteral("output"));
    if (output.isEmpty() || output == QLatin1String("-"))
        return WriteOut(bytes) ? ExitOk : ExitFailed;
    if (!SaveFileBytes(output, bytes)) {
        Message(QStringLiteral("Ошибка записи файла: %1").arg(output));
        return ExitFailed;
    }
    return ExitOk;
}

int List(const QCommandLineParser &p)
{
    archive::Archive a;
    if (!OpenArchive(a, p))
        return ExitFailed;
    const std::optional<std::vector<archive::AreaSummary>> list = a.List();
    if (!list) {
        Message(a.Error());
        return ExitFailed;
    }
    const auto time = [](const QDateTime &t) {
        return t.isValid() ? t.toLocalTime().toString(Qt::ISODate) : QStringLiteral("-");
    };
    QString text = QStringLiteral("анализатор\tпрошивка\tобласть\tзаписей\tпервая\tпоследняя\n");
    for (const archive::AreaSummary &s : *list)
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(s.analyzer, s.firmware, s.area.isEmpty() ? QStringLiteral("-") : s.area)
                    .arg(s.count)
                    .arg(time(s.firstSeen), time(s.lastSeen));
    Print(text);
    return ExitOk;
}

} // namespace

int RunArchive(const QStringList &arguments)
{
    const QString sub = arguments.value(2);
    if (sub.isEmpty() || sub == QLatin1String("--help") || sub == QLatin1String("-h")
        || sub == QLatin1String("help")) {
        if (sub.isEmpty())
            return Usage(QStringLiteral("не указано действие архива"));
        Print(kUsage.arg(archive::DefaultDatabase()));
        return ExitOk;
    }
    QCommandLineParser p;
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Справка.")});
    p.addOption({QStringLiteral("db"), QStringLiteral("База данных."), QStringLiteral("DB")});
    p.addOption({QStringLiteral("analyzer"), QStringLiteral("Имя анализатора."), QStringLiteral("NAME")});
    int wanted = 0;
    if (sub == QLatin1String("pull")) {
        p.addOption({QStringLiteral("port"), QStringLiteral("Порт."), QStringLiteral("PORT")});
        p.addOption({QStringLiteral("device"), QStringLiteral("Номер прибора."), QStringLiteral("N"),
                     QStringLiteral("0")});
        p.addOption(ReadAllowanceOption());
    } else if (sub == QLatin1String("import")) {
        wanted = 1;
    } else if (sub == QLatin1String("export")) {
        p.addOption({QStringLiteral("area"), QStringLiteral("Область."), QStringLiteral("AREA")});
        p.addOption({QStringLiteral("from"), QStringLiteral("С."), QStringLiteral("T")});
        p.addOption({QStringLiteral("to"), QStringLiteral("По."), QStringLiteral("T")});
        p.addOption({QStringLiteral("csv"), QStringLiteral("CSV.")});
        p.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("Файл."),
                     QStringLiteral("FILE")});
    } else if (sub != QLatin1String("list")) {
        return Usage(QStringLiteral("неизвестное действие архива \"%1\"").arg(sub));
    }
    QStringList args = arguments.mid(3);
    args.prepend(arguments.value(0));
    if (!p.parse(args))
        return Usage(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        Print(kUsage.arg(archive::DefaultDatabase()));
        return ExitOk;
    }
    if (p.positionalArguments().size() != wanted)
        return Usage(wanted ? QStringLiteral("нужен один файл образа")
                            : QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(' ')));
    if (sub == QLatin1String("pull"))
        return Pull(p);
    if (sub == QLatin1String("import"))
        return Import(p, p.positionalArguments().first());
    if (sub == QLatin1String("export"))
        return Export(p);
    return List(p);
}

} // namespace cli
