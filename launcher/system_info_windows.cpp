// The Windows reading of the machine behind the "System Information" box.
#include "core/errors.h"
#include "launcher/system_info.h"

#include <QProcessEnvironment>
#include <QSysInfo>

#include <windows.h>

#include <vector>

namespace {

// A text value of HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
std::optional<QString> current_version_value(const wchar_t* name)
{
    static const wchar_t key[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD size = 0;
    // With no buffer the call only reports the size in bytes. The flag refuses values that are not
    // plain strings, so those count as absent too.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // One element more than the value needs, zeroed, so the text is terminated: 12 bytes make 7
    // elements, not 6.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    // The size is both input and output, so it must state the real buffer size in bytes before the
    // second call.
    size = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(text.data());
}

std::optional<int> physical_core_count()
{
    DWORD length = 0;
    // This call is meant to fail: with no buffer it reports the length needed and sets
    // ERROR_INSUFFICIENT_BUFFER. Any other outcome means the count is unknown.
    GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0)
        return std::nullopt;
    std::vector<char> buffer(length);
    if (!GetLogicalProcessorInformationEx(
            RelationProcessorCore, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data()), &length))
        return std::nullopt;
    int cores = 0;
    // Records vary in length, so each one's own Size leads to the next. A Size of zero would never
    // advance, hence the break.
    for (DWORD offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
        if (entry->Size == 0)
            break;
        // There is one record per physical core however many threads it runs, so 8 cores with 16
        // threads add up to 8.
        cores += entry->Relationship == RelationProcessorCore;
        offset += entry->Size;
    }
    return cores > 0 ? std::optional<int>(cores) : std::nullopt;
}

}  // namespace

void read_system_facts(SystemInfoFacts& f)
{
    f.os_name = platform_system_name(Os::Windows);
    f.os_release = QSysInfo::productVersion();  // "10", "11"
    f.os_block = windows_os_block(current_version_value(L"CurrentBuild"), current_version_value(L"ReleaseId"));
    // Windows describes the processor in every process's environment.
    f.processor = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PROCESSOR_IDENTIFIER"));
    f.physical_cores = physical_core_count();
    // Counts across all processor groups, because Windows splits machines with more than 64
    // logical processors into several.
    const DWORD logical = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (logical > 0)
        f.logical_cores = int(logical);

    MEMORYSTATUSEX memory{};
    // GlobalMemoryStatusEx() fails unless the structure states its own size first.
    memory.dwLength = sizeof(memory);
    if (!GlobalMemoryStatusEx(&memory))
        throw VelmoraError(QStringLiteral("cannot read the memory figures (error %1)").arg(qulonglong(GetLastError())));
    f.memory_total = memory.ullTotalPhys;
    f.memory_available = memory.ullAvailPhys;
}
