#pragma once
// The beverage-analyzer window: firmware code and clock, full snapshots to
// and from files, and the notepad and measurement records of the analyzer.
#include "AnalyzerWindow.h"

#include <QString>

class TColorStringGrid;

namespace Ui {
class Form3;
}

class TForm3 : public TAnalyzerWindow {
    Q_OBJECT

public:
    // extraPorts: listed before the system's ports.
    explicit TForm3(const QStringList &extraPorts = {}, QWidget *parent = nullptr);
    ~TForm3() override;

    // Kinds of transfer kept in EEP1->Tag while it runs.
    enum : int {
        TagFull = kind::kSnapshot,
        TagFirmware = kind::kFirmwareRead,
        TagUsrPad = kind::kNotepadRead,
        TagPad = kind::kPadRead,
    };

    void ApplyCaptions();

    // A record area of the image into its grid.
    void ShowRecords(TColorStringGrid *grid, int address);
    void ClearGrid(TColorStringGrid *grid);
    bool SaveGridText(TColorStringGrid *grid, const QString &fileName, QString *why = nullptr);

    // Handlers.
    void FormCreate();
    void PageControl1Change();
    void btnReadClick();
    void btnReadFullClick();
    void btnSetTimeClick();
    void btnOpenClick();
    void btnSaveClick();
    void btnSaveFullClick();

protected:
    // A finished notepad or measurement read, or a snapshot, shows its records.
    void ShowTransferResult(int tag) override;
    QStringList RecordAreasRead(int tag) const override;

private:
    // Columns as wide as their texts, at least the default width.
    void FitColumns(TColorStringGrid *grid);

    Ui::Form3 *ui;
};
