#pragma once
// Closing a window as the user does (title-bar button, Alt+F4). Include it in
// one source file of a test program: it instantiates the sender below.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>

// The window system's close arrives as a spontaneous event; QCoreApplication
// keeps the sender of such events to itself, so it is reached through an
// explicit instantiation.
bool SendSpontaneous(QObject *receiver, QEvent *event);
template<bool (*Send)(QObject *, QEvent *)> struct SpontaneousSender {
    friend bool SendSpontaneous(QObject *receiver, QEvent *event) { return Send(receiver, event); }
};
template struct SpontaneousSender<&QCoreApplication::sendSpontaneousEvent>;

// Closes a window as its title-bar button does; true when it went.
inline bool CloseByUser(QWidget *window)
{
    QCloseEvent event;
    SendSpontaneous(window, &event);
    QCoreApplication::processEvents();
    return !window->isVisible();
}
