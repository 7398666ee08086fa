#include "ArchiveTable.h"

#include "FPConvert.h"
#include "ListStrings.h"
#include "RecordArea.h"

#include <QHash>

namespace archive {

namespace {

const FieldTable &FieldsOf(Model model)
{
    return model == Model::Milk ? MilkLogFields() : BeverageFields();
}

// The grid column of field k (1..n): the milk log shows field k in column
// k, the beverage areas in column k - 1.
int ColumnOf(Model model, int k)
{
    return model == Model::Milk ? k : k - 1;
}

bool Numeric(char letter)
{
    return letter == 'B' || letter == 'W' || letter == 'F';
}

// The value of text[from, from + count) when it is all ASCII digits, else -1.
int Digits(const QString &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "08:15", "8:15" as the windows write times; invalid otherwise. Read by
// hand: a pattern match per record costs more than the rest of its row.
QTime TimeOfText(const QString &text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    if ((colon != 1 && colon != 2) || text.size() != colon + 3)
        return QTime();
    const int h = Digits(text, 0, colon), m = Digits(text, colon + 1, 2);
    return h < 0 || m < 0 ? QTime() : QTime(h, m);
}

// "12/03/15" as the windows write dates (two-digit years of this century).
QDate DateOfText(const QString &text)
{
    const int slash = text.indexOf(QLatin1Char('/'));
    if ((slash != 1 && slash != 2) || text.size() != slash + 6 || text[slash + 3] != QLatin1Char('/'))
        return QDate();
    const int d = Digits(text, 0, slash), m = Digits(text, slash + 1, 2), y = Digits(text, slash + 4, 2);
    return d < 0 || m < 0 || y < 0 ? QDate() : QDate(2000 + y, m, d);
}

// The grid of one run of records with the same letters, and which column
// of it each field is in, with its caption (unique within the run).
struct Layout {
    Model model;
    QByteArray letters;
    std::vector<int> offsets;   // byte offset of field k - 1
    std::vector<QString> names; // field k - 1's name
    std::vector<QString> units; // FieldUnit of each name
};

Layout LayoutOf(Model model, const QByteArray &letters, const TextGrid &grid)
{
    Layout out{model, letters, {}, {}, {}};
    int offset = 0;
    QHash<QString, int> seen;
    for (int k = 1; k <= letters.size(); ++k) {
        out.offsets.push_back(offset);
        offset += FieldWidth(FieldsOf(model), std::uint8_t(letters[k - 1]));
        QString name = grid.Cell(ColumnOf(model, k), 0);
        if (name.isEmpty())
            name = QStringLiteral("Поле %1").arg(k);
        if (seen.contains(name))
            name += QStringLiteral(" (%1)").arg(k);
        seen.insert(name, k);
        out.names.push_back(name);
        out.units.push_back(FieldUnit(name));
    }
    return out;
}

// The caption grid of records with these letters: one record decoded.
Layout LayoutOf(Model model, const QByteArray &letters)
{
    const int size = SlotSize(FieldsOf(model), letters);
    const TextGrid grid = RecordsGrid(model, {{letters, QByteArray(size, '\x01')}}, QLocale::c());
    return LayoutOf(model, letters, grid);
}

// Calls each(k, letter, text) for the fields of grid row `row`.
template<typename Each> void Fields(const Layout &layout, const TextGrid &grid, int row, Each each)
{
    for (int k = 1; k <= layout.letters.size(); ++k)
        each(k, layout.letters[k - 1], grid.Cell(ColumnOf(layout.model, k), row));
}

// The typed reading of one record from its grid row.
DecodedRecord Decode(const Layout &layout, const TextGrid &grid, int row, const QByteArray &data)
{
    DecodedRecord out;
    // At most a value a field: grown a value at a time it was allocated
    // three or four times a record.
    out.values.reserve(size_t(layout.letters.size()));
    QDate date;
    QTime time;
    Fields(layout, grid, row, [&](int k, char letter, const QString &text) {
        const QString &name = layout.names[size_t(k - 1)];
        if (letter == 'T' && !time.isValid())
            time = TimeOfText(text);
        else if (letter == 'D' && !date.isValid())
            date = DateOfText(text);
        if (!Numeric(letter))
            return;
        std::optional<double> value;
        if (letter == 'F') {
            // The full value where the window shows one ("?" or blank: none).
            if (!text.isEmpty() && text != QLatin1String("?"))
                value = DecodeDeviceFloat(DeviceFloatWord(reinterpret_cast<const std::uint8_t *>(data.constData())
                                                          + layout.offsets[size_t(k - 1)]));
        } else if (!text.isEmpty()) {
            value = text.toInt();
        }
        if (letter != 'F' && name == GroupCaption()) {
            if (!out.group && value)
                out.group = int(*value);
            return;
        }
        out.values.push_back({name, layout.units[size_t(k - 1)], value});
    });
    if (date.isValid() && time.isValid())
        out.measuredAt = WallTime(date, time);
    return out;
}

// Runs of records with the same letters through the windows' decoder:
// calls each(index, layout, grid, row).
template<typename Each>
void DecodeRuns(Model model, const std::vector<StoredRecord> &records, const QLocale &locale, Each each)
{
    size_t i = 0;
    // A record the decoder refuses has an empty row of its own.
    const TextGrid none(0, 2);
    const Layout noLayout{model, {}, {}, {}, {}};
    RecordsGridBlocks blocks(model, locale, [&](const TextGrid *grid, int rows) {
        const Layout layout = grid ? LayoutOf(model, records[i].letters, *grid) : noLayout;
        for (int r = 0; r < rows; ++r)
            each(i + size_t(r), layout, grid ? *grid : none, r + 1);
        i += size_t(rows);
    });
    for (const StoredRecord &r : records)
        blocks.Add(r);
    blocks.Finish();
}

} // namespace

QDateTime WallTime(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

std::vector<DecodedRecord> DecodeRecords(Model model, const std::vector<StoredRecord> &records)
{
    std::vector<DecodedRecord> out(records.size());
    DecodeRuns(model, records, QLocale::c(), [&](size_t i, const Layout &layout, const TextGrid &grid, int row) {
        if (StoredRecordProblem(model, records[i].letters, records[i].data).isEmpty())
            out[i] = Decode(layout, grid, row, records[i].data);
    });
    return out;
}

QString FieldUnit(const QString &field)
{
    // Only what the analyzers' own texts say (the print template's "Жир, %",
    // "Плотность, кг/м3", the captions' "г/л").
    static const QHash<QString, QString> units = {
        {QStringLiteral("Температура"), QStringLiteral("°C")},  {QStringLiteral("Т.замерзания"), QStringLiteral("°C")},
        {QStringLiteral("Жир"), QStringLiteral("%")},           {QStringLiteral("Белок"), QStringLiteral("%")},
        {QStringLiteral("СОМО"), QStringLiteral("%")},          {QStringLiteral("Доб.вода"), QStringLiteral("%")},
        {QStringLiteral("Лактоза"), QStringLiteral("%")},       {QStringLiteral("Соли"), QStringLiteral("%")},
        {QStringLiteral("СМО"), QStringLiteral("%")},           {QStringLiteral("Плотность"), QStringLiteral("кг/м3")},
        {QStringLiteral("Экстр.г/кг"), QStringLiteral("г/кг")}, {QStringLiteral("Экстр.г/л"), QStringLiteral("г/л")},
        {QStringLiteral("Сахар г/л"), QStringLiteral("г/л")},
    };
    return units.value(field);
}

QString AreaTitle(const QString &area)
{
    if (area == QLatin1String("log"))
        return QStringLiteral("Журнал измерений");
    if (area == QLatin1String("notepad"))
        return QStringLiteral("Блокнот");
    if (area == QLatin1String("measurements"))
        return QStringLiteral("Измерения");
    return area;
}

std::vector<Column> RecordColumns(const QString &area, const QByteArray &letters)
{
    std::vector<Column> out = {
        {QStringLiteral("Анализатор"), {}, kSortAnalyzer},
        {QStringLiteral("Впервые прочитана"), {}, kSortFirstSeen},
        {QStringLiteral("Дата и время измерения"), {}, kSortMeasured},
    };
    const std::optional<Model> model = AreaModel(area);
    if (!model || StoredRecordProblem(*model, letters, QByteArray(SlotSize(FieldsOf(*model), letters), '\0')).size())
        return out;
    const Layout layout = LayoutOf(*model, letters);
    for (int k = 1; k <= letters.size(); ++k) {
        const char letter = letters[k - 1];
        // Skipped fields ('I') have no column in the window.
        if (FieldWidth(FieldsOf(*model), std::uint8_t(letter)) == 0 || letter == 'I')
            continue;
        const QString &name = layout.names[size_t(k - 1)];
        QString key;
        if (name == GroupCaption() && letter != 'F')
            key = kSortGroup;
        else if (Numeric(letter))
            key = name;
        out.push_back({name, FieldUnit(name), key});
    }
    return out;
}

std::vector<Row> RecordRows(const QString &area, const std::vector<Column> &columns,
                            const std::vector<TableRecord> &records, const QLocale &locale, CellTexts texts)
{
    const bool allTexts = texts == CellTexts::All;
    std::vector<Row> out(records.size(), Row(columns.size()));
    const std::optional<Model> model = AreaModel(area);
    if (!model)
        return out;
    QHash<QString, int> columnOf;
    for (size_t c = 0; c < columns.size(); ++c)
        columnOf.insert(columns[c].header, int(c));
    std::vector<StoredRecord> stored;
    stored.reserve(records.size());
    for (const TableRecord &r : records)
        stored.push_back({r.letters, r.data});
    const auto text = [](const QString &t) { return Cell{Cell::Kind::Text, t, 0, -1, {}}; };
    // The time's text only where it is kept: a locale's date format costs
    // more than the rest of the row.
    const auto time = [&](const QDateTime &value, const QDateTime &shown) {
        return value.isValid() ? Cell{Cell::Kind::DateTime,
                                      allTexts ? locale.toString(shown, QLocale::ShortFormat) : QString(), 0, -1, value}
                               : Cell{};
    };
    // Without the numbers' texts the window's decoder writes them in the C
    // locale, the cheapest to ask; the texts it leaves in text cells ("?",
    // times, dates) are the same in every locale.
    const QLocale decoding = allTexts ? locale : QLocale::c();
    QDateTime lastSeen;
    Cell seenCell;
    std::vector<int> columnOfField;
    std::vector<bool> valueField;
    DecodeRuns(*model, stored, decoding, [&](size_t i, const Layout &layout, const TextGrid &grid, int row) {
        Row &cells = out[i];
        const TableRecord &record = records[i];
        cells[0] = text(record.analyzer);
        // A pull's records share their first-seen time: converted once.
        if (record.firstSeen != lastSeen) {
            lastSeen = record.firstSeen;
            const QDateTime local = record.firstSeen.toLocalTime();
            seenCell = time(WallTime(local.date(), local.time()), local);
        }
        cells[1] = seenCell;
        if (!StoredRecordProblem(*model, record.letters, record.data).isEmpty())
            return;
        const DecodedRecord decoded = Decode(layout, grid, row, record.data);
        if (columns.size() > 2)
            cells[2] = time(decoded.measuredAt, decoded.measuredAt);
        // Each field's column and whether it is a value: once a block.
        if (row == 1) {
            columnOfField.clear();
            valueField.clear();
            for (int k = 1; k <= layout.letters.size(); ++k) {
                const QString &name = layout.names[size_t(k - 1)];
                const char letter = layout.letters[k - 1];
                columnOfField.push_back(columnOf.value(name, -1));
                valueField.push_back(Numeric(letter) && !(name == GroupCaption() && letter != 'F'));
            }
        }
        size_t v = 0;
        Fields(layout, grid, row, [&](int k, char letter, const QString &shown) {
            const int c = columnOfField[size_t(k - 1)];
            const bool value = valueField[size_t(k - 1)];
            double number = 0;
            bool known = false;
            if (value && v < decoded.values.size()) {
                known = decoded.values[v].value.has_value();
                number = decoded.values[v++].value.value_or(0);
            }
            if (c < 3 || shown.isEmpty())
                return;
            if (letter == 'B' || letter == 'W')
                cells[size_t(c)] = Cell{Cell::Kind::Number, allTexts ? shown : QString(), double(shown.toInt()), 0, {}};
            else if (letter == 'F' && known)
                cells[size_t(c)] = Cell{Cell::Kind::Number, allTexts ? shown : QString(), number, 2, {}};
            else
                cells[size_t(c)] = text(shown);
        });
    });
    return out;
}

Table StatementTable(const Statement &statement, const QLocale &locale)
{
    Table out;
    out.title = QStringLiteral("Ведомость");
    out.columns = {{GroupCaption(), {}, {}}, {QStringLiteral("Измерений"), {}, {}}};
    for (const FieldValue &f : statement.fields)
        for (const QString &what : {QStringLiteral("среднее"), QStringLiteral("мин"), QStringLiteral("макс")})
            out.columns.push_back({f.field + QLatin1Char(' ') + what, f.unit, {}});
    const auto number = [&](double v, int decimals) {
        return Cell{
            Cell::Kind::Number, decimals == 0 ? QString::number(qint64(v)) : FloatText(v, locale), v, decimals, {}};
    };
    for (const StatementRow &row : statement.rows) {
        Row cells;
        cells.push_back(row.group ? number(*row.group, 0)
                                  : Cell{Cell::Kind::Text, QStringLiteral("без группы"), 0, -1, {}});
        cells.push_back(number(double(row.records), 0));
        for (const FieldStats &s : row.stats) {
            if (s.count == 0) {
                cells.insert(cells.end(), 3, Cell{});
                continue;
            }
            cells.push_back(number(s.mean, 2));
            cells.push_back(number(s.min, 2));
            cells.push_back(number(s.max, 2));
        }
        out.rows.push_back(std::move(cells));
    }
    return out;
}

} // namespace archive
