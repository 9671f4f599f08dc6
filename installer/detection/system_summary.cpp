#include "installer/detection/system_summary.h"

namespace {

QString number_text(const SystemInfo& info, const char* key)
{
    const auto it = info.find(key);
    if (it == info.end() || it->is_null())
        return QStringLiteral("unknown");
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return QString::number(it->get<double>());
}

QString ram_text(const SystemInfo& info)
{
    const auto it = info.find("ram_gb");
    const double ram = it != info.end() && it->is_number() ? it->get<double>() : 0.0;
    return QString::number(ram, 'f', 1);
}

}  // namespace

QString system_box_text(const SystemInfo& info)
{
    return QStringLiteral("OS: ") + info_text(info, "os") + QStringLiteral("\nCPU: ")
           + info_text(info, "cpu") + QStringLiteral(" (") + number_text(info, "cpu_cores")
           + QStringLiteral(" cores, ") + number_text(info, "cpu_threads")
           + QStringLiteral(" threads)\nRAM: ") + ram_text(info) + QStringLiteral(" GB\nGPU: ")
           + info_text(info, "gpu");
}

QStringList system_summary_lines(const SystemInfo& info, Os os)
{
    QStringList lines{QStringLiteral("🎵 Velmora Installer v1.0"),
                      QStringLiteral("🖥️ System: ") + info_text(info, "os"),
                      QStringLiteral("💾 RAM: ") + ram_text(info) + QStringLiteral(" GB")};
    const QString gpu = info_text(info, "gpu");
    if (info_flag(info, "cuda_available")) {
        lines << QStringLiteral("🟢 NVIDIA GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: CUDA Installation");
    } else if (info_flag(info, "mps_available")) {
        lines << QStringLiteral("🍎 Apple GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: Metal Performance Shaders (MPS)")
              << (info_text(info, "gpu_type") == u"apple_metal"
                      ? QStringLiteral("💡 Unified Memory: GPU partage la RAM système")
                      : QStringLiteral("💡 Metal support disponible"));
    } else if (info_flag(info, "rocm_available")) {
        lines << QStringLiteral("🔴 AMD GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: ROCm Installation");
    } else if (info_text(info, "gpu_type") == u"amd") {
        lines << QStringLiteral("🔴 AMD GPU detected: ") + gpu
              << QStringLiteral("⚠️ ROCm not installed")
              << (os == Os::MacOs ? QStringLiteral("💡 ROCm not available on macOS - using CPU")
                                  : QStringLiteral("💡 Install ROCm for better performance"));
    } else {
        lines << QStringLiteral("🎯 Recommendation: CPU Installation");
    }
    return lines;
}
