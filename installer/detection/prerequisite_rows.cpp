#include "installer/detection/prerequisite_rows.h"

PrerequisiteRow ordinary_prerequisite_row(const QString& name, bool installed)
{
    if (installed)
        return {QStringLiteral("✅ ") + name + QStringLiteral(" - Already installed"),
                QStringLiteral("dark green"), false, true};
    return {QStringLiteral("📦 ") + name + QStringLiteral(" - Will be installed"),
            QStringLiteral("dark orange"), true, true};
}

PrerequisiteRow cuda_prerequisite_row(const SystemInfo& info)
{
    const QString name = QStringLiteral("CUDA Toolkit");
    if (info_flag(info, "cuda_available"))
        return ordinary_prerequisite_row(name, info_flag(info, "cuda_installed"));
    QString gpu_type = info_text(info, "gpu_type");
    if (gpu_type.isEmpty())
        gpu_type = QStringLiteral("cpu");
    QString reason = QStringLiteral("NVIDIA GPU not detected");
    QString colour = QStringLiteral("gray");
    if (gpu_type == u"cpu") {
        reason = QStringLiteral("No dedicated GPU detected");
    } else if (gpu_type == u"amd") {
        reason = QStringLiteral("AMD GPU detected (use ROCm instead)");
        colour = QStringLiteral("orange");
    } else if (gpu_type == u"intel_arc" || gpu_type == u"intel_integrated") {
        reason = QStringLiteral("Intel GPU detected (not supported)");
    }
    return {QStringLiteral("❌ ") + name + QStringLiteral(" - ") + reason, colour, false, false};
}
