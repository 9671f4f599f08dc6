// Process groups on macOS and Linux: the server leads a session of its own, so one signal to
// the group reaches every process it started.
#include "launcher/server_process.h"

#include <csignal>
#include <unistd.h>

void place_in_own_process_group(QProcess& process)
{
    process.setChildProcessModifier([] { ::setsid(); });
}

void signal_process_group(qint64 leader_pid, bool kill)
{
    if (leader_pid <= 0)
        return;
    ::kill(-pid_t(leader_pid), kill ? SIGKILL : SIGTERM);
}
