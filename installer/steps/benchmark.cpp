/*
 * Measures the CPU, memory, GPU and storage in turn, scores them, combines the scores and writes
 * the result as JSON into the installation folder. One BenchmarkOutcome gathers times, scores and
 * texts on the way, and both the report and the closing log block are made from it, so the two
 * agree. The CPU is timed here, while memory, disk space and NVIDIA data come through the
 * context's benchmark_facts. A cancel is noticed after the CPU and the GPU part, before anything
 * is written.
 */
#include "installer/steps/benchmark.h"

#include "installer/steps/benchmark_gpu.h"
#include "installer/steps/benchmark_report.h"
#include "installer/steps/benchmark_rules.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

namespace {

// The workload's result lands here so that the optimiser must compute it.
volatile double cpu_workload_sink = 0.0;
// Read at run time, so the loop's length is not a constant the compiler could fold.
volatile int cpu_workload_length = cpu_workload_iterations;

// The store to the volatile sink comes before the clock is read, so the work is done by then.
// Nanoseconds become seconds: 2500000000 gives 2.5.
double timed_cpu_workload()
{
    QElapsedTimer timer;
    timer.start();
    cpu_workload_sink = cpu_workload(cpu_workload_length);
    return double(timer.nsecsElapsed()) / 1e9;
}

QString line(char sign, int count)
{
    return QString(count, QChar::fromLatin1(sign));
}

// Called after the report is saved, so the path it prints names a file that exists. The level's
// own log level marks the global score and the performance line.
void log_result_block(const InstallContext& c, const BenchmarkOutcome& o, const PerformanceLevel& level,
                      const QString& report_path)
{
    c.log(line('=', 50));
    c.log(QStringLiteral("📊 BENCHMARK RESULTS"), LogLevel::Success);
    c.log(line('=', 50));
    c.log(QStringLiteral("🔥 CPU Score: %1/100").arg(o.scores.cpu));
    c.log(QStringLiteral("💾 Memory Score: %1/100").arg(o.scores.memory));
    c.log(QStringLiteral("🎮 GPU Score: %1/100").arg(o.scores.gpu));
    c.log(QStringLiteral("💿 Storage Score: %1/100").arg(o.scores.storage));
    c.log(line('=', 30));
    c.log(QStringLiteral("🎯 Global Score: %1/100").arg(o.scores.global), level.log_level);
    c.log(QStringLiteral("⭐ Performance: ") + level.text, level.log_level);
    c.log(QStringLiteral("⚡ Estimate: ") + o.performance_estimate);
    c.log(line('=', 30));
    c.log(QStringLiteral("💡 RECOMMENDATIONS:"));
    // The index starts at 0 and the printed numbers at 1.
    for (qsizetype i = 0; i < o.recommendations.size(); ++i)
        c.log(QStringLiteral(" %1. ").arg(i + 1) + o.recommendations[i]);
    c.log(line('=', 50));
    c.log(QStringLiteral("📋 Saved report: ") + QDir::toNativeSeparators(report_path));
}

}  // namespace

// The folder must exist already, because saving the report does not create it. A failed write
// leaves as an exception, and then no result block is logged.
nlohmann::ordered_json run_benchmark(InstallContext& c, const QString& install_dir)
{
    const BenchmarkFacts& facts = c.benchmark_facts;
    BenchmarkOutcome o;
    o.timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    c.log(QStringLiteral("🧪 Starting the performance benchmark..."));

    c.log(QStringLiteral("⚡ CPU test in progress..."));
    o.cpu_time = timed_cpu_workload();
    o.scores.cpu = cpu_score(o.cpu_time);
    c.log(QStringLiteral("⏱️ CPU time: ") + fixed(o.cpu_time, 2) + u's');
    // The CPU loop itself cannot be interrupted, so this is the first chance to stop.
    c.throw_if_cancelled();

    c.log(QStringLiteral("💾 Memory test in progress..."));
    const MemoryStatus memory = facts.memory();
    o.available_ram_gb = double(memory.available) / bytes_per_gb;
    o.scores.memory = memory_score(o.available_ram_gb);
    c.log(QStringLiteral("💾 Available RAM: ") + fixed(o.available_ram_gb, 1) + QStringLiteral("GB / ")
          + fixed(double(memory.total) / bytes_per_gb, 1) + QStringLiteral("GB"));

    c.log(QStringLiteral("🎮 GPU testing in progress..."));
    // The NVIDIA query is passed as a function so that it runs only if the CUDA branch is taken.
    // Capturing by reference is enough, since both functions are used only during this call.
    const GpuBenchmark gpu = benchmark_gpu(
        c.system_info, [&c, &facts] { return facts.nvidia_gpus(c); },
        [&c](const QString& message, LogLevel level) { c.log(message, level); });
    o.scores.gpu = gpu.score;
    o.gpu_info = gpu.info;
    o.gpu_test_details = gpu.test_details;
    c.throw_if_cancelled();

    c.log(QStringLiteral("💿 Storage test in progress..."));
    std::optional<VolumeSpace> space;
    // A volume that cannot be measured must not end the benchmark; any standard exception counts
    // as unknown space.
    try {
        space = facts.volume_space(install_dir);
    } catch (const std::exception&) {
        space.reset();
    }
    if (space) {
        const double free_gb = double(space->free) / bytes_per_gb;
        o.free_storage_gb = free_gb;
        o.scores.storage = storage_score(free_gb);
        c.log(QStringLiteral("💿 Free storage: ") + fixed(free_gb, 1) + QStringLiteral("GB / ")
              + fixed(double(space->total) / bytes_per_gb, 1) + QStringLiteral("GB"));
    } else {
        // The middle of the scale stands in for an unknown value, so the global score is pulled
        // neither to the top nor to the bottom. free_storage_gb stays empty, and the report then
        // says "Unknown".
        o.scores.storage = 50;
        c.log(QStringLiteral("💿 Storage: Unable to determine"));
    }

    // The global score needs all four parts, and the level is derived from it, so this must follow
    // the last test.
    o.scores.global = global_score(o.scores.cpu, o.scores.memory, o.scores.gpu, o.scores.storage);
    const PerformanceLevel level = performance_level(o.scores.global);
    o.performance_level = level.text;
    o.recommendations = benchmark_recommendations(o.scores, c.system_info, c.os);
    o.performance_estimate = performance_estimate(o.scores, c.system_info);

    const QString path = QDir(install_dir).filePath(QStringLiteral("benchmark_results.json"));
    nlohmann::ordered_json report = benchmark_report(c.system_info, o);
    // Writing comes before recording: if it throws, the installation record does not name a report
    // that was not saved.
    write_benchmark_report(path, report);
    c.record().add_other(path);
    log_result_block(c, o, level, path);
    return report;
}

void run_benchmark_func(InstallContext& context, const QString& install_dir)
{
    run_benchmark(context, install_dir);
}
