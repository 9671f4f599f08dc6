/*
 * Carries a termination signal out of its handler and onto the event loop: on_signal writes the
 * number as one byte into a pipe, and a notifier on the read end emits received for it.
 */
#include "launcher/exit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler may only do async-signal-safe things: it writes the number into a pipe that the
// event loop watches.
int wake_pipe[2] = {-1, -1};

void on_signal(int number)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void ExitSignals::ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    ignore_broken_pipe();
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(wake_pipe[0], QSocketNotifier::Read, this);
    watcher_ = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // The read end does not block, so this empties the pipe and then returns to the event
        // loop.
        while (::read(wake_pipe[0], &byte, 1) == 1)
            emit received(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handled)
        ::sigaction(number, &action, nullptr);
}

ExitSignals::~ExitSignals()
{
    for (int number : handled)
        std::signal(number, SIG_DFL);
}
