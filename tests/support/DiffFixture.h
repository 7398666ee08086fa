#pragma once
// Two images of one milk analyzer a visit apart: the simulator's memory,
// then the same with a template line changed and three measurements added.
// What the diff of them says, numbers written with a point.
#include "DeviceImage.h"

#include <QString>

namespace testsupport {

DeviceImage VisitBefore();
DeviceImage VisitAfter();
// The expected diff text; inRunningLocale() turns its points into the locale's.
extern const QString kVisitDiff;

} // namespace testsupport
