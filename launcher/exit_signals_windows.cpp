#include "launcher/exit_signals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>

#include <csignal>

#include <windows.h>

namespace {

// Only touched on the UI thread.
QPointer<ExitSignals> receiver;
// Set once the launcher is done with a request (the object is gone).
HANDLE finished = nullptr;

void deliver(int number)
{
    if (receiver)
        emit receiver->received(number);
}

BOOL WINAPI on_console_event(DWORD event)
{
    const int number = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    // A thread of the system's runs this; the stop runs on the UI thread.
    QMetaObject::invokeMethod(qApp, [number] { deliver(number); }, Qt::QueuedConnection);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The console closing, log-off, shut-down: Windows ends the process as soon as this
    // returns, so wait (within the few seconds Windows grants) for the launcher to finish.
    if (finished)
        WaitForSingleObject(finished, 10000);
    return TRUE;
}

// A program with windows hears the end of the session as WM_ENDSESSION, not as a console
// event, and may be ended as soon as the message returns: the request is delivered at once.
// Terminating the server is immediate on Windows, so it is gone before the launcher is.
class EndSessionFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG" || !message)
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // Every top-level window gets the message; one request is enough.
        if (msg->message == WM_ENDSESSION && msg->wParam && !delivered_) {
            delivered_ = true;
            deliver(SIGTERM);
        }
        return false;
    }

private:
    bool delivered_ = false;
};

class FilterHolder : public QObject {
public:
    explicit FilterHolder(QObject* parent) : QObject(parent)
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installNativeEventFilter(&filter_);
    }
    ~FilterHolder() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(&filter_);
    }

private:
    EndSessionFilter filter_;
};

}  // namespace

// Windows does not end a program for writing to a closed pipe.
void ExitSignals::ignore_broken_pipe() {}

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    receiver = this;
    if (!finished)
        finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(finished);
    watcher_ = new FilterHolder(this);
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

ExitSignals::~ExitSignals()
{
    SetConsoleCtrlHandler(&on_console_event, FALSE);
    if (finished)
        SetEvent(finished);
}
