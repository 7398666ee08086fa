#pragma once
// The receipt print template (kTemplateRange) and its editable view.
#include "DeviceImage.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

constexpr int kTemplateRows = 50; // grid rows including the caption row

// Rows 1..49 of the template grid; index = grid row, index 0 is unused.
struct PrintTemplateView {
    std::array<QString, kTemplateRows> text;   // column 1
    std::array<QString, kTemplateRows> choice; // column 2, one of PrintChoices() or other text
    int linesBefore = 1;
    int linesAfter = 1;
    int copies = 1;
};

// The view of the template area. Counts are the raw bytes (the window clamps
// them to 1..15). At most 48 lines; "<Конец чека>" marks the row where the
// walk stopped. Never reads past kTemplateLast: when the area ends before a stop
// byte, the end marker goes into the current row and linesAfter is 0
// (likewise when the byte two places after the stop lies past kTemplateLast).
PrintTemplateView DecodePrintTemplate(const DeviceImage &image);

// A row's text as the printer's code page 866, one byte per character:
// characters the code page lacks become '?', and NUL, LF, CR, ESC and GS,
// which the template uses as structure, are dropped.
QByteArray TemplateTextBytes(const QString &text);

struct StoreResult {
    bool ok = true;
    int refusedRow = -1; // grid row of the refused placeholder, -1 when none
    QString message;     // the refusal text, empty when none
};

// Rebuilds kTemplateRange from the view. Counts are stored as their low 8 bits.
// A row is stored only when its text, placeholder pair, line end and the
// closing trailer still fit by kTemplateLast; the first row that does not ends the
// body. A placeholder that needs version 4 or higher with a lower version is
// refused after its row was written; the trailer closes the template there.
StoreResult EncodePrintTemplate(DeviceImage &image, const PrintTemplateView &view, std::uint8_t version);
