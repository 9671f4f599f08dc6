#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Makes a working Python environment in the installation folder (or reuses one).
void create_venv(InstallContext& context, const QString& install_dir);
