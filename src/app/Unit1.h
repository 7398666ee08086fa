#pragma once
// The model chooser: the program's main window.
#include <QButtonGroup>
#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TForm1;
}

class QPushButton;
class TAnalyzerWindow;

class TForm1 : public QDialog {
    Q_OBJECT
public:
    // extraPorts: what the model windows list before the system's ports.
    explicit TForm1(const QStringList &extraPorts = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Index of the chosen model, -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The choices are kept for the user between runs: the model chosen last
    // is chosen now, and the model window brings back and keeps its own
    // (TAnalyzerWindow::RememberAs). Off unless asked for.
    void RememberChoices();
    // The model window opened by Button1Click (it lives until the program ends).
    TAnalyzerWindow *ModelWindow() const { return m_modelWindow.get(); }

public slots:
    void Button1Click();
    // The archive window, beside the chooser.
    void ArchiveClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TForm1> ui;
    QButtonGroup m_items;
    const QStringList m_extraPorts;
    bool m_remember = false;
    std::unique_ptr<TAnalyzerWindow> m_modelWindow;
    QPushButton *m_archiveButton = nullptr;
};
