/*
 * Scores the GPU from what detection and an NVIDIA query report, without timing any GPU work.
 * benchmark_gpu takes one branch by the availability flags and then by the GPU type; the helpers
 * for Metal, CUDA and ROCm fill the same GpuBenchmark in place, and the remaining types get fixed
 * scores. Whatever the branch, control comes back to one closing log line.
 */
#include "installer/steps/benchmark_gpu.h"

#include "core/errors.h"
#include "installer/platform/process_runner.h"
#include "installer/steps/benchmark_rules.h"

namespace {

// What the timed tests would need, named the way the user knows it from the dependencies step.
const QString runtime_missing = QStringLiteral("PyTorch (the GPU tensor runtime) cannot be found in the installer");

// No test is tried, as the runtime is known to be absent: the score is always 15.
void metal(GpuBenchmark& g, const LogSink& log)
{
    log(QStringLiteral("🍎 Testing Apple Metal Performance Shaders..."), LogLevel::Info);
    log(QStringLiteral("❌ MPS benchmark error: ") + runtime_missing, LogLevel::Warning);
    g.score = 15;
    g.info = QStringLiteral("MPS test failed");
}

void nvidia(GpuBenchmark& g, const NvidiaQuery& query, const LogSink& log)
{
    log(QStringLiteral("🟢 Testing NVIDIA CUDA GPU..."), LogLevel::Info);
    try {
        const QList<NvidiaGpu> gpus = query();
        // An empty answer is a result and not an error, so it gives 0 without a warning.
        if (gpus.isEmpty()) {
            g.score = 0;
            g.info = QStringLiteral("NVIDIA GPU not accessible");
            return;
        }
        const NvidiaGpu& first = gpus.first();
        bool known = false;
        const double memory_mb = first.memory_total_mb.toDouble(&known);
        if (!known)
            throw VelmoraError(QStringLiteral("the memory of ") + first.name + QStringLiteral(" is unknown (")
                               + first.memory_total_mb + u')');
        // Megabytes become gigabytes before scoring: "24576" gives 24.0.
        g.score = nvidia_memory_score(memory_mb / 1024.0);
        g.info = first.name + QStringLiteral(" (") + first.memory_total_mb + QStringLiteral("MB VRAM)");
        log(QStringLiteral("PyTorch not available for CUDA test"), LogLevel::Info);
        // The load is a fraction, so 0.37 is shown as 37.0%.
        log(QStringLiteral("🎮 Current GPU usage: ") + fixed(first.load * 100.0, 1) + u'%', LogLevel::Info);
    } catch (const CommandCancelledError&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ NVIDIA GPU test error: ") + message_of(e), LogLevel::Warning);
        g.score = 0;
    }
}

// The score rests on the GPU's name alone; nothing is queried.
void rocm(GpuBenchmark& g, const SystemFacts& info, const LogSink& log)
{
    log(QStringLiteral("🔴 Testing AMD ROCm GPU..."), LogLevel::Info);
    g.score = rocm_name_score(info.gpu);
    g.info = info.gpu;
    log(QStringLiteral("PyTorch not available for ROCm test"), LogLevel::Info);
}

}  // namespace

GpuBenchmark benchmark_gpu(const SystemFacts& info, const NvidiaQuery& nvidia_gpus, const LogSink& log)
{
    GpuBenchmark g;
    const QString& gpu = info.gpu;
    // The order decides: an AMD card with ROCm available is scored by name in its own branch and
    // does not reach the fixed 25 below. When no branch fits, the defaults stay, a score of 0 and
    // "No GPU detected".
    if (info.mps_available) {
        metal(g, log);
    } else if (info.cuda_available) {
        nvidia(g, nvidia_gpus, log);
    } else if (info.rocm_available) {
        rocm(g, info, log);
    } else if (info.gpu_type == GpuType::Amd) {
        log(QStringLiteral("🔴 AMD GPU detected without ROCm"), LogLevel::Info);
        g.score = 25;
        g.info = gpu + QStringLiteral(" (No ROCm)");
    } else if (info.gpu_type == GpuType::IntelArc) {
        log(QStringLiteral("⚡ Intel Arc GPU detected"), LogLevel::Info);
        g.score = 45;
        g.info = gpu + QStringLiteral(" (Limited AI support)");
    } else if (info.gpu_type == GpuType::IntelIntegrated) {
        log(QStringLiteral("💻 Intel integrated GPU detected"), LogLevel::Info);
        g.score = 20;
        g.info = gpu + QStringLiteral(" (Integrated)");
    }
    log(QStringLiteral("🎮 GPU: ") + g.info, LogLevel::Info);
    return g;
}
