#pragma once
// The device link's events as a test sees them.
#include "EEP.h"

#include <QStringList>

namespace testsupport {

// Records the events of one component in the order they came.
struct LinkRecorder {
    QStringList events;
    int progress = 0;
    int complete = 0;
    int errorOpenPort = 0;
    int noAnswer = 0;
    bool error = false;
    bool busyDuringStart = true;
    bool busyDuringComplete = false;
    TransferProgress lastProgress; // as the link gave it at the last progress event

    void attach(TEEP &eep);
};

// A link on a port with a recorder attached: the set-up most transfer tests
// start from.
struct RecordedLink {
    TEEP eep;
    LinkRecorder rec;

    explicit RecordedLink(const QString &port)
    {
        eep.Port = port;
        rec.attach(eep);
    }
};

} // namespace testsupport
