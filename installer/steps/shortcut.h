#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Makes the server program in bin/ runnable and puts a shortcut to it on the Desktop.
void create_server_executable_and_shortcut(InstallContext& context, const QString& install_dir);
