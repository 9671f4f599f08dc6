/*
 * Fills an OsFacts from Qt, the registry and Win32 queries. Failed queries raise no error: the
 * physical core count stays empty, memory stays 0, and the logical core count falls back to Qt's
 * thread count.
 */
#include "installer/platform/os_facts.h"

#include <QSettings>
#include <QSysInfo>
#include <QThread>

#include <windows.h>

#include <vector>

namespace {

std::optional<int> physical_core_count()
{
    // The first call has no buffer and serves only to learn the size needed; a size still 0 means
    // there is nothing to read.
    DWORD size = 0;
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
    if (size == 0)
        return std::nullopt;
    std::vector<char> buffer(size);
    auto* info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore, info, &size))
        return std::nullopt;
    int cores = 0;
    // Records differ in length, so each one's own Size leads to the next, and each stands for one
    // core. With 96 bytes and two records of 48, the offsets are 0 and 48 and the count is 2.
    for (DWORD offset = 0; offset < size;) {
        auto* entry = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
        ++cores;
        offset += entry->Size;
    }
    return cores;
}

}  // namespace

OsFacts collect_os_facts()
{
    OsFacts facts;
    facts.system = QStringLiteral("Windows");
    // "10" or "11", as the system names its release.
    facts.release = QSysInfo::productVersion();
    const QSettings cpu(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
                        QSettings::NativeFormat);
    facts.processor = cpu.value(QStringLiteral("ProcessorNameString")).toString().trimmed();
    facts.physical_cores = physical_core_count();
    // Every processor group's, not only the one this process runs in.
    const DWORD logical = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    facts.logical_cores = logical > 0 ? int(logical) : QThread::idealThreadCount();
    MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx fails unless dwLength is set beforehand.
    memory.dwLength = sizeof(memory);
    if (GlobalMemoryStatusEx(&memory))
        facts.memory_total = memory.ullTotalPhys;
    return facts;
}
