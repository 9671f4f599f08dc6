/*
 * Turns detection results into what a prerequisite row shows: its text, its colour, whether it is
 * ticked and whether the user may change that.
 */
#include "installer/detection/prerequisite_rows.h"

// Both rows stay enabled, so the user can tick an installed item or untick a missing one.
PrerequisiteRow ordinary_prerequisite_row(const QString& name, bool installed)
{
    if (installed)
        return {QStringLiteral("✅ ") + name + QStringLiteral(" - Already installed"),
                QStringLiteral("dark green"), false, true};
    return {QStringLiteral("📦 ") + name + QStringLiteral(" - Will be installed"),
            QStringLiteral("dark orange"), true, true};
}

PrerequisiteRow cuda_prerequisite_row(const SystemFacts& info)
{
    const QString name = QStringLiteral("CUDA Toolkit");
    // The flag decides here, not the GPU type, which serves only to explain a locked row.
    if (info.cuda_available)
        return ordinary_prerequisite_row(name, info.cuda_installed);
    // These values stand for the types that the switch leaves alone: a Mac with Metal gets the
    // gray "NVIDIA GPU not detected".
    QString reason = QStringLiteral("NVIDIA GPU not detected");
    QString colour = QStringLiteral("gray");
    switch (info.gpu_type) {
    case GpuType::Cpu: reason = QStringLiteral("No dedicated GPU detected"); break;
    case GpuType::Amd:
        reason = QStringLiteral("AMD GPU detected (use ROCm instead)");
        colour = QStringLiteral("orange");
        break;
    case GpuType::IntelArc:
    case GpuType::IntelIntegrated: reason = QStringLiteral("Intel GPU detected (not supported)"); break;
    case GpuType::Nvidia:
    case GpuType::AppleMetal:
    case GpuType::IntelMetal: break;
    }
    return {QStringLiteral("❌ ") + name + QStringLiteral(" - ") + reason, colour, false, false};
}
