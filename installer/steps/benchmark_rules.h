#pragma once

#include "core/log_line.h"
#include "core/os.h"
#include "installer/detection/system_facts.h"

#include <QString>
#include <QStringList>

#include <optional>

inline constexpr int cpu_workload_iterations = 2000000;
inline constexpr double bytes_per_gb = 1073741824.0;

// The timed CPU work: the sum of √i × sin(i / 1000) for i from 0 to iterations - 1. Kept
// in its own translation unit and its result handed back, so the loop cannot be dropped.
double cpu_workload(int iterations);

int cpu_score(double cpu_time_seconds);
int memory_score(double available_gb);
int storage_score(double free_gb);
// NVIDIA by its memory in GB, ROCm cards by the model number in their name.
int nvidia_memory_score(double memory_gb);
int rocm_name_score(const QString& gpu_name);
int global_score(int cpu, int memory, int gpu, int storage);

struct PerformanceLevel {
    QString text;
    LogLevel log_level;
};
PerformanceLevel performance_level(int global);

struct BenchmarkScores {
    int cpu = 0;
    int memory = 0;
    int gpu = 0;
    int storage = 0;
    int global = 0;
};

QStringList benchmark_recommendations(const BenchmarkScores& scores, const SystemFacts& info, Os os);
QString performance_estimate(const BenchmarkScores& scores, const SystemFacts& info);

// A value with a fixed number of decimals, rounded as printf rounds (ties of the exact binary
// value to even), which is how the report has always written them.
QString fixed(double value, int decimals);
