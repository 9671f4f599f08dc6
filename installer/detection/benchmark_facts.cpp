#include "installer/detection/benchmark_facts.h"

#include "installer/pipeline/install_context.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace {

constexpr double nvidia_timeout_seconds = 10;

}  // namespace

std::optional<VolumeSpace> measure_volume(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return std::nullopt;
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() <= 0)
        return std::nullopt;
    return VolumeSpace{quint64(storage.bytesTotal()), quint64(std::max<qint64>(0, storage.bytesAvailable()))};
}

QList<NvidiaGpu> query_nvidia_through(const InstallContext& context)
{
    RunOptions options;
    options.capture = true;
    options.check = true;
    options.timeout_seconds = nvidia_timeout_seconds;
    const CommandResult result = context.run(
        {QStringLiteral("nvidia-smi"), QStringLiteral("--query-gpu=name,memory.total,utilization.gpu"),
         QStringLiteral("--format=csv,noheader,nounits")},
        options);
    return parse_nvidia_smi_csv(result.stdout_text);
}

BenchmarkFacts system_benchmark_facts()
{
    BenchmarkFacts facts;
    facts.memory = &read_memory_status;
    facts.volume_space = &measure_volume;
    facts.nvidia_gpus = &query_nvidia_through;
    return facts;
}
