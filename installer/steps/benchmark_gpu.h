#pragma once

#include "core/log_line.h"
#include "core/nvidia_query.h"
#include "installer/detection/system_facts.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>

struct GpuBenchmark {
    int score = 0;
    QString info = QStringLiteral("No GPU detected");
    nlohmann::ordered_json test_details = nlohmann::ordered_json::object();
};

using NvidiaQuery = std::function<QList<NvidiaGpu>()>;

// Scores the GPU the record describes, ending with the "🎮 GPU: …" line. The installer has
// no GPU tensor runtime of its own, so no timed GPU test runs and the details stay empty.
// Never throws for a GPU problem; only a cancelled query gets through.
GpuBenchmark benchmark_gpu(const SystemFacts& info, const NvidiaQuery& nvidia_gpus, const LogSink& log);
