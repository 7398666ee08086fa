/*
 * Turns the program's arguments into one call of a command function and passes that function's
 * result back as the exit status. Parsing happens in two stages: Run reads the global options and
 * the command word, then RunCommand builds a second parser from the matching row of the table made
 * by Commands(). It checks the arguments and the device target before calling the row's function.
 * Mistakes in the call travel back as a Problem text and end in UsageError, which gives ExitUsage.
 * The archive command has no row in the table, and Run hands it to RunArchive directly.
 */
#include "CliArgs.h"

#include "CliArchive.h"
#include "CliCommands.h"
#include "CliText.h"
#include "DeviceImage.h"
#include "PortLock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace cli {

namespace {

// Default for argument 0 when Run rebuilds the argument list. QCommandLineParser takes the first
// element as the program name and skips it, so that place has to be filled.
const QString kProgram = QStringLiteral("varnex");

// What went wrong on the command line; empty when nothing did.
using Problem = QString;

// One row of the command table. A row sets either `run` or `runFiles`, and RunCommand takes
// `runFiles` when it is there. The rows are filled by position, so a field added or moved here
// shifts the values in each of them. `addOptions` may not stay empty, because SetUpParser calls it
// without a test; a command with no options passes a lambda that does nothing.
struct Command {
    QString name;
    QString summary;
    QString details;
    // RunCommand counts the words here, split at single spaces, to learn how many arguments to
    // demand. Alternatives for one argument are therefore joined without a space, as in
    // "IMAGE|FILE.prn".
    QString positional; // syntax of the one positional argument, empty for none
    QString positionalHelp;
    bool device = false; // takes --port / --demo / --device
    std::function<void(QCommandLineParser &)> addOptions;
    // The string is the one positional argument, empty for a command that takes none. If the
    // function fills in the Problem, its return value is dropped and the user gets a usage error.
    std::function<int(const QCommandLineParser &, const DeviceTarget &, const QString &, Problem &)> run;
    // For commands of several files: one for each word of `positional`.
    std::function<int(const QCommandLineParser &, const QStringList &, Problem &)> runFiles = {};
};

// "FIRST..LAST" inside the image, FIRST <= LAST.
Problem ParseRange(const QString &text, int *first, int *last)
{
    // Spaces are allowed around the dots and at both ends: " 0x10 .. 0x1F " gives "0x10" and
    // "0x1F". The pattern only splits the text; whether the halves are numbers is left to
    // ParseNumber.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\S+?)\\s*\\.\\.\\s*(\\S+)\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    // One value stands for both a text of the wrong form and a half that is no number, so a single
    // test below covers them.
    const long none = -1; // ParseNumber gives no negative numbers
    const long a = m.hasMatch() ? ParseNumber(m.captured(1)).value_or(none) : none;
    const long b = m.hasMatch() ? ParseNumber(m.captured(2)).value_or(none) : none;
    // Equal ends pass and mean one byte. Checking b against the end of the image bounds a as well,
    // since a <= b. On failure *first and *last stay untouched. The user's text goes into the
    // message last, so a "%1" typed there is not replaced.
    if (a == none || b == none || a > b || b > kWholeImage.last)
        return QStringLiteral("--range ждёт ПЕРВЫЙ..ПОСЛЕДНИЙ, 0 <= ПЕРВЫЙ <= ПОСЛЕДНИЙ <= %1, а не \"%2\"")
            .arg(kWholeImage.last)
            .arg(text);
    *first = int(a);
    *last = int(b);
    // An empty Problem is the success value throughout.
    return {};
}

// Shared by read and write, so both take the same syntax, the one ParseRange understands.
QCommandLineOption RangeOption()
{
    return {QStringLiteral("range"), QStringLiteral("Адреса, включительно (десятичные или 0x...)."),
            QStringLiteral("FIRST..LAST")};
}

// --range and the file (already in `a`), which `fileOption` names.
Problem ParseRangeAndFile(const QCommandLineParser &p, RangeArgs *a, const QString &fileOption)
{
    // QCommandLineParser has no notion of a required option, so a missing --range has to be caught
    // by hand.
    if (!p.isSet(QStringLiteral("range")))
        return QStringLiteral("нужен --range");
    // A bad range is reported before a missing file. The file counts as missing when its name is
    // empty, so -o "" is refused just like no -o at all, while "-" passes.
    const Problem problem = ParseRange(p.value(QStringLiteral("range")), &a->first, &a->last);
    if (problem.isEmpty() && a->file.isEmpty())
        return QStringLiteral("нужен %1 FILE").arg(fileOption);
    return problem;
}

// `what` must be a complete sentence with its full stop, because the note about "-" is appended
// straight after it.
QCommandLineOption OutputOption(const QString &what)
{
    return QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                              what + QStringLiteral(" \"-\" - стандартный вывод."), QStringLiteral("FILE"));
}

// Both ends are inclusive, and the result has the form that --range accepts: {0, 2047} becomes
// "0..2047".
QString RangeText(const MemRange &range)
{
    return QStringLiteral("%1..%2").arg(range.first).arg(range.last);
}

// "1 - 0..2047, 2 и 3 - 0..16383, 4..8 и от 64 - 0..34815": the codes of
// each snapshot range, in the order the ranges first turn up.
QString SnapshotRanges()
{
    QStringList parts;
    QList<int> lasts;
    // The counter is an int on purpose: a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int code = 1; code <= 255; ++code) {
        const std::optional<MemRange> range = CapabilitiesOf(static_cast<std::uint8_t>(code)).snapshot;
        // A range is recognised as already listed by its last address. With the codes quoted
        // above, 2 adds the part for 16383 and 3 is skipped, because the part made for 2 already
        // names both codes. Codes without a snapshot range are left out.
        if (!range || lasts.contains(range->last))
            continue;
        lasts << range->last;
        const MemRange r = *range;
        // Passing both strings to one arg() call fills %1 and %2 together, so neither text is
        // searched for place markers.
        parts << QStringLiteral("%1 - %2").arg(VersionCodes([r](const Capabilities &c) {
                                                   return c.snapshot && c.snapshot->first == r.first
                                                          && c.snapshot->last == r.last;
                                               }),
                                               RangeText(r));
    }
    return parts.join(QStringLiteral(", "));
}

// Shared by snapshot and read. The option takes no value, and the second reading itself is up to
// the command that receives the flag.
QCommandLineOption VerifyOption()
{
    return QCommandLineOption(QStringLiteral("verify"),
                              QStringLiteral("Прочитать всё второй раз и сравнить; при любом расхождении файл\n"
                                             "не пишется (код выхода 1). Время обмена удваивается."));
}

// Builds the whole table; the order of the rows is the order in the general help. The numbers and
// version codes in the help texts come from the same constants and capability queries the program
// uses, so they follow a change there. Run calls this at each start, whatever the command.
QList<Command> Commands()
{
    QList<Command> list;

    list.append({QStringLiteral("ports"),
                 QStringLiteral("имена последовательных портов, по одному в строке"),
                 QStringLiteral("Порядок тот же, что в списке портов окон."),
                 {},
                 {},
                 false,
                 [](QCommandLineParser &p) {
                     // -v can mean "verbose" here although it means "version" globally, because
                     // the top parser stops reading options at the command word: "varnex -v"
                     // prints the version, "varnex ports -v" the longer list.
                     p.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                                  QStringLiteral("После имени: описание адаптера, изготовитель и серийный\n"
                                                 "номер, где система их знает (как в списке портов окон).")});
                     p.addOption(JsonOption());
                 },
                 [](const QCommandLineParser &p, const DeviceTarget &, const QString &, Problem &) {
                     return Ports(p.isSet(QStringLiteral("verbose")), p.isSet(QStringLiteral("json")));
                 }});

    // This asks the device for its codes, unlike the global --version, which prints the version of
    // the program.
    list.append({QStringLiteral("version"),
                 QStringLiteral("код версии, код прошивки и модель прибора"),
                 QStringLiteral("Код прошивки (адреса %1..%2) читается у приборов с кодом версии %3,\n"
                                "как в окнах; у прочих выводится только код версии.")
                     .arg(kFirmwareRange.first)
                     .arg(kFirmwareRange.last)
                     .arg(VersionCodes([](const Capabilities &c) { return c.readMain == Gate::Go; })),
                 {},
                 {},
                 true,
                 [](QCommandLineParser &p) { p.addOption(JsonOption()); },
                 [](const QCommandLineParser &p, const DeviceTarget &t, const QString &, Problem &) {
                     return Version(t, p.isSet(QStringLiteral("json")));
                 }});

    // The three lists are separate queries: codes whose clock can be read, codes whose clock can
    // be set, and those among the latter that have no read-back. A code may appear in more than
    // one.
    list.append(
        {QStringLiteral("clock"),
         QStringLiteral("часы прибора (ISO 8601, местное время); --set ставит их"),
         QStringLiteral("Часы читаются у приборов с кодом версии %1; ставятся у %2\n"
                        "(у кода %3 без чтения назад).")
             .arg(VersionCodes([](const Capabilities &c) { return c.clockReadable(); }))
             .arg(VersionCodes([](const Capabilities &c) { return c.setClock == Gate::Go; }))
             .arg(VersionCodes([](const Capabilities &c) { return c.setClock == Gate::Go && !c.clockReadBack; })),
         {},
         {},
         true,
         [](QCommandLineParser &p) {
             p.addOption(
                 {QStringLiteral("set"), QStringLiteral("Поставить часы прибора по часам компьютера и прочитать их.")});
             p.addOption(JsonOption());
         },
         [](const QCommandLineParser &p, const DeviceTarget &t, const QString &, Problem &) {
             return Clock({t, p.isSet(QStringLiteral("set")), p.isSet(QStringLiteral("json"))});
         }});

    list.append({QStringLiteral("snapshot"),
                 QStringLiteral("полный снимок памяти прибора в файл образа"),
                 QStringLiteral("Диапазон по коду версии, как в окнах: %1.\n"
                                "Файл - полный образ в %2 байт (непрочитанное - нули).\n"
                                "Без -o файл называется, как предлагает окно: прибор_год-месяц-день_час-минута.bin.")
                     .arg(SnapshotRanges())
                     .arg(kImageSize),
                 {},
                 {},
                 true,
                 [](QCommandLineParser &p) {
                     p.addOption(OutputOption(QStringLiteral("Файл образа.")));
                     p.addOption(VerifyOption());
                 },
                 [](const QCommandLineParser &p, const DeviceTarget &t, const QString &, Problem &) {
                     // Without -o the value is an empty string. It is not an error here, as it is
                     // for read, since the help promises a generated file name for this case.
                     return Snapshot({t, p.value(QStringLiteral("output")), p.isSet(QStringLiteral("verify"))});
                 }});

    list.append({QStringLiteral("read"),
                 QStringLiteral("чтение диапазона памяти прибора в файл"),
                 QStringLiteral("Файл содержит ровно байты диапазона."),
                 {},
                 {},
                 true,
                 [](QCommandLineParser &p) {
                     p.addOption(RangeOption());
                     p.addOption(OutputOption(QStringLiteral("Файл для прочитанных байтов.")));
                     p.addOption(VerifyOption());
                 },
                 [](const QCommandLineParser &p, const DeviceTarget &t, const QString &, Problem &problem) {
                     // The two zeros only hold the places of the range until ParseRangeAndFile
                     // fills them. The file name has to be in `a` before that call, which checks
                     // it. `force` has no meaning for a read and stays false.
                     RangeArgs a{t, 0, 0, p.value(QStringLiteral("output")), false, p.isSet(QStringLiteral("verify"))};
                     problem = ParseRangeAndFile(p, &a, QStringLiteral("-o"));
                     // ReadRange is called only when the arguments are complete. Otherwise
                     // RunCommand sees the filled Problem and reports it.
                     return problem.isEmpty() ? ReadRange(a) : int(ExitUsage);
                 }});

    list.append({QStringLiteral("write"),
                 QStringLiteral("запись файла в диапазон памяти прибора"),
                 QStringLiteral("Файл должен содержать ровно байты диапазона. Без --force пишутся только\n"
                                "диапазоны внутри %1 (внешняя индикация) и %2 (шаблон печати)\n"
                                "и только приборам с кодом версии %3, как в окнах: запись в другие ячейки\n"
                                "может вывести прибор из строя. Отказ по диапазону - код выхода 2.\n"
                                "Как и окно, без --force не пишется параметр шаблона или внешней индикации,\n"
                                "которого нет в версии прибора (сообщение окна, код выхода 1).")
                     .arg(RangeText(kIndicatorRange), RangeText(kTemplateRange),
                          VersionCodes([](const Capabilities &c) { return c.write == Gate::Go; })),
                 {},
                 {},
                 true,
                 [](QCommandLineParser &p) {
                     p.addOption(RangeOption());
                     p.addOption({{QStringLiteral("i"), QStringLiteral("input")},
                                  QStringLiteral("Файл с байтами диапазона."),
                                  QStringLiteral("FILE")});
                     p.addOption({QStringLiteral("force"),
                                  QStringLiteral("Писать любой диапазон любому прибору, без проверки содержимого.")});
                 },
                 [](const QCommandLineParser &p, const DeviceTarget &t, const QString &, Problem &problem) {
                     // Same layout as in read, but here the file is the source of the bytes,
                     // `force` comes from the option and `verify` stays false.
                     RangeArgs a{t, 0, 0, p.value(QStringLiteral("input")), p.isSet(QStringLiteral("force")), false};
                     problem = ParseRangeAndFile(p, &a, QStringLiteral("-i"));
                     // The range can be judged from the arguments alone, so a forbidden one is
                     // refused before WriteRange is called and counts as a wrong call, exit status
                     // 2. The limits on version code and content are not tested here; `force` goes
                     // along in `a` for WriteRange.
                     if (problem.isEmpty() && !a.force && !WriteRangeAllowed(a.first, a.last))
                         problem = QStringLiteral("запись в %1 не выполнена: без --force пишутся только "
                                                  "%2 и %3 (запись в другие ячейки может "
                                                  "вывести прибор из строя)")
                                       .arg(RangeText({a.first, a.last}), RangeText(kIndicatorRange),
                                            RangeText(kTemplateRange));
                     return problem.isEmpty() ? WriteRange(a) : int(ExitUsage);
                 }});

    list.append({QStringLiteral("records"), QStringLiteral("таблица записей из файла образа как текст с TAB"),
                 QStringLiteral("Та же выгрузка, что в окнах: TAB между ячейками, CR LF, windows-1251\n"
                                "(--utf8: UTF-8). log - журнал измерений молочного анализатора,\n"
                                "notepad и measurements - блокнот и измерения анализатора напитков."),
                 QStringLiteral("IMAGE"), QStringLiteral("Файл полного образа."), false,
                 [](QCommandLineParser &p) {
                     p.addOption({QStringLiteral("area"), QStringLiteral("Область записей."),
                                  QStringLiteral("log|notepad|measurements")});
                     p.addOption(OutputOption(QStringLiteral("Файл выгрузки (иначе стандартный вывод).")));
                     p.addOption({QStringLiteral("utf8"), QStringLiteral("Выгрузка в UTF-8.")});
                 },
                 [](const QCommandLineParser &p, const DeviceTarget &, const QString &image, Problem &problem) {
                     RecordsArgs a;
                     a.image = image;
                     a.output = p.value(QStringLiteral("output"));
                     a.utf8 = p.isSet(QStringLiteral("utf8"));
                     const QString area = p.value(QStringLiteral("area"));
                     // A missing --area gives an empty string and ends in the last branch, so the
                     // option is in effect required and has no default.
                     if (area == QLatin1String("log"))
                         a.area = RecordArea::Log;
                     else if (area == QLatin1String("notepad"))
                         a.area = RecordArea::Notepad;
                     else if (area == QLatin1String("measurements"))
                         a.area = RecordArea::Measurements;
                     else
                         problem = QStringLiteral("--area ждёт log, notepad или measurements");
                     // When the area is unknown `a.area` was never assigned, so Records must not
                     // be reached.
                     return problem.isEmpty() ? Records(a) : int(ExitUsage);
                 }});

    // The image and the .prn file share one argument, and the file name is passed on as typed;
    // telling the two apart is left to Template.
    list.append({QStringLiteral("template"), QStringLiteral("шаблон печати из образа или файла .prn"),
                 QStringLiteral("Файл .prn читается в адреса %1, любой другой - как полный образ.")
                     .arg(RangeText(kTemplateRange)),
                 QStringLiteral("IMAGE|FILE.prn"), QStringLiteral("Файл образа или шаблона печати."), false,
                 [](QCommandLineParser &) {},
                 [](const QCommandLineParser &, const DeviceTarget &, const QString &file, Problem &) {
                     return Template(file);
                 }});

    // Built like template: one argument, no options and no device.
    list.append({QStringLiteral("indicator"), QStringLiteral("настройка внешней индикации из образа или файла .ind"),
                 QStringLiteral("Файл .ind читается в адреса %1, любой другой - как полный образ.")
                     .arg(RangeText(kIndicatorRange)),
                 QStringLiteral("IMAGE|FILE.ind"), QStringLiteral("Файл образа или внешней индикации."), false,
                 [](QCommandLineParser &) {},
                 [](const QCommandLineParser &, const DeviceTarget &, const QString &file, Problem &) {
                     return IndicatorSettings(file);
                 }});

    // The empty braces before the last lambda leave `run` unset, so RunCommand goes to `runFiles`.
    // Status 1 means that the images differ, which is a normal result here and not the error the
    // general help gives for 1.
    list.append({QStringLiteral("diff"),
                 QStringLiteral("различия двух файлов образа по областям памяти"),
                 QStringLiteral("Области - как в окнах: номер прибора, код прошивки; у молочного анализатора\n"
                                "внешняя индикация, шаблон печати, журнал измерений; у анализатора напитков\n"
                                "блокнот и измерения; прочие байты - \"Прочие области\". Для каждой области -\n"
                                "адреса и байты было/стало и расшифровка: строки шаблона, места индикации,\n"
                                "добавленные и изменённые записи. Часов прибора в образе нет.\n"
                                "Код выхода: 0 - образы совпадают, 1 - различаются, 2 - ошибка вызова или файла."),
                 QStringLiteral("OLD.bin NEW.bin"),
                 QStringLiteral("Старый и новый файлы образа."),
                 false,
                 [](QCommandLineParser &) {},
                 {},
                 [](const QCommandLineParser &, const QStringList &files, Problem &) {
                     // RunCommand has already made sure that there are exactly two files, old
                     // first.
                     return Diff(files.value(0), files.value(1));
                 }});

    list.append({QStringLiteral("report"),
                 QStringLiteral("отчёт о визите по двум снимкам (текст)"),
                 QStringLiteral("Анализатор, код прошивки и номер прибора - из второго снимка; SHA-256\n"
                                "обоих снимков; записанное - области шаблона печати и внешней индикации,\n"
                                "которые различаются, до и после. Часов прибора в снимках нет: установка\n"
                                "часов не записывается. Отчёт в PDF делают окна (\"Отчёт о визите\")."),
                 QStringLiteral("FIRST.bin LAST.bin"),
                 QStringLiteral("Снимки до и после визита."),
                 false,
                 [](QCommandLineParser &p) {
                     p.addOption(OutputOption(QStringLiteral("Файл отчёта (иначе стандартный вывод).")));
                     // This --port is only text for the report. The row has `device` false, so
                     // AddTargetOptions does not run; with it, the name would be registered twice,
                     // which QCommandLineParser refuses.
                     p.addOption({QStringLiteral("port"),
                                  QStringLiteral("Порт, через который снимались снимки (для отчёта)."),
                                  QStringLiteral("PORT")});
                 },
                 {},
                 [](const QCommandLineParser &p, const QStringList &files, Problem &) {
                     return Report({files.value(0), files.value(1), p.value(QStringLiteral("port")),
                                    p.value(QStringLiteral("output"))});
                 }});
    return list;
}

QString GeneralHelp(const QList<Command> &commands)
{
    QString text = QStringLiteral("Использование: varnex КОМАНДА [параметры]\n\n"
                                  "Конфигуратор Varnex без окон: обмен с анализатором и чтение файлов.\n\n"
                                  "Команды:\n");
    // Names are padded to 12 columns, so "ports" gets 7 spaces. A longer name is not cut, but it
    // would push its summary out of line, and one of 12 letters would touch it.
    for (const Command &c : commands)
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(12, QLatin1Char(' ')), c.summary);
    // Written by hand because archive is not in the table; its name and spaces fill the same 12
    // columns.
    text += QStringLiteral("  archive     архив измерений: pull, import, export, list, status, ack, backup\n");
    text += QStringLiteral("\nПараметры:\n"
                           "  -h, --help     эта справка\n"
                           "  -v, --version  версия программы\n\n"
                           "Справка по команде: varnex КОМАНДА --help.\n"
                           "Коды выхода: 0 - успех, 1 - ошибка прибора или файла, 2 - неверный вызов.\n");
    return text;
}

// Must run before parse(), which rejects options it has not been told about.
void SetUpParser(QCommandLineParser &p, const Command &c)
{
    p.setApplicationDescription(c.summary + QStringLiteral(".\n") + c.details);
    // An ordinary option: parse() records it without acting on it, and RunCommand has to test for
    // it.
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Эта справка.")});
    // The command word is still in the argument list, so it is declared first, ahead of the
    // command's own arguments.
    p.addPositionalArgument(c.name, QStringLiteral("Команда."), c.name);
    if (!c.positional.isEmpty())
        p.addPositionalArgument(c.positional, c.positionalHelp, c.positional);
    if (c.device)
        AddTargetOptions(p);
    c.addOptions(p);
}

// The parser's help with the tool's own usage line and headings.
QString CommandHelp(const QCommandLineParser &p, const Command &c)
{
    // The first line of Qt's help is its usage line, which is replaced below. Splitting gives at
    // least one element even for an empty text, so lines[0] exists.
    QStringList lines = p.helpText().split(QLatin1Char('\n'));
    QString usage = QStringLiteral("Использование: varnex %1").arg(c.name);
    if (!c.positional.isEmpty())
        usage += QLatin1Char(' ') + c.positional;
    lines[0] = usage + QStringLiteral(" [параметры]");
    return cli::JoinHelpLines(lines);
}

// Prints the reason and then where to find help: the command's own page, or the general one if
// `command` is empty. It returns ExitUsage so that callers can report and leave in one statement.
int UsageError(const QString &command, const QString &text)
{
    Message(text);
    Message(command.isEmpty() ? QStringLiteral("справка: varnex --help")
                              : QStringLiteral("справка: varnex %1 --help").arg(command));
    return ExitUsage;
}

int RunCommand(const Command &c, const QStringList &arguments)
{
    QCommandLineParser p;
    SetUpParser(p, c);
    // parse() returns control on an error, whereas process() would print its own message and end
    // the program.
    if (!p.parse(arguments))
        return UsageError(c.name, p.errorText());
    // Tested before the arguments are counted, so "varnex template --help" works without a file.
    // An unknown option on the same line still wins, as the parse has failed by then.
    if (p.isSet(QStringLiteral("help"))) {
        Print(CommandHelp(p, c));
        return ExitOk;
    }
    // The first positional argument is the command name itself.
    const QStringList positional = p.positionalArguments().mid(1);
    // The number of spaces plus one: "" wants 0, "IMAGE" wants 1, "OLD.bin NEW.bin" wants 2.
    const int wanted = c.positional.isEmpty() ? 0 : int(c.positional.count(QLatin1Char(' '))) + 1;
    // Too few and too many are both refused, so the functions in the table can take their files by
    // index.
    if (positional.size() != wanted)
        return UsageError(c.name, wanted == 0
                                      ? QStringLiteral("лишние аргументы: %1").arg(positional.join(QLatin1Char(' ')))
                                  : wanted == 1 ? QStringLiteral("нужен один аргумент %1").arg(c.positional)
                                                : QStringLiteral("нужны аргументы %1").arg(c.positional));
    // Stays in its default state for commands that work on files; their `run` receives it and
    // ignores it.
    DeviceTarget target;
    if (c.device) {
        const Problem problem = TakeTarget(p, &target);
        if (!problem.isEmpty())
            return UsageError(c.name, problem);
    }
    // Filled by the command function if it finds a fault in its options. The text is tested after
    // the call and takes precedence over the returned status.
    Problem problem;
    const int status = c.runFiles ? c.runFiles(p, positional, problem) : c.run(p, target, positional.value(0), problem);
    if (!problem.isEmpty())
        return UsageError(c.name, problem);
    return status;
}

} // namespace

// Expects the full list with the program name in front. Words after the command are not
// interpreted here, apart from those following "help".
int Run(const QStringList &arguments)
{
    const QList<Command> commands = Commands();
    QCommandLineParser top;
    // The descriptions are empty because this parser's own help is never printed; GeneralHelp
    // supplies the text.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    top.addOption(help);
    top.addOption(version);
    top.addPositionalArgument(QStringLiteral("command"), QString());
    // Everything after the command belongs to the command.
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // An option ahead of the command must be one of the two above. "varnex --port X read" fails
    // here, so device options have to follow the command.
    if (!top.parse(arguments))
        return UsageError({}, top.errorText());

    const QStringList positional = top.positionalArguments();
    // -h and -v count only when no command is given: "varnex -v ports" lists the ports. If both
    // are set, help wins.
    if (positional.isEmpty()) {
        if (top.isSet(help)) {
            Print(GeneralHelp(commands));
            return ExitOk;
        }
        if (top.isSet(version)) {
            Print(QStringLiteral("varnex %1\n").arg(QCoreApplication::applicationVersion()));
            return ExitOk;
        }
        return UsageError({}, QStringLiteral("не указана команда"));
    }

    QString name = positional.first();
    QStringList rest = positional.mid(1);
    if (name == QLatin1String("help")) {
        if (rest.isEmpty()) {
            Print(GeneralHelp(commands));
            return ExitOk;
        }
        // Rewrites "help read" as "read --help", so both spellings take the same path. Further
        // words after the command name are dropped.
        name = rest.first();
        rest = {QStringLiteral("--help")};
    }
    // What a user refused the port by this run is told.
    PortLock::SetHolderName(name == QLatin1String("archive") && !rest.isEmpty()
                                ? QStringLiteral("varnex archive %1").arg(rest.first())
                                : QStringLiteral("varnex %1").arg(name));
    // Has to come before the search, which would report archive as unknown. The rebuilt list has
    // the program, the command and its words, without any global options that stood in front.
    if (name == QLatin1String("archive"))
        return RunArchive(QStringList{arguments.value(0, kProgram), name} + rest);
    // Names must match exactly, including case. The command name stays in the list passed on,
    // because RunCommand removes the first positional argument.
    for (const Command &c : commands)
        if (c.name == name)
            return RunCommand(c, QStringList{arguments.value(0, kProgram), name} + rest);
    // The command name is left empty, so the user is sent to the general help and not to a page
    // for a command that does not exist.
    return UsageError({}, QStringLiteral("неизвестная команда \"%1\"").arg(name));
}

} // namespace cli
