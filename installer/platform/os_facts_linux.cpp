/*
 * Fills an OsFacts from uname(), sysconf(), /proc/cpuinfo and /proc/meminfo. A source that cannot
 * be read raises no error: its fields keep their defaults, except the logical core count, which
 * falls back to Qt's thread count.
 */
#include "installer/platform/os_facts.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString read_text(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

OsFacts collect_os_facts()
{
    OsFacts facts;
    facts.system = QStringLiteral("Linux");
    struct utsname names {};
    if (uname(&names) == 0)
        facts.release = QString::fromLocal8Bit(names.release);

    // Core ids repeat from one socket to the next, so a core is identified by socket and core
    // together. Two sockets with cores 0 and 1, each listed twice for its two threads, give 0/0,
    // 0/1, 1/0 and 1/1: four cores from eight entries.
    QSet<QString> cores;
    // Carried over between lines, because cpuinfo lists "physical id" ahead of "core id" within an
    // entry.
    QString physical_id;
    for (const QString& line : read_text("/proc/cpuinfo").split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == u"model name" && facts.processor.isEmpty())
            facts.processor = value;
        else if (key == u"physical id")
            physical_id = value;
        else if (key == u"core id")
            cores.insert(physical_id + u'/' + value);
    }
    // Some systems list no core ids; the count then stays empty instead of claiming 0.
    if (!cores.isEmpty())
        facts.physical_cores = int(cores.size());
    // The machine's processors, not the ones this process may run on (idealThreadCount()
    // follows the affinity mask, which taskset or a container's CPU set narrows).
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    facts.logical_cores = online > 0 ? int(online) : QThread::idealThreadCount();

    for (const QString& line : read_text("/proc/meminfo").split(u'\n')) {
        const QStringList parts = line.simplified().split(u' ');
        if (parts.size() >= 2 && parts[0] == u"MemTotal:") {
            // The figure is in units of 1024 bytes: "MemTotal: 16384 kB" becomes 16777216.
            facts.memory_total = parts[1].toULongLong() * 1024;
            break;
        }
    }
    return facts;
}
