#include "installer/steps/benchmark_report.h"

#include "core/errors.h"

#include <QDir>
#include <QSaveFile>

namespace {

using json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace

json benchmark_report(const SystemInfo& info, const BenchmarkOutcome& o)
{
    json recommendations = json::array();
    for (const QString& r : o.recommendations)
        recommendations.push_back(utf8(r));

    json report;
    report["timestamp"] = utf8(o.timestamp);
    report["system_info"] = info;
    report["scores"] = json{{"cpu", o.scores.cpu},
                            {"memory", o.scores.memory},
                            {"gpu", o.scores.gpu},
                            {"storage", o.scores.storage},
                            {"global", o.scores.global}};
    report["performance_level"] = utf8(o.performance_level);
    report["performance_estimate"] = utf8(o.performance_estimate);
    report["recommendations"] = std::move(recommendations);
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

void write_benchmark_report(const QString& path, const json& report)
{
    const std::string text = benchmark_report_text(report);
    QSaveFile file(path);
    const auto fail = [&path](const QString& reason) {
        return VelmoraError(QStringLiteral("Cannot write the benchmark report ")
                            + QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason);
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw fail(file.errorString());
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fail(reason);
    }
    if (!file.commit())
        throw fail(file.errorString());
}
