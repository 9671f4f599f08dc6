#pragma once

#include "installer/steps/install_context.h"

#include <QString>

// Copies the built plugin bundle into the VST3 folder.
void install_vst(InstallContext& context, const QString& install_dir);

// Gives a copied bundle the modes a plugin host expects: folders and binaries 0755, the rest
// 0644. Problems are logged as warnings; it never throws.
void set_vst_permissions_recursive(const InstallContext& context, const QString& vst_bundle_path);
