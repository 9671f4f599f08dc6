#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Downloads the language model into models/.
void download_model(InstallContext& context, const QString& install_dir);
