#pragma once

#include "core/os.h"
#include "installer/steps/install_context.h"
#include "installer/steps/toolchain_system.h"

#include <QString>

#include <functional>

// What the toolchain steps ask of the machine beyond commands and downloads. The defaults are
// the real answers; tests give Windows answers on any system.
struct ToolchainSystem {
    std::function<bool()> check_python;
    std::function<bool(Os)> python_in_registry;
    std::function<SignatureCheck(const QString& file)> verify_signature;

    static ToolchainSystem real();
};

// Only Windows keeps a registry, and there the Python 3.10 key must open for reading.
bool is_python_installed_registry(Os os = current_os());

// Installs the build prerequisites the user ticked, each by the system's own means.
void install_python(InstallContext& context, const QString& install_dir);
void install_cmake(InstallContext& context, const QString& install_dir);
void install_git(InstallContext& context, const QString& install_dir);
void install_buildtools(InstallContext& context, const QString& install_dir);
void install_cuda(InstallContext& context, const QString& install_dir);

void install_python(InstallContext& context, const QString& install_dir, const ToolchainSystem& system);
void install_cmake(InstallContext& context, const QString& install_dir, const ToolchainSystem& system);
void install_git(InstallContext& context, const QString& install_dir, const ToolchainSystem& system);
void install_buildtools(InstallContext& context, const QString& install_dir, const ToolchainSystem& system);
void install_cuda(InstallContext& context, const QString& install_dir, const ToolchainSystem& system);
