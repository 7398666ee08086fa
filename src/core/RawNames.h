#pragma once
// Names whose bytes are not UTF-8. Qt takes every name on Linux as UTF-8 and
// puts U+FFFD for each byte that is not, so such a name never reaches the
// file it names: a read finds nothing, a write makes a file of another name.
// Such names are refused instead, saying which.
#include <QString>

// The first of argv[1] .. argv[argc - 1] whose bytes are not UTF-8, as it is
// shown (through ShownName, each such byte as \xNN); empty when all are.
QString NonUtf8Argument(int argc, const char *const *argv);
// The message both programs refuse such an argument with.
QString NonUtf8ArgumentMessage(const QString &shownArgument);

// Why a file can be neither read nor written: true when `fileName` (as Qt
// decoded it) stands for a file or folder whose name on disk is not UTF-8.
bool IsUndecodableFileName(const QString &fileName);
// The reason given for such a name.
QString UndecodableFileNameReason();
