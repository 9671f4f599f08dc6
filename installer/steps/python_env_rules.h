#pragma once

#include "core/os.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Where a virtual environment keeps its programs, relative to its folder.
struct VenvLayout {
    QString interpreter;
    QString pip;
    QString activation_script;
};
VenvLayout venv_layout(Os os);

// `{python} -m venv {folder}`, with --copies on Windows and --symlinks on macOS.
QStringList venv_command(Os os, const QString& python, const QString& env_folder);

// The creating command's environment: the installer's own without what would tie the new
// environment to another one (PYTHONPATH, an active venv, conda, pipenv, poetry), with a
// UTF-8 locale or stdio for the system.
QProcessEnvironment venv_creation_environment(Os os, QProcessEnvironment base);

// At most one hint for a failed creation, chosen by its error text; empty when none fits.
QString venv_failure_hint(Os os, const QString& error_text);

// Whether a `--version` answer (standard output, exit status 0) names Python 3.8 or later.
bool python_version_accepted(const QString& version_output);

// Interpreters tried on Windows after PATH, in order.
const QStringList& windows_python_candidates();

// The interpreter choice: "python", "python3", "python.exe" as `find_on_path` finds them, then on
// Windows the fixed candidates that `exists`, each taken when `accepts` says so; else "python".
QString choose_system_python(Os os, const std::function<QString(const QString&)>& find_on_path,
                             const std::function<bool(const QString&)>& exists,
                             const std::function<bool(const QString&)>& accepts);

// "env_{unix time}"
QString fallback_env_name(qint64 unix_time);
