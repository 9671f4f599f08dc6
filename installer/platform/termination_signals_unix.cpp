#include "installer/platform/termination_signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

void call_on_termination(std::function<void(int exit_status)> handler)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked here, so in every thread started later too: only the waiting thread takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, handler = std::move(handler)] {
        int received = 0;
        while (sigwait(&signals, &received) == 0)
            handler(128 + received);
    }).detach();
}
