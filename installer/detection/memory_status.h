#pragma once

#include <QtGlobal>

// The machine's memory in bytes: all of it, and what new work can still get without
// swapping (on Linux the kernel's own estimate, MemAvailable).
struct MemoryStatus {
    quint64 total = 0;
    quint64 available = 0;
};

// Throws VelmoraError when the system does not answer.
MemoryStatus read_memory_status();
