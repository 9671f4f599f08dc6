/*
 * Formats a SystemFacts as text for the user, once as a fixed four-line box and once as a startup
 * summary whose length depends on the GPU. Both only read the facts they are given, and share
 * ram_text so that the memory figure looks the same in each.
 */
#include "installer/detection/system_summary.h"

namespace {

// Only an empty optional reads "unknown"; a count of 0 would be printed as "0".
QString count_text(std::optional<int> count)
{
    return count ? QString::number(*count) : QStringLiteral("unknown");
}

QString ram_text(const SystemFacts& info)
{
    return QString::number(info.ram_gb, 'f', 1);
}

}  // namespace

QString system_box_text(const SystemFacts& info)
{
    // cpu_threads marks unknown with 0 where cpu_cores uses an empty optional, so 0 is converted
    // here to make count_text say "unknown" for both.
    const std::optional<int> threads =
        info.cpu_threads > 0 ? std::optional<int>(info.cpu_threads) : std::nullopt;
    return QStringLiteral("OS: ") + info.os + QStringLiteral("\nCPU: ") + info.cpu
           + QStringLiteral(" (") + count_text(info.cpu_cores) + QStringLiteral(" cores, ")
           + count_text(threads) + QStringLiteral(" threads)\nRAM: ") + ram_text(info)
           + QStringLiteral(" GB\nGPU: ") + info.gpu;
}

QStringList system_summary_lines(const SystemFacts& info, Os os)
{
    QStringList lines{QStringLiteral("🎵 Velmora Installer v1.0"),
                      QStringLiteral("🖥️ System: ") + info.os,
                      QStringLiteral("💾 RAM: ") + ram_text(info) + QStringLiteral(" GB")};
    const QString& gpu = info.gpu;
    // Tests the flags in the order recommended_install uses, so the line shown here and the build
    // it names agree.
    if (info.cuda_available) {
        lines << QStringLiteral("🟢 NVIDIA GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: CUDA Installation");
    } else if (info.mps_available) {
        lines << QStringLiteral("🍎 Apple GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: Metal Performance Shaders (MPS)")
              << (info.gpu_type == GpuType::AppleMetal
                      ? QStringLiteral("💡 Unified Memory: GPU partage la RAM système")
                      : QStringLiteral("💡 Metal support disponible"));
    } else if (info.rocm_available) {
        lines << QStringLiteral("🔴 AMD GPU: ") + gpu
              << QStringLiteral("🎯 Recommendation: ROCm Installation");
    } else if (info.gpu_type == GpuType::Amd) {
        // Comes after the rocm_available test, so this is an AMD card without ROCm, for which
        // recommended_install answers "cpu".
        lines << QStringLiteral("🔴 AMD GPU detected: ") + gpu
              << QStringLiteral("⚠️ ROCm not installed")
              << (os == Os::MacOs ? QStringLiteral("💡 ROCm not available on macOS - using CPU")
                                  : QStringLiteral("💡 Install ROCm for better performance"));
    } else {
        // Also taken by a GPU whose flags are all off, for example an NVIDIA card without CUDA;
        // its name is then not listed.
        lines << QStringLiteral("🎯 Recommendation: CPU Installation");
    }
    return lines;
}
