// The macOS reading of the machine behind the "System Information" box: sysctl names and the
// Mach memory statistics, which have no POSIX form.
#include "core/errors.h"
#include "launcher/system_info.h"

#include <mach/mach.h>
#include <sys/sysctl.h>
#include <sys/utsname.h>

#include <vector>

namespace {

// Asks twice: the first call only reports the size, the second fills a buffer of that size.
std::optional<QString> sysctl_text(const char* name)
{
    size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0)
        return std::nullopt;
    // The extra zero byte guarantees a terminator for fromUtf8(), whether or not the value brings
    // its own.
    std::vector<char> text(size + 1, '\0');
    if (sysctlbyname(name, text.data(), &size, nullptr, 0) != 0)
        return std::nullopt;
    return QString::fromUtf8(text.data());
}

// T must have exactly the width of the kernel's value. The call writes back the size it used, so a
// 4-byte value read into a quint64 is refused instead of being returned half filled.
template <typename T>
std::optional<T> sysctl_number(const char* name)
{
    T value{};
    size_t size = sizeof(value);
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0 || size != sizeof(value))
        return std::nullopt;
    return value;
}

// Free and inactive pages: what programs can have without the system swapping, as Activity
// Monitor counts it.
std::optional<quint64> available_memory()
{
    const mach_port_t host = mach_host_self();
    vm_statistics64_data_t stats{};
    // Goes in as the capacity of stats, counted in integers rather than bytes, and comes back as
    // the number filled.
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    vm_size_t page = 0;
    const bool ok = host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count)
                        == KERN_SUCCESS
                    && host_page_size(host, &page) == KERN_SUCCESS;
    // Gives back the port right taken by mach_host_self(), before either return so that failure
    // does not leak it.
    mach_port_deallocate(mach_task_self(), host);
    if (!ok)
        return std::nullopt;
    // Widened before the arithmetic, since byte totals outgrow 32 bits: 300000 pages of 16384
    // bytes are 4915200000 bytes.
    return (quint64(stats.free_count) + quint64(stats.inactive_count)) * quint64(page);
}

}  // namespace

void read_system_facts(SystemInfoFacts& f)
{
    struct utsname names {};
    // Stays unset when uname() fails, and macos_os_block() accepts that.
    std::optional<QString> machine;
    if (uname(&names) == 0) {
        f.os_release = QString::fromLocal8Bit(names.release);
        machine = QString::fromLocal8Bit(names.machine);
    }
    f.os_name = platform_system_name(Os::MacOs);
    f.os_block = macos_os_block(sysctl_text("kern.osproductversion"), machine);
    f.processor = sysctl_text("machdep.cpu.brand_string").value_or(QString());
    // An unreadable core count leaves the field as it was; only the memory figures below lead to a
    // throw.
    if (const std::optional<int> cores = sysctl_number<int>("hw.physicalcpu"))
        f.physical_cores = *cores;
    if (const std::optional<int> cores = sysctl_number<int>("hw.logicalcpu"))
        f.logical_cores = *cores;
    const std::optional<quint64> total = sysctl_number<quint64>("hw.memsize");
    const std::optional<quint64> available = available_memory();
    if (!total || !available)
        throw VelmoraError(QStringLiteral("cannot read the memory figures"));
    f.memory_total = *total;
    f.memory_available = *available;
}
