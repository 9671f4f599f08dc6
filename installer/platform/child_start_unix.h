#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

// What happens between fork and exec when the installer starts a tool or the server: only
// calls that are safe in a forked child of a threaded program.

// Closes every descriptor from `first` on, in a child between fork and exec: a tool or the
// server must not hold the installer's pipes, locks or sockets.
inline void close_from(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0U) == 0)
        return;
#endif
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
                        : 4096;
    for (int fd = first; fd < top; ++fd)
        ::close(fd);
}

// Hands the child the default signal state: nothing blocked, nothing ignored, no handler. What
// the installer (or whatever started it) blocks or ignores is not passed on, or a user's `kill`
// and Ctrl+C would not reach a tool, and the server would not stop on SIGTERM.
inline void default_signal_state()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP)
            continue;
        if (::signal(signal_number, SIG_DFL) != SIG_ERR || errno != EINVAL)
            continue;
#ifdef __linux__
        // The C library keeps a few signals for itself (32 and 33 with glibc) and refuses to
        // touch them, yet one ignored by an ancestor is inherited all the same: ask the kernel.
        struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            unsigned long mask;
        } action{SIG_DFL, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, signal_number, &action, nullptr, sizeof action.mask);
#endif
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}
