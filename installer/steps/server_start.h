#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Starts the installed server once, unsupervised; reports problems in the log only.
void start_server(InstallContext& context, const QString& install_dir);
