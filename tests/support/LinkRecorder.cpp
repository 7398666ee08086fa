/*
 * Hooks lambdas onto the link's callbacks that count them and sample the link's state while each
 * runs. They hold references to both objects, so recorder and link must stay in place while events
 * can come.
 */
#include "LinkRecorder.h"

#include <QTest>

namespace testsupport {

void LinkRecorder::attach(TEEP &eep)
{
    eep.OnStartReadWrite = [this, &eep](QObject *sender, bool read) {
        QCOMPARE(sender, &eep);
        busyDuringStart = eep.Busy();
        events << (read ? "start read" : "start write");
    };
    // Counted only, so that `events` keeps just starts and completions.
    eep.OnProgressReadWrite = [this, &eep](QObject *) {
        ++progress;
        lastProgress = eep.Progress();
    };
    eep.OnCompleteReadWrite = [this, &eep](QObject *, bool err) {
        ++complete;
        error = err;
        busyDuringComplete = eep.Busy();
        events << (err ? "complete error" : "complete");
    };
    eep.OnErrorOpenPort = [this](QObject *) { ++errorOpenPort; };
    eep.OnNoAnswerDevice = [this](QObject *) { ++noAnswer; };
}

} // namespace testsupport
