#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Installs the build prerequisites the user ticked, each by the system's own means.
void install_python_func(InstallContext& context, const QString& install_dir);
void install_cmake_func(InstallContext& context, const QString& install_dir);
void install_git_func(InstallContext& context, const QString& install_dir);
void install_buildtools_func(InstallContext& context, const QString& install_dir);
void install_cuda_func(InstallContext& context, const QString& install_dir);
