#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Makes the server program in bin/ runnable and puts a shortcut to it on the Desktop.
void create_server_executable_and_shortcut(InstallContext& context, const QString& install_dir);

// Each writes one shortcut into `desktop`; a failure is a warning. The Windows one still fails
// when PowerShell cannot be started at all.
void create_windows_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                             const QString& install_dir);
void create_macos_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                           const QString& install_dir);
void create_linux_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                           const QString& install_dir);
