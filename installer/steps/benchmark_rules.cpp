/*
 * Turns a timed run, free gigabytes and GPU facts into scores, then into the words of a report.
 * The part scores are weighted by global_score into one whole number, which picks the level and,
 * with the GPU score, steers the advice and the estimated generation time. Nothing is stored
 * between calls, so the only order that matters is that the scores are filled in before they are
 * handed to the text functions.
 */
#include "installer/steps/benchmark_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double cpu_workload(int iterations)
{
    // A count of zero or less skips the loop and gives 0.
    double sum = 0.0;
    for (int i = 0; i < iterations; ++i) {
        const double x = double(i);
        sum += std::sqrt(x) * std::sin(x / 1000.0);
    }
    return sum;
}

int cpu_score(double cpu_time_seconds)
{
    // The floor of 0.1 keeps a zero time from dividing by zero. A run of 3 s gives 33.3, cut to
    // 33; one second or less reaches 100, and more than 100 s is cut to 0 and then raised to 1.
    const double raw = std::trunc(100.0 / std::max(cpu_time_seconds, 0.1));
    return int(std::clamp(raw, 1.0, 100.0));
}

int memory_score(double available_gb)
{
    // 7.68 GB gives 76, and 10 GB or more the full 100. Clamping happens before the conversion to
    // int, so a huge value cannot overflow it.
    return int(std::clamp(std::trunc(available_gb * 10.0), 0.0, 100.0));
}

int storage_score(double free_gb)
{
    // 75 GB free gives 37, and 200 GB or more gives 100.
    return int(std::clamp(std::trunc(free_gb / 2.0), 0.0, 100.0));
}

int nvidia_memory_score(double memory_gb)
{
    // The first match returns, so the limits must stay in falling order. The value is not rounded
    // first: a card that reports 23.9 GB scores 90, not 100.
    if (memory_gb >= 24)
        return 100;
    if (memory_gb >= 16)
        return 90;
    if (memory_gb >= 12)
        return 80;
    if (memory_gb >= 8)
        return 70;
    if (memory_gb >= 6)
        return 60;
    if (memory_gb >= 4)
        return 45;
    return 30;
}

int rocm_name_score(const QString& gpu_name)
{
    const QString name = gpu_name.toLower();
    const auto any = [&name](std::initializer_list<const char16_t*> models) {
        // A model number may stand anywhere in the name: "Radeon RX 6700 XT" contains 6700 and
        // scores 75. The groups are tried from the highest score down, and a name that matches
        // none of them gets 40.
        return std::any_of(models.begin(), models.end(),
                           [&name](const char16_t* model) { return name.contains(QStringView(model)); });
    };
    if (any({u"7900", u"6900", u"6950"}))
        return 85;
    if (any({u"7800", u"6800", u"6700"}))
        return 75;
    if (any({u"7600", u"6600", u"5700"}))
        return 65;
    if (any({u"6500", u"5600", u"5500"}))
        return 50;
    return 40;
}

int global_score(int cpu, int memory, int gpu, int storage)
{
    // Summed left to right in double precision: the truncation of the total depends on it.
    const double total = cpu * 0.3 + memory * 0.25 + gpu * 0.35 + storage * 0.1;
    // The weights add up to 1, so the total keeps the scale of the parts. Scores of 50, 80, 75 and
    // 37 give 15 + 20 + 26.25 + 3.7 = 64.95, cut to 64.
    return int(std::trunc(total));
}

PerformanceLevel performance_level(int global)
{
    // Each limit belongs to the better level: 70 is still "Very good", 69 is "Good".
    if (global >= 85)
        return {QStringLiteral("🚀 Excellent"), LogLevel::Success};
    if (global >= 70)
        return {QStringLiteral("✅ Very good"), LogLevel::Success};
    if (global >= 55)
        return {QStringLiteral("⚡ Good"), LogLevel::Info};
    if (global >= 40)
        return {QStringLiteral("⚠️ Correct"), LogLevel::Warning};
    return {QStringLiteral("❌ Insufficient"), LogLevel::Error};
}

QStringList benchmark_recommendations(const BenchmarkScores& s, const SystemFacts& info, Os os)
{
    const bool mps = info.mps_available;
    QStringList r;
    if (s.cpu < 50)
        r << QStringLiteral("🔧 Slow CPU - Consider a more powerful processor (Intel i5+ or AMD Ryzen 5+)");
    if (s.memory < 60)
        r << QStringLiteral("💾 Insufficient RAM - 16GB+ recommended for large AI models");

    // Exactly one GPU line is added. Zero must be tested first because it would also pass the test
    // for less than 30; it stands for no GPU, a value that neither the NVIDIA nor the ROCm score
    // function returns.
    if (s.gpu == 0)
        r << (os == Os::MacOs
                  ? QStringLiteral("🍎 No GPU acceleration - Consider Mac with Apple Silicon (M1/M2/M3)")
                  : QStringLiteral("🎮 No dedicated GPU detected - RTX 3060+ or RX 6600+ highly recommended"));
    else if (s.gpu < 30)
        r << QStringLiteral("🎮 Low-end GPU detected - Expect very long generation times (20+ minutes)");
    else if (s.gpu < 50)
        r << (mps ? QStringLiteral("🍎 Entry-level Mac GPU - Generation will be slow (5-15 minutes)")
                  : QStringLiteral("🎮 Entry-level GPU - Generation will be slow (5-15 minutes)"));
    else if (s.gpu < 70)
        r << QStringLiteral("🎮 Good GPU - Decent generation times (1-5 minutes)");
    else
        r << (mps ? QStringLiteral("🍎 Excellent Apple Silicon - Fast generation times")
                  : QStringLiteral("🎮 Excellent GPU - Fast generation times"));

    if (info.gpu_type == GpuType::Amd && !info.rocm_available)
        r << QStringLiteral("🔴 Install ROCm for AMD GPU acceleration (Linux recommended)");
    if (os == Os::MacOs && !mps)
        r << QStringLiteral("🍎 Consider upgrading to macOS 12.3+ for Metal Performance Shaders");
    // This line is added in either case, so the list is never empty.
    r << (s.global < 70
              ? QStringLiteral("⚡ Performance limited - Consider upgrading GPU for faster audio generation")
              : QStringLiteral("🎉 Good configuration for Velmora audio generation!"));
    return r;
}

QString performance_estimate(const BenchmarkScores& s, const SystemFacts& info)
{
    const bool mps = info.mps_available;
    // With MPS the GPU score is asked before the global one: a GPU score of 80 gives 1-3 minutes
    // even when the global score is 65. Below 60 an MPS machine falls through to the global
    // limits.
    if (mps && s.gpu >= 80)
        return QStringLiteral("Audio generation: 1-3 minutes for 10sec sample (Apple Silicon M2 Pro+)");
    if (mps && s.gpu >= 60)
        return QStringLiteral("Audio generation: 3-8 minutes for 10sec sample (Apple Silicon M1/M2)");
    if (s.global >= 90)
        return QStringLiteral("Audio generation: 30-60 seconds for 10sec sample (High-end RTX 4080+)");
    if (s.global >= 80)
        return QStringLiteral("Audio generation: 1-2 minutes for 10sec sample (RTX 3070/4070 class)");
    if (s.global >= 70)
        return QStringLiteral("Audio generation: 2-5 minutes for 10sec sample (RTX 3060/laptop RTX)");
    if (s.global >= 60)
        return QStringLiteral("Audio generation: 5-15 minutes for 10sec sample (GTX 1660/lower RTX)");
    if (s.global >= 40)
        return QStringLiteral("Audio generation: 15-30 minutes for 10sec sample (Integrated/old GPU)");
    return QStringLiteral("Audio generation: 30+ minutes for 10sec sample (CPU only - very slow)");
}

QString fixed(double value, int decimals)
{
    char buffer[64];
    // The decimals are passed as the precision for the star in the format: 2.5 with 0 decimals
    // gives "2", since the tie goes to the even digit.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return QString::fromLatin1(buffer);
}
