#pragma once

#include "installer/detection/system_facts.h"

#include <QString>

#include <optional>

// Readings of the GPU query tools' output. Each takes the tool's whole output as text and
// never fails: output it cannot use gives nothing.

// A GPU found by `system_profiler SPDisplaysDataType`.
struct MetalGpu {
    QString name;          // the chipset
    qint64 memory_mb = 0;
    GpuType type = GpuType::AppleMetal;  // AppleMetal or IntelMetal
    bool unified_memory = false;
    QString display_name;  // SystemFacts::gpu
};
// Apple chipsets first (memory: three quarters of SystemFacts::ram_gb), then Intel-Mac chipsets.
std::optional<MetalGpu> parse_system_profiler_displays(const QString& output, double ram_gb);

// `rocm-smi --showproductname`: the product name from the first device line that names one.
std::optional<QString> parse_rocm_smi_product_name(const QString& output);

struct AmdGpuReading {
    QString name;
    qint64 memory_mb = 0;
};
// `wmic path win32_VideoController get name,AdapterRAM /format:csv`: the first line whose Name
// column names an AMD GPU.
std::optional<AmdGpuReading> parse_wmic_amd_csv(const QString& output);
// `lspci -nn`: the AMD display device's description, with its PCI identifier once.
std::optional<QString> parse_lspci_nn_amd(const QString& output);

struct IntelGpuReading {
    QString gpu;
    GpuType type = GpuType::IntelIntegrated;  // IntelArc or IntelIntegrated
};
// `wmic path win32_VideoController get name`.
std::optional<IntelGpuReading> parse_wmic_intel(const QString& output);
// `lspci`.
std::optional<IntelGpuReading> parse_lspci_intel(const QString& output);

// The device's own description on an lspci line ("00:02.0 VGA compatible controller: X" ->
// "X"), rather than everything after the slot number's colon.
QString lspci_device_description(const QString& line);
