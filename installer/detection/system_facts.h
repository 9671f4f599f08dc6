#pragma once

#include <QList>
#include <QString>

#include <optional>

// What kind of GPU the detection stages found; Cpu when none.
enum class GpuType { Cpu, Nvidia, Amd, AppleMetal, IntelMetal, IntelArc, IntelIntegrated };

// The name the benchmark report gives a type: "cpu", "nvidia", "amd", "apple_metal",
// "intel_metal", "intel_arc", "intel_integrated".
QString gpu_type_name(GpuType type);

// One GPU as its query tool described it.
struct GpuDevice {
    QString name;
    double memory_mb = 0;                // 0 when the tool cannot tell
    GpuType type = GpuType::Cpu;
    std::optional<bool> unified_memory;  // told by system_profiler only
    QString detected_via;                // the AMD query that found it: "rocm-smi", "wmic", "lspci"
};

// The machine as detection found it. A default SystemFacts is a machine nothing could be
// learnt about: no name, no known cores, no GPU.
struct SystemFacts {
    QString os;                    // system and release: "Linux 6.1.0-18-amd64"
    QString cpu;
    std::optional<int> cpu_cores;  // physical; none when the system cannot tell
    int cpu_threads = 0;           // logical, the whole machine's; 0 when unknown
    double ram_gb = 0.0;           // to a tenth
    QString gpu = QStringLiteral("None");  // the GPU as the user is shown it, memory included
    bool cuda_available = false;
    bool rocm_available = false;
    bool mps_available = false;
    GpuType gpu_type = GpuType::Cpu;
    QList<GpuDevice> gpu_list;
    bool cuda_installed = false;   // the CUDA toolkit, looked for only with an NVIDIA GPU
    std::optional<bool> mps_ready; // macOS with Metal only: whether a GPU tensor runtime confirmed it

    // The PyTorch build detection recommends: "cuda", "mps", "rocm" or "cpu".
    QString recommended_install() const;
};
