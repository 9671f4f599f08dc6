#pragma once

#include "installer/platform/installer_host.h"

#include <nlohmann/json.hpp>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The system-info record: keys in their fixed order, which the benchmark report keeps.
using SystemInfo = nlohmann::ordered_json;

// Describes the machine: system facts, then the GPU stages Metal (macOS), NVIDIA, AMD and
// Intel, each only when the earlier ones found nothing that rules it out. Stage notices go
// to `log`. Throws only when an AMD query tool exists but cannot be started at all.
SystemInfo get_system_info(const InstallerHost& host, const LogSink& log);

// `nvcc --version` answers, or one of the toolkit folders exists.
bool check_cuda_installed(const QStringList& toolkit_folders);

// ROCm counts as installed when a folder exists, a ROCm tool answers --version, or one of
// its environment variables is set.
bool rocm_present(const QStringList& folders, const QProcessEnvironment& environment);

// Reading the record; a missing key or another type reads as empty / false.
QString info_text(const SystemInfo& info, const char* key);
bool info_flag(const SystemInfo& info, const char* key);
