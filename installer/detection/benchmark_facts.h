#pragma once

#include "core/nvidia_query.h"
#include "installer/detection/memory_status.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class InstallContext;

// Size of a volume in bytes; `free` is what this user may still write.
struct VolumeSpace {
    quint64 total = 0;
    quint64 free = 0;
};

// What the benchmark reads from the machine, as functions a test can replace.
struct BenchmarkFacts {
    std::function<MemoryStatus()> memory;
    // The volume that holds `folder`; none when it cannot be measured.
    std::function<std::optional<VolumeSpace>(const QString& folder)> volume_space;
    // The NVIDIA GPUs, first one first. Throws when the query fails; a machine without
    // any gives the empty list.
    std::function<QList<NvidiaGpu>(const InstallContext& context)> nvidia_gpus;
};

std::optional<VolumeSpace> measure_volume(const QString& folder);
