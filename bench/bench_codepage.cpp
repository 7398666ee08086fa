// Code-page conversion benchmark: the own tables against ICU's converter (by
// name, where Qt has ICU) on a long export-like text. Prints ns per character.
#include "CodePage.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdio>

namespace {

constexpr int kRounds = 20;

template<typename F> double NsPerChar(qsizetype chars, F &&run)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i)
        run();
    return double(timer.nsecsElapsed()) / double(chars) / kRounds;
}

} // namespace

int main()
{
    // A record table row: Cyrillic captions, digits, TABs, a sign 866 has.
    QString text;
    while (text.size() < 1000000)
        text += QStringLiteral("№ гр.\tТемпература\t12:30\t01/02/26\tЖир, %\t3,45\t░\r\n");

    volatile qsizetype sink = 0;
    for (const CodePage page : {CodePage::Cp866, CodePage::Cp1251}) {
        const char *name = page == CodePage::Cp866 ? "IBM866" : "windows-1251";
        const QByteArray bytes = CodePageBytes(page, text);
        const double ownEnc = NsPerChar(text.size(), [&] { sink = sink + CodePageBytes(page, text).size(); });
        const double ownDec = NsPerChar(bytes.size(), [&] { sink = sink + CodePageText(page, bytes).size(); });
        std::printf("%-13s own tables: encode %.2f ns/char, decode %.2f ns/char\n", name, ownEnc, ownDec);
        if (QStringEncoder(name).isValid()) {
            const double icuEnc =
                NsPerChar(text.size(), [&] { sink = sink + QByteArray(QStringEncoder(name).encode(text)).size(); });
            const double icuDec =
                NsPerChar(bytes.size(), [&] { sink = sink + QString(QStringDecoder(name).decode(bytes)).size(); });
            std::printf("%-13s ICU:        encode %.2f ns/char, decode %.2f ns/char\n", name, icuEnc, icuDec);
        }
    }
    return 0;
}
