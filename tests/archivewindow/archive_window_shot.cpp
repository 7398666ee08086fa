// A picture of the archive window's trend chart (docs/archive-trend.png):
// three suppliers' fat over six weeks, one line per group. Not a test.
// Usage: archive_window_shot OUTPUT.png (under a real or virtual display)
#include "Archive.h"
#include "ArchiveWindow.h"
#include "FPConvert.h"

#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
// Puts the tens in the high four bits and the units in the low four: 42 becomes 0x42. It holds for
// 0 to 99, hence the % 100 on the year.
int Bcd(int v)
{
    return (v / 10) * 16 + v % 10;
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("archive.sqlite"));
    {
        // The inner block ends the archive's life before the window opens the same database file.
        archive::Archive a;
        if (!a.Open(db)) {
            std::fprintf(stderr, "%s\n", qPrintable(a.Error()));
            return 1;
        }
        archive::Batch b;
        // The window below is opened for this analyzer, so the two names must stay equal.
        b.analyzer = QStringLiteral("Пункт приёма №1");
        b.firmware = QStringLiteral("v4701");
        b.seen = QDateTime::currentDateTimeUtc();
        archive::AreaRecords log;
        log.area = QStringLiteral("log");
        // The milk analyzer's own log layout: group, six quantities, output
        // signal, time, date.
        log.letters = "BFFFFFFWTD";
        for (int day = 0; day < 42; ++day) {
            const QDate d = QDate(2026, 3, 1).addDays(day);
            for (int group = 1; group <= 3; ++group) {
                // The groups lie 0.25 apart, with a slow wave and a small repeating scatter on
                // top. Day 0 of group 1 gives 3.30 + 0.25 + 0.15 + 0.02 = 3.72. Nothing is random,
                // so the curves are the same on a later run.
                const double fat =
                    3.30 + 0.25 * group + 0.18 * std::sin(day / 5.0 + group) + 0.01 * ((day * 37 + group * 11) % 9);
                const double quantities[6] = {18.2, fat, 8.4, 1028.5, 3.1, 0.0};
                // The size must match the letters: 1 for B, six F of 4, 2 for W, 2 for T and 3 for
                // D, 32 bytes together.
                QByteArray r(1 + 6 * 4 + 2 + 2 + 3, '\0');
                r[0] = char(group);
                for (int q = 0; q < 6; ++q) {
                    const std::uint32_t word = EncodeDeviceFloat(quantities[q]);
                    for (int i = 0; i < 4; ++i)
                        r[1 + 4 * q + i] = char((word >> (8 * i)) & 0xFF);
                }
                r[25] = char(512 & 0xFF);
                r[26] = char(512 >> 8);
                // The time is stored with the minute before the hour, and the date as day, month,
                // year.
                r[27] = char(Bcd((group * 13) % 60));
                r[28] = char(Bcd(7 + group));
                r[29] = char(Bcd(d.day()));
                r[30] = char(Bcd(d.month()));
                r[31] = char(Bcd(d.year() % 100));
                log.records.push_back(r);
            }
        }
        b.areas.push_back(log);
        if (!a.Store(b)) {
            std::fprintf(stderr, "%s\n", qPrintable(a.Error()));
            return 1;
        }
    }
    TArchiveWindow window(db, QStringLiteral("Пункт приёма №1"));
    window.resize(900, 600);
    window.show();
    window.Tabs->setCurrentWidget(window.TabChart);
    // Stays 1 if the window is closed before a picture was saved, so the exit code reports it.
    int result = 1;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!window.Settled() || window.Chart()->series().isEmpty())
            return;
        // Choosing another field makes the window load again, so the handler returns and lets a
        // later tick find the chart ready with the field already chosen.
        const int fat = window.cmbField->findText(QStringLiteral("Жир"), Qt::MatchStartsWith);
        if (fat >= 0 && window.cmbField->currentIndex() != fat) {
            window.cmbField->setCurrentIndex(fat);
            return;
        }
        // Stopped before the delayed grab, or further ticks in those 300 ms would schedule more of
        // them.
        poll.stop();
        QTimer::singleShot(300, &window, [&] {
            result = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
            // Closing the last window ends app.exec(), after which main returns the result.
            window.done(0);
        });
    });
    poll.start();
    app.exec();
    return result;
}
