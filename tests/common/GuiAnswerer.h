#pragma once
// Answers modal boxes and file dialogs as a person would, and records what
// the boxes said, so GUI tests can check the texts the user sees.
#include <QApplication>
#include <QFileDialog>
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
    };

    explicit GuiAnswerer(QObject *parent = nullptr) : QObject(parent)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start();
    }

    // Next file dialogs: the name to type; an empty string cancels.
    void queueFileName(const QString &name) { m_fileNames.enqueue(name); }
    // What each file dialog looked like when it came up.
    struct Dialog {
        QStringList nameFilters;
        QString defaultSuffix;
        QString proposedName;
        bool save;
    };

    QVector<Box> boxes;
    QVector<Dialog> dialogs;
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
    }

private:
    bool seen(QObject *o) const
    {
        for (const auto &p : m_seen)
            if (p == o)
                return true;
        return false;
    }
    void answer()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            if (seen(box))
                return;
            m_seen.append(box);
            boxes.append({box->windowTitle(), box->text(), box->icon()});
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
        if (auto *dlg = qobject_cast<QFileDialog *>(w)) {
            if (seen(dlg))
                return;
            m_seen.append(dlg);
            const bool save = dlg->acceptMode() == QFileDialog::AcceptSave;
            QString proposed;
            if (auto *edit = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = edit->text();
            dialogs.append({dlg->nameFilters(), dlg->defaultSuffix(), proposed, save});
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

    QTimer m_timer;
    QQueue<QString> m_fileNames;
    QVector<QPointer<QObject>> m_seen; // QPointer: a new box may reuse an old address
};
