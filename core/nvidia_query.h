#pragma once

#include <QList>
#include <QString>

// One NVIDIA GPU as nvidia-smi reports it.
struct NvidiaGpu {
    QString name;
    QString memory_total_mb;  // as the tool prints it, e.g. "10240", or "[N/A]" when unknown
    double load = 0.0;        // fraction of 1
};

// Parses `nvidia-smi --query-gpu=name,memory.total,utilization.gpu --format=csv,noheader,nounits`.
// Lines that do not have the three fields, or whose memory is neither a number nor one of
// the tool's bracketed markers ("[N/A]"), are skipped.
QList<NvidiaGpu> parse_nvidia_smi_csv(const QString& output);

// Runs nvidia-smi from the search path. Any failure (missing tool, error status, time-out)
// gives the empty list. Blocks for at most `timeout_ms`; callable from any thread.
QList<NvidiaGpu> query_nvidia_gpus(int timeout_ms = 10000);
