/*
 * Reads /proc/meminfo into a table of names and KiB figures, then takes the total and the
 * available memory from it in bytes.
 */
#include "installer/detection/memory_status.h"

#include "core/errors.h"

#include <QFile>
#include <QHash>
#include <QStringList>

MemoryStatus read_memory_status()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw VelmoraError(QStringLiteral("Cannot read /proc/meminfo: ") + file.errorString());
    QHash<QString, quint64> kib;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // "MemTotal:  16384256 kB" becomes three parts, and the name is stored without its colon.
        // Lines of another form, such as the empty last one, are skipped.
        const QStringList parts = line.simplified().split(u' ');
        if (parts.size() >= 2 && parts[0].endsWith(u':'))
            kib.insert(parts[0].chopped(1), parts[1].toULongLong());
    }
    // Only the total is required. In the sum for older kernels a missing entry counts as 0,
    // because value() returns that default.
    if (!kib.contains(QStringLiteral("MemTotal")))
        throw VelmoraError(QStringLiteral("/proc/meminfo has no MemTotal"));
    MemoryStatus status;
    status.total = kib.value(QStringLiteral("MemTotal")) * 1024;
    // Kernels before 3.14 have no MemAvailable; free memory plus the page cache comes closest.
    status.available = kib.contains(QStringLiteral("MemAvailable"))
                           ? kib.value(QStringLiteral("MemAvailable")) * 1024
                           : (kib.value(QStringLiteral("MemFree")) + kib.value(QStringLiteral("Buffers")) +
                              kib.value(QStringLiteral("Cached"))) * 1024;
    return status;
}
