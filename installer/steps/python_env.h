#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Makes a working Python environment in the installation folder (or reuses one). When `env`
// cannot be replaced, the environment goes to another folder, which the context then names
// for every later step.
void create_venv(InstallContext& context, const QString& install_dir);

// The interpreter to create the environment with: a full path, or "python" when no candidate
// is accepted.
QString find_system_python(InstallContext& context);

// Whether the program at `python_path` runs and reports Python 3.8 or later.
bool test_python_executable(InstallContext& context, const QString& python_path);
