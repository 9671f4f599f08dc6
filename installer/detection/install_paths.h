#pragma once

#include "core/os.h"

#include <QString>

// `path` with the separators of `os` (backslashes on Windows).
QString to_native_separators(const QString& path, Os os);

// `base` joined with `relative` ("a/b" style), written with the separators of `os`.
QString join_path(const QString& base, const QString& relative, Os os);

// The installation folder offered at start: the machine-wide folder for a Windows
// administrator, otherwise "Velmora" in the home folder.
QString default_install_path(Os os, bool is_admin, const QString& home);
