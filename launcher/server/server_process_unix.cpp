// Process groups on macOS and Linux: the server leads a session of its own, so one signal to
// the group reaches every process it started.
#include "launcher/server/server_process.h"

#include <csignal>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

void prepare_server_child(QProcess& process, int output_fd)
{
#if defined(__linux__)
    const pid_t launcher = ::getpid();
#endif
    process.setChildProcessModifier([output_fd
#if defined(__linux__)
                                     , launcher
#endif
    ] {
        ::setsid();
        ::dup2(output_fd, STDOUT_FILENO);
        ::dup2(output_fd, STDERR_FILENO);
#if defined(__linux__)
        // A launcher killed outright cannot stop its server; the kernel does it instead.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != launcher)
            ::_exit(127);
#endif
    });
}

void signal_process_group(qint64 leader_pid, bool kill)
{
    if (leader_pid <= 0)
        return;
    ::kill(-pid_t(leader_pid), kill ? SIGKILL : SIGTERM);
}
