#pragma once
// The milk-analyzer window: port and device number, the version gate in front
// of every command, reads and writes of the active tab's image area, full
// snapshots, the analyzer clock, and the print template, indicator and
// measurement tabs with their setting files.
#include "ClGrid.h"
#include "EEP.h"
#include "WindowCommon.h"
#include "numedit.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdint>

namespace Ui {
class TForm2;
}

class QFileDialog;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // Controls, under their layout names.
    QTabWidget *PageControl1;
    QWidget *TabMain, *TabPrint, *TabExtInd, *TabLastMeas;
    QGroupBox *GroupBox1, *GroupBox2;
    QFrame *Panel1, *Panel2;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7;
    QComboBox *ComboBox1;
    TNumberEdit *NumberEdit1;
    QPushButton *btnOpen, *btnSave, *btnRead, *btnWrite;
    QPushButton *btnSetTime, *btnReadFull, *btnSaveFull;
    QLineEdit *versProg, *IndTime;
    TColorStringGrid *GridPrint, *GridLastMeas;
    QComboBox *cmbPrint;
    QSpinBox *SpinEdit1, *SpinEdit2, *SpinEdit3;
    QComboBox *cmbExtInd1, *cmbExtInd2, *cmbExtInd3, *cmbExtInd4;
    TGauge *Gauge1;
    QTimer *Timer1;
    TEEP *EEP1;

    // The analyzer's clock as last read (days since 1899-12-30); 0: none.
    double DeviceTime = 0;

    void ApplyCaptions();
    void ReadClock();
    void ShowClock(double value);

    // Print tab.
    void ShowPrintTemplate();
    bool StorePrintTemplate(std::uint8_t version);
    // Indicator tab.
    void FillIndicatorChoices(QComboBox *list);
    void ShowIndicatorSetting(QComboBox *list);
    bool StoreIndicatorSetting(QComboBox *list, std::uint8_t version);
    // Measurement tab.
    bool ShowLog(TColorStringGrid *grid, int address);

public slots:
    void FormCreate();
    void FormResize();
    void PageControl1Change();
    void btnReadClick();
    void btnWriteClick();
    void btnReadFullClick();
    void btnSaveFullClick();
    void btnSetTimeClick();
    void btnOpenClick();
    void btnSaveClick();
    void Timer1Timer();
    void GridPrintSelectCell(int ACol, int ARow);
    void cmbPrintChange();

    void EEP1StartReadWrite(QObject *Sender, bool TheRead);
    void EEP1ProgressReadWrite(QObject *Sender);
    void EEP1CompleteReadWrite(QObject *Sender, bool Error);
    void EEP1ErrorOpenPort(QObject *Sender);
    void EEP1NoAnswerDevice(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Device number and port from the controls, then the version query.
    std::uint8_t Prologue(bool fullSnapshot = false);
    void ReadRange(int tag, int first, int last);
    void WriteRange(int tag, int first, int last);
    void ShowVersionError();
    int SlotAddress(const QComboBox *list) const;

    Ui::TForm2 *ui;
    QString m_lastDir; // where the file dialogs were last left
    bool m_inPrintChange = false;
    int m_listRow = -1; // the row the in-place list was last put over
};
