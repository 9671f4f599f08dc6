#include "installer/platform/process_identity.h"

#include <QFile>

#include <sys/types.h>

namespace {

// /proc/{pid}/stat: "pid (name) state ... field 22 is the start time". The name may hold blanks
// and parentheses, so fields are counted after its last ')'.
QStringList fields_after_name(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    return QString::fromLatin1(text.mid(close + 1)).split(u' ', Qt::SkipEmptyParts);
}

}  // namespace

QString process_start_time(qint64 pid)
{
    if (pid <= 0)
        return {};
    const QStringList fields = fields_after_name(pid);
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == u"Z" || fields[0] == u"X")
        return {};
    return fields[19];
}

QStringList process_locations(qint64 pid)
{
    QStringList found;
    if (pid <= 0)
        return found;
    for (const char* link : {"exe", "cwd"}) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(link)));
        if (!target.isEmpty())
            found << target;
    }
    return found;
}
