#pragma once

#include "core/os.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Folders that may hold the server's main.py, in the order they are tried. A launcher started
// from an installation's `bin` folder looks at that installation first.
QStringList installation_candidates(Os os, const QString& home, const QString& current,
                                    const QProcessEnvironment& environment);
