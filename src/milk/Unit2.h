#pragma once
// The milk-analyzer window: port and device number, the version gate in front
// of every command, reads and writes of the active tab's image area, full
// snapshots, the analyzer clock, and the print template, indicator and
// measurement tabs with their setting files.
#include "AnalyzerWindow.h"
#include "ClGrid.h"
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
class QKeyEvent;
struct SettingFileKind;

class TForm2 : public TAnalyzerWindow {
    Q_OBJECT
public:
    // extraPorts: listed before the system's ports.
    explicit TForm2(const QStringList &extraPorts = {}, QWidget *parent = nullptr);
    ~TForm2() override;

    // Controls of this window only, under their layout names (the shared
    // ones are TAnalyzerWindow's).
    QWidget *TabPrint, *TabExtInd, *TabLastMeas;
    QGroupBox *GroupBox1, *GroupBox2;
    QFrame *Panel1, *Panel2;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7;
    QPushButton *btnWrite;
    TColorStringGrid *GridPrint, *GridLastMeas;
    QComboBox *cmbPrint;
    QSpinBox *SpinEdit1, *SpinEdit2, *SpinEdit3;
    QComboBox *cmbExtInd1, *cmbExtInd2, *cmbExtInd3, *cmbExtInd4;

    void ApplyCaptions();
    // Reads the clock back after a set without the link's error boxes;
    // false when it could not be read (the clock field is then empty).
    bool ReadClockBackQuietly();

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
    void GridPrintSelectCell(int ACol, int ARow);
    void cmbPrintChange();

protected:
    // A write is stopped by the write button.
    QPushButton *TransferButton(int tag, bool read) override;
    // What a finished read or write of a tab, or a snapshot, refreshes.
    void ShowTransferResult(int tag) override;
    QStringList RecordAreasRead(int tag) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // A changed "Печать" or "Внеш.инд" tab is lost on close: asked like an
    // unsaved snapshot.
    QString UnsavedEditsQuestion() const override;

private:
    // The controls of this window only, from the layout.
    void TakeOwnControls();
    void ConnectControls();
    void ReadRange(int tag, int first, int last);
    void WriteRange(int tag, int first, int last);
    int SlotAddress(const QComboBox *list) const;
    // The in-place list over the choice cell of m_listRow.
    void PlacePrintList();
    // After a scroll of the grid: the list moves with its cell, or goes
    // (without taking a choice) when the cell is out of sight.
    void FollowPrintList();
    void HidePrintList();
    // Keys of the in-place list: arrows browse it, Enter takes the entry
    // shown, Esc leaves the cell as it was; true when the key was used up.
    bool PrintListKey(QKeyEvent *key);

    // What the print and indicator tabs hold, compared with what they held
    // after the last read, file open, write or file save.
    QStringList TemplateState() const;
    QList<int> IndicatorState() const;
    // Nothing counts as changed before the window has taken its first state.
    bool TemplateChanged() const { return !m_templateBase.isEmpty() && TemplateState() != m_templateBase; }
    bool IndicatorChanged() const { return !m_indicatorBase.isEmpty() && IndicatorState() != m_indicatorBase; }
    void TemplateTaken()
    {
        m_templateBase = TemplateState();
        ShowChangedMarks();
    }
    void IndicatorTaken()
    {
        m_indicatorBase = IndicatorState();
        ShowChangedMarks();
    }
    // A changed tab shows a mark after its caption.
    void ShowChangedMarks();

    // The setting file of the active tab (print: .prn, indicator: .ind).
    const SettingFileKind *PageSettingFile() const;
    // A setting tab shows the image's values as unchanged ones, or puts its
    // own into the image for a file.
    void ShowSettingTab(const SettingFileKind &kind);
    void StoreSettingTab(const SettingFileKind &kind);
    // What the tab shows now counts as unchanged.
    void SettingTabTaken(const SettingFileKind &kind);

    Ui::TForm2 *ui;
    bool m_inPrintChange = false;
    int m_listRow = -1; // the row the in-place list was last put over
    QStringList m_templateBase, m_templateSent;
    QList<int> m_indicatorBase, m_indicatorSent;
};
