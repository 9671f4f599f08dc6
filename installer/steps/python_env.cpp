/*
 * Gives the installation a Python environment: an existing one is kept if its interpreter answers,
 * otherwise it is removed and a new one is made with an interpreter found on the system.
 * create_venv drives the steps, folders first, then the check of an old environment, then
 * creation. The chosen path travels by reference through that check, because a folder that cannot
 * be removed makes it switch to another name. Fatal problems leave as VelmoraError and
 * cancellation is passed on, while trouble with modes or with the final version check is only
 * logged.
 */
#include "installer/steps/python_env.h"

#include "installer/steps/installation_marker.h"
#include "installer/steps/folder_access.h"
#include "installer/steps/python_env_rules.h"
#include "installer/steps/tree_copy.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

bool unix_like(Os os)
{
    return os == Os::Linux || os == Os::MacOs;
}

// Makes the installation folder before models inside it. Both calls share `error` and `refused`,
// and the second is skipped when the first fails, so the two values describe the call that failed.
void create_folders(InstallContext& context, const QString& install_dir)
{
    const QString models = QDir(install_dir).filePath(u"models"_qs);
    QString error;
    bool refused = false;
    if (!create_installation_folder(install_dir, &error, &refused)
        || !create_installation_folder(models, &error, &refused, false)) {
        // Only a refused access gets the permission advice below; another failure goes out with
        // its own text.
        if (!refused)
            throw VelmoraError(error);
        context.log(u"Permission error creating directories: "_qs + error, LogLevel::Error);
        if (context.os != Os::Windows)
            context.log(u"Try running with sudo or check directory permissions"_qs, LogLevel::Warning);
        throw VelmoraError(u"Cannot create installation directory: "_qs + error);
    }
    // Recorded only once both folders exist, since a failure above has already thrown.
    context.record().set_models_folder(models);
    context.log(u"Directories created: "_qs + install_dir);

    if (context.os == Os::Windows) {
        if (context.is_admin)
            grant_windows_folder_access(context, install_dir,
                                        u"Windows permissions set for virtual environment"_qs, true);
    } else if (unix_like(context.os)) {
        // A folder the user chose keeps the modes they gave it (a private home stays private).
        if (!made_by_installation(install_dir)) {
            // Returning here leaves models with its present mode too, even if it was made a moment
            // ago.
            context.log(u"Existing folder keeps its permissions: "_qs + install_dir);
            return;
        }
        try {
            set_mode(install_dir, 0755);
            set_mode(models, 0755);
            context.log(u"Unix permissions set for virtual environment"_qs);
        } catch (const FileOperationError& e) {
            // The folders exist by now, so a mode that cannot be set is worth a warning but does
            // not stop the installation.
            context.log(u"Could not set Unix permissions: "_qs + e.message(), LogLevel::Warning);
        }
    }
}

// Returns whether the existing `env` works and is kept.
bool reuse_or_remove(InstallContext& context, const QString& install_dir, QString& env_folder)
{
    // `env_folder` is the caller's variable. After a false return it names the place for the new
    // environment, which may differ from the folder examined here.
    const QDir env(env_folder);
    const VenvLayout layout = venv_layout(context.os);
    context.log(u"Virtual environment directory found: "_qs + env_folder);
    const QString interpreter = env.filePath(layout.interpreter);
    // Both files must be there before the interpreter is tried; an environment without its
    // activation script counts as broken even if Python would run.
    if (QFileInfo::exists(interpreter) && QFileInfo::exists(env.filePath(layout.activation_script))) {
        try {
            // A file that exists can still fail to run, for example when the Python it was made
            // from is gone, so the interpreter has to answer. A nonzero status and a failed run
            // both fall through to the removal below.
            const CommandResult result = context.run({interpreter, u"--version"_qs}, captured_output(10));
            if (result.exit_status == 0) {
                context.log(u"Virtual environment already exists and is functional"_qs);
                context.log(u"Using existing environment: "_qs + env_folder);
                context.log(u"Python version: "_qs + result.stdout_text.trimmed());
                return true;
            }
            context.log(u"Existing virtual environment appears corrupted"_qs, LogLevel::Warning);
        } catch (const CommandCancelledError&) {
            // Rethrown ahead of the general handler: a user's cancel must not be taken for a
            // broken environment, which would then be deleted.
            throw;
        } catch (const VelmoraError& e) {
            context.log(u"Cannot test existing virtual environment: "_qs + e.message(), LogLevel::Warning);
        }
    } else {
        context.log(u"Invalid virtual environment detected - missing executables"_qs, LogLevel::Warning);
    }

    context.log(u"Removing invalid virtual environment..."_qs);
    // A Python process that just ended may still hold its files open on Windows.
    if (context.os == Os::Windows)
        QThread::msleep(500);
    try {
        remove_tree(env_folder);
        context.log(u"Old environment removed successfully"_qs);
    } catch (const FileOperationError& e) {
        // A refused removal ends the installation, because the user can clear its cause and retry.
        // Other failures continue below with a new folder beside the old one.
        if (e.permission()) {
            context.log(u"Permission denied removing old environment: "_qs + e.message(), LogLevel::Error);
            context.log(context.os == Os::Windows ? u"Try closing any Python processes and retry"_qs
                                                  : u"Try running with appropriate permissions"_qs,
                        LogLevel::Warning);
            throw VelmoraError(u"Cannot remove old virtual environment: "_qs + e.message());
        }
        context.log(u"Could not remove old environment: "_qs + e.message(), LogLevel::Warning);
        // The time in the name keeps it apart from "env" and from earlier fallbacks: at Unix time
        // 1700000000 the folder is env_1700000000 in the installation folder.
        env_folder = QDir(install_dir).filePath(fallback_env_name(QDateTime::currentSecsSinceEpoch()));
        context.log(u"Using alternative environment path: "_qs + env_folder);
    }
    return false;
}

// Only reports. A new environment whose interpreter fails this test is still kept, and the
// installation goes on; cancellation alone is handed to the caller.
void verify_new_environment(InstallContext& context, const QString& interpreter)
{
    try {
        const CommandResult result = context.run({interpreter, u"--version"_qs}, captured_output(10));
        if (result.exit_status == 0)
            context.log(u"✅ Virtual environment verified: "_qs + result.stdout_text.trimmed());
        else
            context.log(u"⚠️ Warning: Cannot verify virtual environment"_qs, LogLevel::Warning);
    } catch (const CommandCancelledError&) {
        throw;
    } catch (const VelmoraError& e) {
        context.log(u"Warning during verification: "_qs + e.message(), LogLevel::Warning);
    }
}

// Runs on Linux and macOS only, which is why the activation script can be written with its bin/
// path. The first mode that cannot be set ends the loop, leaving the later programs as they are,
// and becomes a warning.
void open_up_environment(InstallContext& context, const QString& env_folder)
{
    const QDir env(env_folder);
    const VenvLayout layout = venv_layout(context.os);
    try {
        set_mode(env_folder, 0755);
        for (const QString& program : {layout.interpreter, layout.pip, u"bin/activate"_qs}) {
            const QFileInfo info(env.filePath(program));
            // A venv's interpreter is a link to the system's; its mode is not ours to change.
            if (info.exists() && !info.isSymLink())
                set_mode(info.filePath(), 0755);
        }
        context.log(u"Virtual environment permissions set"_qs);
    } catch (const FileOperationError& e) {
        context.log(u"Could not set venv permissions: "_qs + e.message(), LogLevel::Warning);
    }
}

// Creates the environment at `env_folder` and checks that its interpreter is there. The handlers
// log the details and then throw a VelmoraError with a short reason; the specific ones stand
// before the general one, since the first match wins.
void make_environment(InstallContext& context, const QString& env_folder)
{
    context.log(u"Creating Python virtual environment..."_qs);
    context.log(u"Target directory: "_qs + env_folder);
    const QString python = find_system_python(context);
    context.log(u"Using Python: "_qs + python);
    const QStringList command = venv_command(context.os, python, env_folder);
    context.log(u"Starting virtual environment creation..."_qs);
    context.log(u"Command: "_qs + command_text(command));

    try {
        RunOptions options = captured_output(180);
        // A failed creation is meant to arrive as CommandFailedError, handled below with its
        // status and error output. The --version runs read exit_status themselves instead.
        options.check = true;
        options.environment = venv_creation_environment(context.os, context.environment);
        context.run(command, options);
        context.log(u"Virtual environment created successfully"_qs);

        const QString interpreter = QDir(env_folder).filePath(venv_layout(context.os).interpreter);
        // Creation can report success without leaving an interpreter at the expected place. This
        // error is caught by the last handler below, so the caller sees it behind "Virtual
        // environment creation failed: ".
        if (!QFileInfo::exists(interpreter))
            throw VelmoraError(u"Python executable not found in new virtual environment: "_qs + interpreter);
        verify_new_environment(context, interpreter);
        if (unix_like(context.os))
            open_up_environment(context, env_folder);
    } catch (const CommandTimeoutError&) {
        context.log(u"Virtual environment creation timed out"_qs, LogLevel::Error);
        context.log(u"This might indicate a problem with Python installation"_qs, LogLevel::Warning);
        throw VelmoraError(u"Virtual environment creation timed out"_qs);
    } catch (const CommandFailedError& e) {
        context.log(u"Failed to create virtual environment (code %1)"_qs.arg(e.exit_status()), LogLevel::Error);
        QString error_text = e.stderr_text().trimmed();
        if (error_text.isEmpty())
            error_text = u"Unknown error"_qs;
        context.log(u"Error output: "_qs + error_text, LogLevel::Error);
        // The hint is picked from the command's own error output; with no output the text is
        // "Unknown error", which matches no hint.
        const QString hint = venv_failure_hint(context.os, error_text);
        if (!hint.isEmpty())
            context.log(hint);
        throw VelmoraError(u"Virtual environment creation failed: "_qs + error_text);
    } catch (const CommandNotFoundError&) {
        context.log(u"Python executable not found: "_qs + python, LogLevel::Error);
        context.log(u"Make sure Python is properly installed and in PATH"_qs, LogLevel::Warning);
        throw VelmoraError(u"Python executable not found: "_qs + python);
    } catch (const CommandCancelledError&) {
        throw;
    } catch (const InstallationCancelled&) {
        throw;
    } catch (const VelmoraError& e) {
        // Reached by the remaining VelmoraErrors, which get the same prefix as a failed command so
        // that callers see one form of message.
        context.log(u"Unexpected error during virtual environment creation: "_qs + e.message(), LogLevel::Error);
        throw VelmoraError(u"Virtual environment creation failed: "_qs + e.message());
    }
}

}  // namespace

// Later steps read the environment's folder from the context, so each path through here sets it,
// whether the environment is kept, replaced or new.
void create_venv(InstallContext& context, const QString& install_dir)
{
    create_folders(context, install_dir);
    QString env_folder = QDir(install_dir).filePath(u"env"_qs);
    const QFileInfo existing(env_folder);
    // exists() follows links and is false for a link whose target is gone. The second test catches
    // that case, so the dead link is removed rather than left in the way of the new folder.
    if (existing.exists() || existing.isSymLink()) {
        const bool kept = reuse_or_remove(context, install_dir, env_folder);
        // Set after the call above, which may have changed the path, and before creation, which
        // may throw: the record then already names a partly made environment.
        context.set_venv_folder(env_folder);
        // A working "env" in the installation folder is the one an installation made.
        context.record().set_environment(env_folder);
        if (kept)
            return;
    } else {
        context.set_venv_folder(env_folder);
        context.record().set_environment(env_folder);
    }
    make_environment(context, env_folder);
}

// Supplies the real lookups to choose_system_python, which holds the order of choice and touches
// neither disk nor processes itself.
QString find_system_python(InstallContext& context)
{
    // The PATH searched is the one in the context, not that of the installer's process.
    // findExecutable given an empty list would search the process's PATH, so an empty list is
    // answered with "not found" below.
    const QStringList path = context.environment.value(u"PATH"_qs).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return choose_system_python(
        context.os,
        [&path](const QString& name) { return path.isEmpty() ? QString() : QStandardPaths::findExecutable(name, path); },
        [](const QString& candidate) { return QFileInfo::exists(candidate); },
        [&context](const QString& candidate) { return test_python_executable(context, candidate); });
}

// A candidate that cannot be started or fails to answer is simply unsuitable, so the search moves
// on to the next; only cancellation stops it.
bool test_python_executable(InstallContext& context, const QString& python_path)
{
    try {
        const CommandResult result = context.run({python_path, u"--version"_qs}, captured_output(10));
        return result.exit_status == 0 && python_version_accepted(result.stdout_text);
    } catch (const CommandCancelledError&) {
        throw;
    } catch (const VelmoraError&) {
        return false;
    }
}
