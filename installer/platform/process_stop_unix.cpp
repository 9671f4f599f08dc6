#include "installer/platform/process_identity.h"

#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// The same process is the same id with the same start time: a later process that got the id
// is never signalled.
namespace {

// The group led by the process, when it leads one of its own (and it is not ours).
bool leads_own_group(pid_t pid)
{
    return ::getpgid(pid) == pid && pid != ::getpgrp();
}

}  // namespace

bool stop_process(qint64 pid, int grace_ms)
{
    const QString started = process_start_time(pid);
    if (started.isEmpty())
        return true;
    const pid_t target = pid_t(pid);
    const bool group = leads_own_group(target);
    // Checked while the leader still runs: its group id cannot be anyone else's then.
    const auto signal = [&](int sig) { ::kill(group ? -target : target, sig); };
    const bool ended = [&] {
        signal(SIGTERM);
        for (int waited = 0; waited < grace_ms; waited += 50) {
            if (process_start_time(pid) != started)
                return true;
            QThread::msleep(50);
        }
        if (process_start_time(pid) == started)
            signal(SIGKILL);
        for (int waited = 0; waited < 2000; waited += 50) {
            if (process_start_time(pid) != started)
                return true;
            QThread::msleep(50);
        }
        return false;
    }();
    // Children that outlived their leader still carry its group id; none else can until
    // the last of them is gone.
    if (group)
        ::kill(-target, SIGKILL);
    return ended;
}
