#pragma once

#include "installer/detection/system_facts.h"
#include "installer/steps/benchmark_rules.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// Everything the report holds besides the machine description.
struct BenchmarkOutcome {
    QString timestamp;  // "%Y-%m-%d %H:%M:%S", local time
    BenchmarkScores scores;
    QString performance_level;
    QString performance_estimate;
    QStringList recommendations;
    double cpu_time = 0.0;
    double available_ram_gb = 0.0;
    QString gpu_info;
    nlohmann::ordered_json gpu_test_details = nlohmann::ordered_json::object();
    std::optional<double> free_storage_gb;  // none: the volume could not be measured
};

// The report's "system_info" record: the machine's fields in their fixed order; "mps_ready"
// only when detection set it, a device's "unified_memory" and "detected_via" only when its
// tool told them.
nlohmann::ordered_json system_info_json(const SystemFacts& info);

nlohmann::ordered_json benchmark_report(const SystemFacts& info, const BenchmarkOutcome& outcome);

// The file's bytes: 2-blank indent, UTF-8 as it is, reals in their shortest exact form.
std::string benchmark_report_text(const nlohmann::ordered_json& report);

// Replaces `path` in one step (temporary file, then rename), so a failed write leaves
// neither a half-written report nor a stray temporary file. Throws VelmoraError.
void write_benchmark_report(const QString& path, const nlohmann::ordered_json& report);
