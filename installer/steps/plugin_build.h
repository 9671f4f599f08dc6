#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Builds the VST3 plugin with CMake, or writes how to get a prebuilt one.
void build_vst(InstallContext& context, const QString& install_dir);
void skip_vst_manual(InstallContext& context, const QString& install_dir);
