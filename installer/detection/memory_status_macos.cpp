/*
 * Takes the total memory from sysctl and works out the available part from the kernel's page
 * counts; a failed query throws.
 */
#include "installer/detection/memory_status.h"

#include "core/errors.h"

#include <mach/mach.h>
#include <sys/sysctl.h>
#include <sys/types.h>

MemoryStatus read_memory_status()
{
    MemoryStatus status;
    uint64_t total = 0;
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    size_t size = sizeof(total);
    if (sysctlbyname("hw.memsize", &total, &size, nullptr, 0) != 0)
        throw VelmoraError(QStringLiteral("Cannot read hw.memsize"));
    status.total = total;

    vm_statistics64_data_t vm {};
    // Tells the kernel how large the structure is, counted in integers and not in bytes.
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    vm_size_t page_size = 0;
    const mach_port_t host = mach_host_self();
    if (host_page_size(host, &page_size) != KERN_SUCCESS
        || host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count)
               != KERN_SUCCESS)
        throw VelmoraError(QStringLiteral("Cannot read the virtual memory statistics"));
    // Inactive pages are handed out without swapping, so they count as available.
    status.available = (quint64(vm.free_count) + quint64(vm.inactive_count)) * quint64(page_size);
    return status;
}
