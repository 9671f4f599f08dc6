#pragma once

#include "installer/detection/system_facts.h"
#include "installer/platform/installer_host.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Describes the machine: system facts, then the GPU stages Metal (macOS), NVIDIA, AMD and
// Intel, each only when the earlier ones found nothing that rules it out. Stage notices go
// to `log`. Throws only when an AMD query tool exists but cannot be started at all.
SystemFacts get_system_facts(const InstallerHost& host, const LogSink& log);

// `nvcc --version` answers, or one of the toolkit folders exists.
bool check_cuda_installed(const QStringList& toolkit_folders);

// ROCm counts as installed when a folder exists, a ROCm tool answers --version, or one of
// its environment variables is set.
bool rocm_present(const QStringList& folders, const QProcessEnvironment& environment);

