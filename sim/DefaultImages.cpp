// The memory of a freshly used analyzer of each model: firmware code, device
// number, settings and record areas with a few weeks' worth of measurements.
#include "SimAnalyzer.h"

#include "CodePage.h"
#include "FPConvert.h"

namespace {

class Writer {
public:
    Writer(DeviceImage &img, int at) : m_img(img), m_pos(at) {}
    int pos() const { return m_pos; }
    void seek(int at) { m_pos = at; }
    void byte(int v) { m_img[size_t(m_pos++)] = std::uint8_t(v); }
    void bytes(std::initializer_list<int> vs)
    {
        for (int v : vs)
            byte(v);
    }
    void word(int v)
    {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
    void dword(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte(int((v >> (8 * i)) & 0xFF));
    }
    void real(double v) { dword(EncodeDeviceFloat(v)); }
    void text(const char *s)
    {
        for (; *s; ++s)
            byte(std::uint8_t(*s));
    }
    void cp866(const QString &s)
    {
        for (char c : CodePageBytes(CodePage::Cp866, s))
            byte(std::uint8_t(c));
    }

private:
    DeviceImage &m_img;
    int m_pos;
};

int bcd(int v)
{
    return (v / 10) << 4 | (v % 10);
}

// Record-area header: n, letters, c, newest. Returns the address of slot 0.
int recordHeader(Writer &w, const QByteArray &letters, int slotCount, int newest)
{
    w.byte(int(letters.size()));
    w.text(letters.constData());
    w.byte(slotCount);
    w.byte(newest);
    return w.pos();
}

void writeMilk(DeviceImage &img)
{
    Writer w(img, 0);

    // Print template: one copy, two blank lines before, three after.
    w.seek(kTemplateFirst);
    w.bytes({1, 0x1B, 0x74, 0x11, 0x1B, 0x64, 2, 0x00, 0x01});
    auto line = [&](const QString &text, int code = 0, const QString &after = QString()) {
        w.cp866(text);
        if (code)
            w.bytes({0x00, code});
        w.cp866(after);
        w.bytes({0x0D, 0x0A});
    };
    line(QStringLiteral("   ПРОТОКОЛ АНАЛИЗА"));
    line(QStringLiteral("Дата: ____.____.______"));
    line(QStringLiteral("Проба N "), 6);
    line(QStringLiteral("Жир, %        "), 7);
    line(QStringLiteral("Белок, %      "), 8);
    // Code 10 is the line-feed byte: it must be read as a parameter here.
    line(QStringLiteral("СОМО "), 10, QStringLiteral(" %"));
    line(QStringLiteral("Плотность, кг/м3 "), 9);
    line(QString());
    line(QStringLiteral("Подпись ____________"));
    w.bytes({0x1B, 0x64, 3, 0x1D, 0x56, 0x01, 0x00, 0x00});

    // External indicator: temperature, fat, protein, solids-non-fat.
    w.seek(kIndicatorFirst);
    w.word(80);
    w.word(84);
    w.word(96);
    w.word(88);

    // Measurement log: group, six quantities, output signal, time, date.
    w.seek(kMilkLogAddress);
    constexpr int slotCount = 16, newest = 6;
    const int slot0 = recordHeader(w, "BFFFFFFWTD", slotCount, newest);
    constexpr int recordSize = 1 + 6 * 4 + 2 + 2 + 3;
    for (int j = 0; j < slotCount; ++j) { // j = 0 is the oldest record
        const int slot = (newest + 1 + j) % slotCount;
        w.seek(slot0 + slot * recordSize);
        w.byte(j % 4 + 1);
        w.real(18.2 + 0.1 * (j % 5));    // temperature
        w.real(3.45 + 0.05 * (j % 7));   // fat
        w.real(8.35 + 0.02 * (j % 6));   // solids-non-fat
        w.real(1028.5 + 0.25 * (j % 8)); // density
        w.real(3.10 + 0.03 * (j % 4));   // protein
        w.real(j % 5 == 3 ? 2.4 : 0.0);  // added water
        w.word(512 + 7 * j);             // output signal
        const int minutes = 8 * 60 + 15 + 23 * j;
        w.bytes({bcd(minutes % 60), bcd(minutes / 60)}); // 08:15 on
        w.bytes({bcd(12 + j / 8), bcd(3), bcd(15)});     // 12.03.15, 13.03.15
    }

    // Firmware "v4701": milk analyzer, generation 47.
    w.seek(kFirmwareFirst);
    w.text("v4701");
}

void writeBeverage(DeviceImage &img)
{
    Writer w(img, 0);

    // Notepad: stored samples with their main readings (dates are plain bytes).
    w.seek(kUsrPadAddress);
    {
        constexpr int slotCount = 14, newest = 9;
        const int slot0 = recordHeader(w, "IBFFFFFWTD", slotCount, newest);
        constexpr int recordSize = 4 + 1 + 5 * 4 + 2 + 2 + 3;
        for (int j = 0; j < slotCount; ++j) {
            const int slot = (newest + 1 + j) % slotCount;
            w.seek(slot0 + slot * recordSize);
            w.dword(std::uint32_t(1000 + j));  // record id
            w.byte(j % 3 + 1);                 // group
            w.real(20.0 + 0.1 * (j % 4));      // temperature
            w.real(40.0 - 0.05 * (j % 3));     // alcohol
            w.real(0.15 + 0.01 * (j % 5));     // extract
            w.real(0.10 + 0.01 * (j % 2));     // sugar extract
            w.real(0.9480 + 0.0002 * (j % 6)); // density
            w.word(300 + 11 * j);
            const int minutes = 9 * 60 + 10 + 17 * j;
            w.bytes({minutes % 60, minutes / 60}); // minutes, hours
            w.bytes({3 + j / 5, 4, 15});           // day, month, year
        }
    }

    // Measurements: one column per caption of the beverage tables.
    w.seek(kPadAddress);
    {
        constexpr int slotCount = 20, newest = 12;
        // Column 0 an id, then group, 22 quantities, output signal, four
        // more quantities, time, date.
        const QByteArray letters = "IB" + QByteArray(22, 'F') + "W" + QByteArray(4, 'F') + "TD";
        const int slot0 = recordHeader(w, letters, slotCount, newest);
        constexpr int recordSize = 4 + 1 + 22 * 4 + 2 + 4 * 4 + 2 + 3;
        for (int j = 0; j < slotCount; ++j) {
            const int slot = (newest + 1 + j) % slotCount;
            w.seek(slot0 + slot * recordSize);
            const double alcohol = 12.5 + 0.1 * (j % 6);
            const double extract = 2.8 + 0.05 * (j % 4);
            w.dword(std::uint32_t(5000 + j));
            w.byte(j % 5 + 1);
            w.real(20.0 + 0.1 * (j % 3));      // temperature
            w.real(alcohol);                   // alcohol
            w.real(extract);                   // extract
            w.real(1.9 + 0.02 * (j % 5));      // sugar extract
            w.real(0.9875 + 0.0001 * (j % 7)); // density
            w.real(0.9832);                    // density of the spirit part
            w.real(1.0110);                    // density of the extract part
            w.real(0.9893);                    // relative density
            w.real(alcohol * 0.789 / 0.9875);  // alcohol by volume
            w.real(28.4 + 0.5 * (j % 4));      // extract g/kg
            w.real(28.0 + 0.5 * (j % 4));      // extract g/l
            w.real(1.85);                      // sugar
            w.real(18.3);                      // sugar g/l
            w.real(0.95);                      // non-sugar extract
            w.real(62.1);                      // real degree of fermentation
            w.real(75.4);                      // apparent degree of fermentation
            w.real(0.70);                      // apparent extract
            for (int k = 0; k < 4; ++k)
                w.real(0.0);             // spare 1..4
            w.real(81.0 + j % 3);        // calories
            w.word(640 + 9 * j);         // output signal
            w.real(26.9);                // wine extract
            w.real(5.6 + 0.1 * (j % 3)); // titratable acidity
            w.real(0.0);                 // spare 5
            w.real(0.0);                 // spare 6
            const int minutes = 10 * 60 + 5 + 13 * j;
            w.bytes({minutes % 60, minutes / 60});
            w.bytes({20 + j / 10, 5, 15});
        }
    }

    // Firmware "s4801": "s" beverage analyzer; "4" lets a snapshot refresh the tables.
    w.seek(kFirmwareFirst);
    w.text("s4801");
    w.seek(kModelClassByte);
    w.byte(64);
}

} // namespace

DeviceImage SimAnalyzer::defaultImage(Model model)
{
    DeviceImage img;
    // Settings live in the low bank; the rest looks erased unless written.
    img.fill(0xFF);
    std::fill(img.begin(), img.begin() + kLowBankSize, 0);
    if (model == Model::Milk) {
        img[7] = 4;
        writeMilk(img);
    } else {
        writeBeverage(img);
    }
    // Device number 0, little-endian.
    img[4] = 0;
    img[5] = 0;
    return img;
}
