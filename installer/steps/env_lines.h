#pragma once

#include "core/os.h"
#include "installer/detection/system_facts.h"

#include <QString>
#include <QStringList>

// The device the server's PyTorch is told to use. ROCm builds of PyTorch answer to "cuda".
QString torch_device(const SystemFacts& system_info);

// A value as python-dotenv (the server's reader) reads it back unchanged: as it is when plain,
// else in double quotes with its escapes.
QString env_value(const QString& value);

// The seven KEY=value lines of the server's .env, in their order. The installation folder is
// written as `os` writes paths; the model's part after it keeps forward slashes.
QStringList env_file_lines(Os os, const QString& install_dir, const QString& device);
