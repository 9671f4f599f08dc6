#include "installer/platform/process_identity.h"

#include <QThread>

#include <csignal>
#include <libproc.h>
#include <sys/proc_info.h>

QString process_start_time(qint64 pid)
{
    if (pid <= 0)
        return {};
    proc_bsdinfo info{};
    if (proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != int(sizeof info))
        return {};
    if (info.pbi_status == SZOMB)
        return {};
    return QStringLiteral("%1.%2").arg(info.pbi_start_tvsec).arg(info.pbi_start_tvusec, 6, 10, QLatin1Char('0'));
}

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
    ::kill(pid_t(pid), SIGKILL);
    for (int waited = 0; waited < 2000; waited += 50) {
        if (process_start_time(pid) != started)
            return true;
        QThread::msleep(50);
    }
    return false;
}
