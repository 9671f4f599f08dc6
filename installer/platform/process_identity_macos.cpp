/*
 * Asks libproc about one process id and turns the answers into a start-time text and a list of
 * paths, both empty when nothing can be read.
 */
#include "installer/platform/process_identity.h"


#include <libproc.h>
#include <sys/proc_info.h>

QString process_start_time(qint64 pid)
{
    if (pid <= 0)
        return {};
    proc_bsdinfo info{};
    // The call returns the number of bytes filled in, so anything but the full struct size counts
    // as no answer.
    if (proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != int(sizeof info))
        return {};
    if (info.pbi_status == SZOMB)
        return {};
    // Microseconds are zero-padded to six digits: 12 s and 345 µs give "12.000345".
    return QStringLiteral("%1.%2").arg(info.pbi_start_tvsec).arg(info.pbi_start_tvusec, 6, 10, QLatin1Char('0'));
}

QStringList process_locations(qint64 pid)
{
    QStringList found;
    if (pid <= 0)
        return found;
    char path[PROC_PIDPATHINFO_MAXSIZE] = {};
    if (proc_pidpath(int(pid), path, sizeof path) > 0)
        found << QString::fromLocal8Bit(path);
    struct proc_vnodepathinfo vnodes {};
    if (proc_pidinfo(int(pid), PROC_PIDVNODEPATHINFO, 0, &vnodes, sizeof vnodes) == int(sizeof vnodes))
        found << QString::fromLocal8Bit(vnodes.pvi_cdir.vip_path);
    return found;
}
