#include "installer/platform/process_identity.h"

#include <QThread>

#include <csignal>
#include <sys/types.h>

// The same process is the same id with the same start time: a later process that got the id
// is never signalled.
bool stop_process(qint64 pid, int grace_ms)
{
    const QString started = process_start_time(pid);
    if (started.isEmpty())
        return true;
    ::kill(pid_t(pid), SIGTERM);
    for (int waited = 0; waited < grace_ms; waited += 50) {
        if (process_start_time(pid) != started)
            return true;
        QThread::msleep(50);
    }
    if (process_start_time(pid) == started)
        ::kill(pid_t(pid), SIGKILL);
    for (int waited = 0; waited < 2000; waited += 50) {
        if (process_start_time(pid) != started)
            return true;
        QThread::msleep(50);
    }
    return false;
}
