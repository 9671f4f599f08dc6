#include "installer/platform/process_runner.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// `sudo` stays in the installer's group: in a background group it could not ask for the
// password on the terminal. It passes a termination request on to the command it runs.
bool runs_in_own_group(const QStringList& command)
{
    return command.isEmpty() || QFileInfo(command.first()).fileName() != QStringLiteral("sudo");
}

// Each tool gets a process group of its own, so a time-out or a cancel can end the tool
// together with the children it started (pip's builds, git's helpers, cmake's compilers).
void prepare_platform_start(QProcess& process, const RunOptions&)
{
    if (runs_in_own_group({process.program()}))
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void end_process_tree(qint64 process_id, bool own_group)
{
    if (process_id <= 0)
        return;
    if (own_group)
        ::kill(-pid_t(process_id), SIGKILL);
    else
        ::kill(pid_t(process_id), SIGTERM);
}
