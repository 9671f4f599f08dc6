// The Linux reading of the machine behind the "System Information" box.
#include "core/errors.h"
#include "launcher/system_info.h"

#include <QFile>
#include <QSet>
#include <QThread>

#include <sys/utsname.h>

namespace {

// A file that cannot be opened reads as empty text, so the loops below find no fields:
// read_cpuinfo() then returns blanks, while read_meminfo() throws.
QString read_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll());
}

struct CpuInfo {
    QString model;
    std::optional<int> physical;
};

// Counts physical cores as distinct "physical id/core id" pairs, because hardware threads of one
// core repeat the same pair. Two sockets of 4 cores with 2 threads each give 16 blocks but 8
// pairs, "0/0" to "1/3".
CpuInfo read_cpuinfo()
{
    CpuInfo info;
    QSet<QString> cores;
    // Carried from a "physical id" line to the "core id" line after it, so the socket must come
    // first within a block.
    QString physical_id;
    for (const QString& line : read_text(QStringLiteral("/proc/cpuinfo")).split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == u"model name" && info.model.isEmpty())
            info.model = value;
        else if (key == u"physical id")
            physical_id = value;
        else if (key == u"core id")
            cores.insert(physical_id + u'/' + value);
    }
    // Without any "core id" line the count stays unset, meaning unknown rather than zero.
    if (!cores.isEmpty())
        info.physical = int(cores.size());
    return info;
}

// MemTotal / MemAvailable in bytes.
std::pair<quint64, quint64> read_meminfo()
{
    quint64 total = 0;
    quint64 available = 0;
    bool have_total = false;
    bool have_available = false;
    for (const QString& line : read_text(QStringLiteral("/proc/meminfo")).split(u'\n')) {
        // Collapsing the padding puts the number at index 1: "MemTotal:   16384 kB" gives "16384",
        // stored as 16777216 bytes.
        const QStringList parts = line.simplified().split(u' ');
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const quint64 kib = parts[1].toULongLong(&ok);
        if (!ok)
            continue;
        if (parts[0] == u"MemTotal:") {
            total = kib * 1024;
            have_total = true;
        } else if (parts[0] == u"MemAvailable:") {
            available = kib * 1024;
            have_available = true;
        }
    }
    if (!have_total || !have_available)
        throw VelmoraError(QStringLiteral("cannot read the memory figures from /proc/meminfo"));
    return {total, available};
}

}  // namespace

void read_system_facts(SystemInfoFacts& f)
{
    struct utsname names {};
    // Must run before linux_os_block(), which takes the release; on failure it passes on whatever
    // f already held.
    if (uname(&names) == 0)
        f.os_release = QString::fromLocal8Bit(names.release);
    f.os_name = platform_system_name(Os::Linux);
    f.os_block = linux_os_block(QStringLiteral("/etc/os-release"), f.os_release);

    const CpuInfo cpu = read_cpuinfo();
    f.processor = cpu.model;
    f.physical_cores = cpu.physical;
    const int logical = QThread::idealThreadCount();
    if (logical > 0)
        f.logical_cores = logical;

    // May throw, with the fields above already written to f.
    std::tie(f.memory_total, f.memory_available) = read_meminfo();
}
