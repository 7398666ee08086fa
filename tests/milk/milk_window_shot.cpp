// Shows the milk-analyzer window against the simulated analyzer, takes a
// full snapshot, opens the measurement tab and saves a picture of the window.
// Usage: milk_window_shot OUTPUT.png [TAB] (run it under a real or virtual
// display); TAB is the page to show, 3 (measurements) unless given, or
// "progress": the main page while the snapshot runs, a third of it done.
#include "SimAnalyzer.h"
#include "Unit2.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    SimAnalyzer sim(SimAnalyzer::Model::Milk);
    QString error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    sim.setVersion(4);
    const bool progress = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("progress");
    if (progress) {
        SimFaults slow; // long enough for a time-left figure to settle
        slow.delayMs = 2;
        sim.setFaults(slow);
    }

    TForm2 window(QStringList{sim.portName()});
    window.show();
    QTimer::singleShot(200, &window, [&window] { window.btnReadFull->click(); });
    QTimer poll;
    poll.setInterval(50);
    int result = 1;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (progress) {
            if (window.Gauge1->value() < 33)
                return;
            poll.stop();
            result = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
            window.done(0);
            return;
        }
        if (window.EEP1->Busy() || !window.btnSaveFull->isEnabled())
            return;
        poll.stop();
        window.PageControl1->setCurrentIndex(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3);
        QTimer::singleShot(300, &window, [&] {
            result = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
            window.done(0);
        });
    });
    poll.start();
    QTimer::singleShot(120000, &window, [&window] { window.done(1); }); // never hang
    window.exec();
    return result;
}
