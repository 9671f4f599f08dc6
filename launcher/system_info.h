#pragma once

#include "core/os.h"

#include <QString>

#include <optional>

// The facts behind the "System Information" box. Collected by collect_system_info_facts();
// formatted by format_system_info() without touching the machine.
struct SystemInfoFacts {
    QString os_name;     // "Windows", "Darwin", "Linux"
    QString os_release;  // kernel / OS release
    QString os_block;    // see the *_os_block rules below
    QString processor;
    std::optional<int> physical_cores;
    std::optional<int> logical_cores;
    quint64 memory_total = 0;  // bytes
    quint64 memory_available = 0;
    QString gpu;  // "{name} ({memory}MB)" or "None detected"
    quint64 disk_total = 0;  // bytes, file system of the current folder
    quint64 disk_free = 0;
    QString runtime_version;
    QString executable;
    int word_size = 0;  // bits
    QString current_dir;
    QString database_path;  // empty: not initialized
};

// Operating-system block: every line ends with a line feed; empty when nothing can be told.
QString linux_os_block(const QString& os_release_path, const QString& kernel_release);
QString macos_os_block(const std::optional<QString>& product_version,
                       const std::optional<QString>& machine);
QString windows_os_block(const std::optional<QString>& current_build,
                         const std::optional<QString>& release_id);

QString format_system_info(const SystemInfoFacts& facts);

// Reads the running machine. Throws VelmoraError when the core counts, memory or disk
// figures cannot be read; the OS block and the GPU line fall back instead of failing.
SystemInfoFacts collect_system_info_facts(const QString& database_path);

// What the platform calls itself, as in the box's first system line.
QString platform_system_name(Os os);

// Per system (system_info_linux.cpp, _macos.cpp, _windows.cpp): the operating system's name,
// release and block, the processor, the core counts and the memory figures. Throws
// VelmoraError when the core counts or memory cannot be read.
void read_system_facts(SystemInfoFacts& facts);
