#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Puts the server's source tree into the installation folder; returns the folder in which it now lies.
QString download_source(InstallContext& context, const QString& install_dir);

// On macOS and Linux: folders 0755, scripts and programs 0755, other files 0644, through the
// whole tree. Never throws; a problem is one warning line.
void set_directory_permissions_recursive(InstallContext& context, const QString& directory);
