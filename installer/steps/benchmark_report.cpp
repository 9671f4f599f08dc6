/*
 * Builds the benchmark report as JSON from the machine's facts and the outcome, and saves it as a
 * text file. The JSON type keeps keys in the order they are added, so the order of the assignments
 * is the order in the file. benchmark_report nests the record made by system_info_json, which in
 * turn nests one object per GPU; write_benchmark_report then turns the finished object into text
 * and replaces the target file.
 */
#include "installer/steps/benchmark_report.h"

#include "core/errors.h"

#include <QDir>
#include <QSaveFile>

#include <cmath>

namespace {

using json = nlohmann::ordered_json;

// The JSON library expects its strings in UTF-8, which is what toStdString gives.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// A whole number of megabytes is written as an integer, as every query tool prints it.
json memory_number(double memory_mb)
{
    // From this size on a double can no longer tell every whole number from the next.
    constexpr double exact_integers = 9007199254740992.0;  // 2^53
    // 24576.0 is written as 24576, while 24576.5 stays a real. NaN fails the first test and
    // infinity the second, so the cast gets only values that fit.
    if (std::floor(memory_mb) == memory_mb && std::abs(memory_mb) < exact_integers)
        return qint64(memory_mb);
    return memory_mb;
}

json gpu_device_json(const GpuDevice& gpu)
{
    json device{{"name", utf8(gpu.name)},
                {"memory_mb", memory_number(gpu.memory_mb)},
                {"type", utf8(gpu_type_name(gpu.type))}};
    // The test asks whether a value is there, not what it is, so a known false is still written.
    if (gpu.unified_memory)
        device["unified_memory"] = *gpu.unified_memory;
    if (!gpu.detected_via.isEmpty())
        device["detected_via"] = utf8(gpu.detected_via);
    return device;
}

}  // namespace

json system_info_json(const SystemFacts& info)
{
    json gpus = json::array();
    for (const GpuDevice& gpu : info.gpu_list)
        gpus.push_back(gpu_device_json(gpu));
    json record;
    record["os"] = utf8(info.os);
    record["cpu"] = utf8(info.cpu);
    // An unknown core count keeps its key with null, unlike the optional keys that are left out.
    // Both branches are wrapped in json because the conditional needs one common type.
    record["cpu_cores"] = info.cpu_cores ? json(*info.cpu_cores) : json(nullptr);
    record["cpu_threads"] = info.cpu_threads;
    record["ram_gb"] = info.ram_gb;
    record["gpu"] = utf8(info.gpu);
    record["cuda_available"] = info.cuda_available;
    record["rocm_available"] = info.rocm_available;
    record["mps_available"] = info.mps_available;
    record["gpu_type"] = utf8(gpu_type_name(info.gpu_type));
    record["gpu_list"] = std::move(gpus);
    record["recommended_install"] = utf8(info.recommended_install());
    record["cuda_installed"] = info.cuda_installed;
    if (info.mps_ready)
        record["mps_ready"] = *info.mps_ready;
    return record;
}

// Scores are stored as numbers, while the hardware details are mostly rounded text meant for
// reading.
json benchmark_report(const SystemFacts& info, const BenchmarkOutcome& o)
{
    json recommendations = json::array();
    for (const QString& r : o.recommendations)
        recommendations.push_back(utf8(r));

    json report;
    report["timestamp"] = utf8(o.timestamp);
    report["system_info"] = system_info_json(info);
    report["scores"] = json{{"cpu", o.scores.cpu},
                            {"memory", o.scores.memory},
                            {"gpu", o.scores.gpu},
                            {"storage", o.scores.storage},
                            {"global", o.scores.global}};
    report["performance_level"] = utf8(o.performance_level);
    report["performance_estimate"] = utf8(o.performance_estimate);
    report["recommendations"] = std::move(recommendations);
    // A time of 1.234 becomes "1.23s" and 8 GB becomes "8.0". Test details that are not an object
    // are replaced by an empty one, so readers of the file find the same shape each time.
    report["hardware_details"] = json{
        {"cpu_time", utf8(fixed(o.cpu_time, 2) + u's')},
        {"available_ram_gb", utf8(fixed(o.available_ram_gb, 1))},
        {"gpu_info", utf8(o.gpu_info)},
        {"gpu_test_details", o.gpu_test_details.is_object() ? o.gpu_test_details : json::object()},
        {"free_storage_gb",
         o.free_storage_gb ? utf8(fixed(*o.free_storage_gb, 1)) : std::string("Unknown")}};
    return report;
}

std::string benchmark_report_text(const json& report)
{
    // A stray invalid byte in a detected name must not cost the user the whole report.
    return report.dump(2, ' ', false, json::error_handler_t::replace);
}

// The text is built before the file is opened, so a failure while building it touches nothing on
// disk.
void write_benchmark_report(const QString& path, const json& report)
{
    const std::string text = benchmark_report_text(report);
    // Data goes to a temporary file until commit; leaving this function earlier discards it and
    // keeps the old report.
    QSaveFile file(path);
    const auto fail = [&path](const QString& reason) {
        return VelmoraError(QStringLiteral("Cannot write the benchmark report ")
                            + QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason);
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw fail(file.errorString());
    // A short write counts as a failure too, since part of a report must not replace a whole one.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        // Read before cancelling, so the message gives the reason of the write itself.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fail(reason);
    }
    // The target is replaced only here, and errors that show up at this late point are reported
    // like the earlier ones.
    if (!file.commit())
        throw fail(file.errorString());
}
