#pragma once
// Answers modal boxes and file dialogs as a person would, and records what
// the boxes said, so GUI tests can check the texts the user sees. It reacts
// to the dialog being shown (an application-wide event filter), so a test
// waits for nothing but the event loop.
#include "EEP.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <QVector>

class GuiAnswerer : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton defaultButton;
        QStringList buttonTexts;
    };

    explicit GuiAnswerer(QObject *parent = nullptr) : QObject(parent)
    {
        // Qt's own dialogs, which a test can answer (the program uses the
        // platform's where it has them).
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        qApp->installEventFilter(this);
    }
    ~GuiAnswerer() override { qApp->removeEventFilter(this); }

    // Next file dialogs: the name to type; an empty string cancels.
    void queueFileName(const QString &name) { m_fileNames.enqueue(name); }
    // What each file dialog looked like when it came up.
    struct Dialog {
        QStringList nameFilters;
        QString defaultSuffix;
        QString proposedName;
        bool save;
        QString directory; // where it started
    };

    QVector<Box> boxes;
    QVector<Dialog> dialogs;
    // Text questions (the archive's name of an analyzer): what each asked and
    // proposed. Answered with the next queued text (a null one cancels), or
    // with what it proposes.
    struct Question {
        QString label;
        QString proposed;
    };
    QVector<Question> questions;
    QQueue<QString> answers;
    // Button to press in the next boxes (default: the box's default/OK).
    QQueue<QMessageBox::StandardButton> boxButtons;

    QStringList texts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }
    void clear()
    {
        boxes.clear();
        dialogs.clear();
        questions.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Answered once the dialog's own loop runs, as a person would.
        if (event->type() == QEvent::Show
            && (qobject_cast<QMessageBox *>(watched) || qobject_cast<QFileDialog *>(watched)
                || qobject_cast<QInputDialog *>(watched))) {
            QPointer<QObject> dialog = watched;
            QMetaObject::invokeMethod(
                this,
                [this, dialog] {
                    if (dialog)
                        answer(static_cast<QWidget *>(dialog.data()));
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void answer(QWidget *w)
    {
        if (!w->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            QStringList buttonTexts;
            for (QAbstractButton *b : box->buttons())
                buttonTexts << b->text();
            const QMessageBox::StandardButton def =
                box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            boxes.append({box->windowTitle(), box->text(), box->icon(), def, buttonTexts});
            QAbstractButton *button = nullptr;
            if (!boxButtons.isEmpty())
                button = box->button(boxButtons.dequeue());
            if (!button)
                button = box->defaultButton();
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (button)
                button->click();
            else
                box->accept();
            return;
        }
        if (auto *ask = qobject_cast<QInputDialog *>(w)) {
            questions.append({ask->labelText(), ask->textValue()});
            const QString text = answers.isEmpty() ? ask->textValue() : answers.dequeue();
            if (text.isNull()) {
                ask->reject();
                return;
            }
            ask->setTextValue(text);
            ask->accept();
            return;
        }
        if (auto *dlg = qobject_cast<QFileDialog *>(w)) {
            const bool save = dlg->acceptMode() == QFileDialog::AcceptSave;
            QString proposed;
            if (auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = edit->text();
            dialogs.append({dlg->nameFilters(), dlg->defaultSuffix(), proposed, save, dlg->directory().absolutePath()});
            const QString name = m_fileNames.isEmpty() ? QString() : m_fileNames.dequeue();
            if (name.isEmpty()) {
                dlg->reject();
                return;
            }
            // Typed into the name field and confirmed, as a person does.
            if (auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(name);
            else
                dlg->selectFile(name);
            QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
        }
    }

    QQueue<QString> m_fileNames;
};

// Runs the event loop until the link's running transfer has ended (its
// completion handler has run); false when it still runs after timeoutMs.
inline bool WaitTransferEnd(TEEP *eep, int timeoutMs = 60000)
{
    if (!eep->Busy())
        return true;
    QEventLoop loop;
    const TEEP::TCompleteEvent previous = eep->OnCompleteReadWrite;
    eep->OnCompleteReadWrite = [&loop, previous](QObject *sender, bool error) {
        if (previous)
            previous(sender, error);
        loop.quit();
    };
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    eep->OnCompleteReadWrite = previous;
    return !eep->Busy();
}
