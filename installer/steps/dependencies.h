#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Installs PyTorch and llama-cpp-python for the machine's back end, then the further libraries.
void install_python_deps(InstallContext& context, const QString& install_dir);
