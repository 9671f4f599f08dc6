#include "installer/platform/process_identity.h"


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
