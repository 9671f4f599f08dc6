/*
 * Asks Windows for total and available physical memory.
 */
#include "installer/detection/memory_status.h"

#include "core/errors.h"

#include <windows.h>

MemoryStatus read_memory_status()
{
    MEMORYSTATUSEX memory {};
    // Must be set before the call, which fails without the structure's size.
    memory.dwLength = sizeof(memory);
    if (!GlobalMemoryStatusEx(&memory))
        throw VelmoraError(QStringLiteral("GlobalMemoryStatusEx failed"));
    return {quint64(memory.ullTotalPhys), quint64(memory.ullAvailPhys)};
}
