#pragma once

#include <QString>

#include <optional>

// What the system-information facility tells about the machine; the hardware profile turns
// it into the first fields of its SystemFacts.
struct OsFacts {
    QString system;   // "Windows", "Darwin", "Linux"
    QString release;  // e.g. the kernel release on Linux
    QString processor;
    std::optional<int> physical_cores;  // none when the system cannot tell
    int logical_cores = 0;              // the machine's, whatever this process's affinity
    quint64 memory_total = 0;  // bytes
    QString macos_product_version;  // "13.4.1" on macOS, empty elsewhere
};

OsFacts collect_os_facts();
