#pragma once

#include "installer/steps/install_context.h"

#include <nlohmann/json.hpp>

#include <QString>

// Rates the machine and stores the report in the installation folder.
void run_benchmark_func(InstallContext& context, const QString& install_dir);

// The same, handing back the report it wrote.
nlohmann::ordered_json run_benchmark(InstallContext& context, const QString& install_dir);
