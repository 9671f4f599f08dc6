#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Writes the server's .env file.
void setup_environment(InstallContext& context, const QString& install_dir);
