#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Puts the server's source tree into the installation folder; returns the folder in which it now lies.
QString download_source(InstallContext& context, const QString& install_dir);
