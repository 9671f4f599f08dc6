#pragma once

#include "installer/steps/install_context.h"

#include <QString>

#include <functional>

// Downloads the language model into models/.
void download_model(InstallContext& context, const QString& install_dir);

// The same with the free space of a folder's volume asked of `free_space` (bytes; < 0 unknown).
using FreeSpaceQuery = std::function<qint64(const QString& folder)>;
void download_model(InstallContext& context, const QString& install_dir, const FreeSpaceQuery& free_space);
