/*
 * Builds a plain-text report about the machine and this program. collect_system_info_facts gathers
 * the values into a SystemInfoFacts, and format_system_info lays such a struct out as text without
 * querying the machine, so the same facts always give the same report. The os_block helpers write
 * the lines particular to one system, each ending in a newline, or return an empty string when
 * they have nothing to show.
 */
#include "launcher/system_info.h"

#include "core/errors.h"
#include "core/nvidia_query.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QSysInfo>
#include <QStringList>

namespace {

// Bytes in one gibibyte. Dividing integer sizes by it drops the remainder, so 15.9 GiB is shown as
// 15.
constexpr quint64 gib = 1073741824ULL;

QString core_count_text(const std::optional<int>& count)
{
    return count ? QString::number(*count) : QStringLiteral("unknown");
}

}  // namespace

QString linux_os_block(const QString& os_release_path, const QString& kernel_release)
{
    QFile file(os_release_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("Kernel: ") + kernel_release + u'\n';
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        if (!line.startsWith(u"PRETTY_NAME="))
            continue;
        // The text between the first and the second "=", or to the end of the line.
        const QStringList fields = line.split(u'=');
        // Trimming must come before the quotes are stripped: readLine keeps the line break, which
        // would hide the closing quote from endsWith. PRETTY_NAME="Debian 12" becomes Debian 12.
        QString value = fields.value(1).trimmed();
        while (value.startsWith(u'"'))
            value.remove(0, 1);
        while (value.endsWith(u'"'))
            value.chop(1);
        return QStringLiteral("Distribution: ") + value + u'\n';
    }
    // Reached when no line matched. A read error falls back to the kernel line, while a file read
    // to its end without the key gives an empty block.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Kernel: ") + kernel_release + u'\n';
    return {};
}

QString macos_os_block(const std::optional<QString>& product_version,
                       const std::optional<QString>& machine)
{
    // Both values are needed; with one of them absent the whole block is left out rather than
    // printed in part.
    if (!product_version || !machine)
        return {};
    const bool apple_silicon = *machine == u"arm64" || *machine == u"aarch64";
    return QStringLiteral("macOS Version: ") + *product_version + u'\n'
           + QStringLiteral("Architecture: ") + *machine + u'\n'
           + (apple_silicon ? QStringLiteral("Apple Silicon: Yes (M1/M2/M3/M4)\n")
                            : QStringLiteral("Apple Silicon: No (Intel Mac)\n"));
}

QString windows_os_block(const std::optional<QString>& current_build,
                         const std::optional<QString>& release_id)
{
    if (!current_build || !release_id)
        return {};
    return QStringLiteral("Windows Build: ") + *current_build + u'\n' + QStringLiteral("Release: ")
           + *release_id + u'\n';
}

QString format_system_info(const SystemInfoFacts& f)
{
    const QString indent = QStringLiteral("    ");
    // A total of 0 would divide by zero, so it counts as 0 percent used. Otherwise 500 GiB with
    // 125 GiB free gives 75.0. The result relies on disk_free not exceeding disk_total.
    const double used_percent =
        f.disk_total == 0 ? 0.0
                          : double(f.disk_total - f.disk_free) / double(f.disk_total) * 100.0;
    QStringList lines;
    // os_block goes in as one entry, so only its first line gets the indent, and its own closing
    // newline adds a blank line to the one that follows. The last entry is the bare indent, so the
    // report ends in four spaces without a line break.
    lines << QStringLiteral("System Information:") << QString()
          << indent + QStringLiteral("Operating System:")
          << indent + f.os_name + u' ' + f.os_release
          << indent + f.os_block
          << QString()
          << indent + QStringLiteral("Hardware:")
          << indent + QStringLiteral("CPU: ") + f.processor
          << indent + QStringLiteral("Cores: ") + core_count_text(f.physical_cores)
                 + QStringLiteral(" physical (") + core_count_text(f.logical_cores)
                 + QStringLiteral(" logical)")
          << indent + QStringLiteral("Memory: ") + QString::number(f.memory_total / gib)
                 + QStringLiteral(" GB total, ") + QString::number(f.memory_available / gib)
                 + QStringLiteral(" GB available")
          << indent + QStringLiteral("GPU: ") + f.gpu
          << QString()
          << indent + QStringLiteral("Storage:")
          << indent + QStringLiteral("Free: ") + QString::number(f.disk_free / gib)
                 + QStringLiteral(" GB / ") + QString::number(f.disk_total / gib)
                 + QStringLiteral(" GB total")
          << indent + QStringLiteral("Usage: ") + QString::number(used_percent, 'f', 1) + u'%'
          << QString()
          << indent + QStringLiteral("Python Environment:")
          << indent + QStringLiteral("Version: ") + f.runtime_version
          << indent + QStringLiteral("Executable: ") + f.executable
          << indent + QStringLiteral("Architecture: ") + QString::number(f.word_size)
                 + QStringLiteral("bit")
          << QString()
          << indent + QStringLiteral("Project:")
          << indent + QStringLiteral("Directory: ") + f.current_dir
          << indent + QStringLiteral("Database: ")
                 + (f.database_path.isEmpty() ? QStringLiteral("Not initialized") : f.database_path)
          << indent;
    return lines.join(u'\n');
}

QString platform_system_name(Os os)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added Os value. Other leaves the switch and ends as "Unknown".
    switch (os) {
    case Os::Windows:
        return QStringLiteral("Windows");
    case Os::MacOs:
        return QStringLiteral("Darwin");
    case Os::Linux:
        return QStringLiteral("Linux");
    case Os::Other:
        break;
    }
    return QStringLiteral("Unknown");
}

SystemInfoFacts collect_system_info_facts(const QString& database_path)
{
    SystemInfoFacts f;
    // Runs before the assignments below, so where both set a field, the value from here on wins.
    read_system_facts(f);

    const QList<NvidiaGpu> gpus = query_nvidia_gpus(5000);
    // Only the first GPU in the list is shown, even when the query returns several.
    f.gpu = gpus.isEmpty()
                ? QStringLiteral("None detected")
                : gpus.first().name + QStringLiteral(" (") + gpus.first().memory_total_mb
                      + QStringLiteral("MB)");

    f.current_dir = QDir::currentPath();
    const QStorageInfo storage(f.current_dir);
    // Checked before the casts below: bytesTotal() is -1 for an invalid volume, and as a quint64
    // that would become an enormous size. The volume is the one holding the working directory,
    // which need not be the one holding the database.
    if (!storage.isValid() || storage.bytesTotal() <= 0)
        throw VelmoraError(QStringLiteral("cannot read the disk usage of ") + f.current_dir);
    f.disk_total = quint64(storage.bytesTotal());
    // bytesAvailable() counts what the current user may still write, so space the file system
    // reserves shows up as used in the percentage.
    f.disk_free = quint64(storage.bytesAvailable());

    // qVersion() names the Qt library loaded at run time, which can differ from the one the
    // program was built against.
    f.runtime_version = QCoreApplication::applicationName() + u' '
                        + QCoreApplication::applicationVersion() + QStringLiteral(" (Qt ")
                        + QString::fromLatin1(qVersion()) + u')';
    f.executable = QCoreApplication::applicationFilePath();
    f.word_size = QSysInfo::WordSize;
    f.database_path = database_path;
    return f;
}
