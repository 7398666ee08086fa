#pragma once
// The beverage-analyzer window: firmware code and clock, full snapshots to
// and from files, and the notepad and measurement records of the analyzer.
#include "EEP.h"
#include "WindowCommon.h"

#include <QDialog>
#include <QString>
#include <memory>

class QTimer;
class TColorStringGrid;

namespace Ui {
class Form3;
}

class TForm3 : public TAnalyzerDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget *parent = nullptr);
    ~TForm3() override;

    // Kinds of transfer kept in EEP1->Tag while it runs.
    enum : int { TagFull = 0, TagFirmware = 1, TagUsrPad = 3, TagPad = 4 };

    Ui::Form3 *ui;
    // Owned by the window; destroyed before the controls so that no event of
    // a transfer still running reaches them.
    TEEP *EEP1 = nullptr;
    QTimer *Timer1 = nullptr;
    // Last clock value read from the analyzer; 0 when none is known.
    double DeviceTime = 0;

    void ApplyCaptions();
    void ReadClock();
    void ShowClock(double value);

    // A record area of the image into its grid.
    void ShowRecords(TColorStringGrid *grid, int address);
    void ClearGrid(TColorStringGrid *grid);
    bool SaveGridText(TColorStringGrid *grid, const QString &fileName);

    // Handlers.
    void FormCreate();
    void PageControl1Change();
    void btnReadClick();
    void btnReadFullClick();
    void btnSetTimeClick();
    void btnOpenClick();
    void btnSaveClick();
    void btnSaveFullClick();
    void Timer1Timer();
    void EEP1StartReadWrite(QObject *Sender, bool TheRead);
    void EEP1ProgressReadWrite(QObject *Sender);
    void EEP1CompleteReadWrite(QObject *Sender, bool Error);
    void EEP1ErrorOpenPort(QObject *Sender);
    void EEP1NoAnswerDevice(QObject *Sender);

protected:
    QString CloseQuestion() const override;

private:
    // DeviceNumber from NumberEdit1 (nearest integer) and Port from ComboBox1.
    void PrepareExchange();
    // Columns as wide as their texts, at least the default width.
    void FitColumns(TColorStringGrid *grid);

    bool m_snapshotUnsaved = false; // a full snapshot not yet saved to a file
};
