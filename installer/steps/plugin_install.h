#pragma once

#include "installer/pipeline/install_context.h"

#include <QString>

// Copies the built plugin bundle into the VST3 folder.
void install_vst(InstallContext& context, const QString& install_dir);
