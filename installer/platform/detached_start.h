#pragma once

#include "core/errors.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts `program` as a process of its own that outlives the installer: in its own session (a
// terminal's Ctrl+C or hang-up, or the end of the installer's process group, does not reach
// it), not a child the installer must reap, input from nowhere, output where the installer's
// goes. Returns its process id; throws VelmoraError with the system's reason when it cannot
// start (a missing or unrunnable program, a missing working folder).
qint64 start_detached(const QString& program, const QStringList& arguments,
                      const QString& working_folder, const QProcessEnvironment& environment);
