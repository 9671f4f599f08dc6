#include "installer/steps/source.h"

#include "installer/steps/installation_marker.h"
#include "installer/platform/command_text.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/folder_access.h"
#include "installer/steps/source_rules.h"
#include "installer/steps/tree_copy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool unix_like(Os os)
{
    return os == Os::Linux || os == Os::MacOs;
}

bool is_local_working_copy(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& marker : repository_markers())
        if (!QFileInfo::exists(dir.filePath(marker)))
            return false;
    return true;
}

// Creates the folder for the source tree. A refusal by the system gets the step's own lines
// and message; any other reason fails with the system's message.
void create_target_folder(InstallContext& context, const QString& folder, bool mark, bool hint)
{
    QString error;
    bool refused = false;
    if (create_installation_folder(folder, &error, &refused, mark))
        return;
    if (!refused)
        throw VelmoraError(error);
    context.log(u"Permission denied creating directory: "_qs + error, LogLevel::Error);
    if (hint && context.os != Os::Windows)
        context.log(u"Try running with sudo or check directory permissions"_qs, LogLevel::Warning);
    throw VelmoraError(u"Cannot create installation directory: "_qs + error);
}

// `ours`: this run or an earlier installation made the folder.
void open_up_folder(InstallContext& context, const QString& folder, bool ours, const QString& windows_line,
                    bool icacls_warning, const QString& unix_line)
{
    if (context.os == Os::Windows) {
        if (context.is_admin)
            grant_windows_folder_access(context, folder, windows_line, icacls_warning);
    } else if (unix_like(context.os)) {
        // A folder the user chose keeps the modes they gave it (a private home stays private).
        if (!ours) {
            context.log(u"Existing folder keeps its permissions: "_qs + folder);
            return;
        }
        try {
            set_mode(folder, folder_mode);
            context.log(unix_line);
        } catch (const FileOperationError& e) {
            context.log(u"Could not set Unix permissions: "_qs + e.message(), LogLevel::Warning);
        }
    }
}

QString final_check(InstallContext& context, const QString& folder)
{
    const QDir dir(folder);
    QStringList missing;
    for (const QString& name : {u"server"_qs, u"core"_qs, u"vst"_qs}) {
        if (QFileInfo(dir.filePath(name)).isDir()) {
            context.log(u"✅ Directory %1/ found"_qs.arg(name));
        } else {
            context.log(u"❌ Directory %1/ missing"_qs.arg(name), LogLevel::Warning);
            missing << name;
        }
    }
    const QString main = u"main.py"_qs;
    if (QFileInfo(dir.filePath(main)).isFile())
        context.log(u"✅ File %1 found"_qs.arg(main));
    else
        context.log(u"⚠️ File %1 missing"_qs.arg(main), LogLevel::Warning);
    if (!missing.isEmpty()) {
        context.log(u"Warning: Missing essential directories: "_qs + quoted_name_list(missing),
                    LogLevel::Warning);
        context.log(u"Installation may be incomplete"_qs, LogLevel::Warning);
    }
    return folder;
}

// Copies one top-level entry; returns whether it counts as a copied file (1) or folder (2).
int copy_entry(InstallContext& context, const QString& name, const QString& source, const QString& target)
{
    const QFileInfo info(source);
    if (info.isFile()) {
        if (QFileInfo::exists(target) && !modified_later(source, target))
            return 0;
        copy_file_keeping_metadata(source, target);
        if (unix_like(context.os))
            set_mode(target, top_level_file_mode(name));
        context.log(u"Copied file: "_qs + name);
        return 1;
    }
    if (info.isDir()) {
        if (QFileInfo::exists(target))
            context.log(u"Directory %1/ already exists, updating..."_qs.arg(name));
        merge_tree(source, target, [&context] { context.throw_if_cancelled(); });
        if (unix_like(context.os))
            set_directory_permissions_recursive(context, target);
        context.log(u"Copied directory: %1/"_qs.arg(name));
        return 2;
    }
    return 0;
}

QString copy_local_source(InstallContext& context, const QString& own_folder, const QString& install_dir)
{
    context.log(u"Source code detected locally (development mode)"_qs);
    context.log(u"Using code from: "_qs + own_folder);
    if (same_path_text(install_dir, own_folder, context.os)) {
        context.log(u"Installing in same folder - skipping copy"_qs);
        return install_dir;
    }
    create_target_folder(context, install_dir, true, true);
    context.log(u"Created installation directory: "_qs + install_dir);
    open_up_folder(context, install_dir, made_by_installation(install_dir), u"Windows permissions set successfully"_qs, true,
                   u"Unix permissions set (755)"_qs);

    int files = 0;
    int folders = 0;
    const QDir source_dir(own_folder);
    const QDir target_dir(install_dir);
    QDirIterator entries(own_folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString name = entries.nextFileInfo().fileName();
        context.throw_if_cancelled();
        if (excluded_from_local_copy(name))
            continue;
        try {
            const int kind = copy_entry(context, name, source_dir.filePath(name), target_dir.filePath(name));
            context.record().add_source({target_dir.filePath(name)});
            files += kind == 1;
            folders += kind == 2;
        } catch (const FileOperationError& e) {
            if (!e.permission()) {
                context.log(u"Warning copying %1: %2"_qs.arg(name, e.message()), LogLevel::Warning);
                continue;
            }
            context.log(u"Permission denied copying %1: %2"_qs.arg(name, e.message()), LogLevel::Error);
            if (context.os != Os::Windows)
                context.log(u"Try running with appropriate permissions"_qs, LogLevel::Warning);
            throw VelmoraError(u"Cannot copy %1: permission denied"_qs.arg(name));
        }
    }
    context.log(u"Local copy completed: %1 files, %2 directories"_qs.arg(files).arg(folders));
    return final_check(context, install_dir);
}

// Runs one clone attempt; a time-out or a missing Git ends the step. Git runs beside the
// folders it may write, never inside one the step is about to replace.
CommandResult run_git(InstallContext& context, const QStringList& command, double timeout,
                      const QProcessEnvironment& environment, const QString& working_folder)
{
    RunOptions options;
    options.capture = true;
    options.timeout_seconds = timeout;
    options.environment = environment;
    options.working_folder = working_folder;
    try {
        return context.run(command, options);
    } catch (const CommandTimeoutError&) {
        context.log(u"Git clone timed out"_qs, LogLevel::Error);
        throw VelmoraError(u"Git clone operation timed out (network issue?)"_qs);
    } catch (const CommandNotFoundError&) {
        context.log(u"Git command not found"_qs, LogLevel::Error);
        throw VelmoraError(u"Git is not installed or not in PATH"_qs);
    }
}

// Right after the clone the folder holds only what Git put there: its files, and ".git".
QStringList cloned_paths(const QString& folder)
{
    const QDir root(folder);
    QStringList paths{root.filePath(u".git"_qs)};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString relative = root.relativeFilePath(info.filePath());
        if ((info.isDir() && !info.isSymLink()) || relative == u".git"_qs || relative.startsWith(u".git/"_qs))
            continue;
        paths << info.filePath();
    }
    return paths;
}

// Keeps the marker out of `git status` in the clone.
void ignore_marker_in_clone(const QString& folder)
{
    QFile exclude(QDir(folder).filePath(u".git/info/exclude"_qs));
    if (!QFileInfo(exclude).dir().exists())
        return;
    if (exclude.open(QIODevice::Append | QIODevice::Text))
        exclude.write(u"\n/%1\n"_qs.arg(QString::fromUtf16(installation_marker_name)).toUtf8());
}

// A clone is made in a folder of this name beside the chosen one and moved into place only
// when whole, so a clone that is cut off (a time-out, a cancel, a killed installer) never
// leaves a half repository where the installation belongs.
const QString partial_clone_prefix = u".velmora_partial_clone_"_qs;

QFileInfoList marked_siblings(const QString& parent, const QString& pattern)
{
    QFileInfoList found;
    const QFileInfoList entries =
        QDir(parent).entryInfoList({pattern}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo& entry : entries)
        if (!entry.isSymLink() && has_installation_marker(entry.filePath()))
            found << entry;
    return found;
}

// Whether the run that made an unfinished clone is gone. Its name carries the process id and
// start time of that run: a clone of a run still working (on this folder or a sibling) stays.
// A name from before start times were added carries only the id.
bool clone_owner_gone(const QString& name)
{
    const QStringList parts = name.mid(partial_clone_prefix.size()).split(u'_');
    bool is_pid = false;
    const qint64 pid = parts.value(0).toLongLong(&is_pid);
    if (!is_pid || parts.size() < 2)
        return true;
    const QString started = process_start_time(pid);
    if (started.isEmpty())
        return true;
    return parts.size() >= 3 && started != parts[1];
}

QString partial_clone_name()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return partial_clone_prefix
           + u"%1_%2_%3"_qs.arg(pid).arg(process_start_time(pid)).arg(QDateTime::currentMSecsSinceEpoch());
}

void remove_partial_clones(InstallContext& context, const QString& parent)
{
    for (const QFileInfo& left : marked_siblings(parent, partial_clone_prefix + u'*')) {
        if (!clone_owner_gone(left.fileName()))
            continue;
        try {
            remove_tree(left.filePath());
            context.log(u"Removed an unfinished clone: "_qs + left.filePath());
        } catch (const FileOperationError& e) {
            context.log(u"Could not remove an unfinished clone: "_qs + e.message(), LogLevel::Warning);
        }
    }
}

QString clone_into_place(InstallContext& context, const QString& address, const QString& folder)
{
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    const QString scratch = QDir(parent).filePath(partial_clone_name());
    create_target_folder(context, scratch, true, false);
    const QString tree = QDir(scratch).filePath(u"tree"_qs);
    // Windows gives a moved folder no new rights, so they are granted where the clone ends up.
    const auto open_up = [&](const QString& where) {
        // Both the scratch folder and the clone moved into place are this run's own.
        open_up_folder(context, where, true, u"Windows clone directory permissions set"_qs, false,
                       u"Unix clone directory permissions set"_qs);
    };
    try {
        if (context.os != Os::Windows)
            open_up(scratch);
        context.log(u"Starting Git clone (this may take a moment)..."_qs);
        const QProcessEnvironment environment = git_environment(context.os, context.environment);
        const CommandResult shallow =
            run_git(context, shallow_clone_command(address, tree), 300, environment, scratch);
        if (shallow.exit_status != 0) {
            context.log(u"Git clone failed (code %1)"_qs.arg(shallow.exit_status), LogLevel::Error);
            context.log(u"Git error: "_qs + mask_credentials(shallow.stderr_text.trimmed()), LogLevel::Error);
            context.log(u"Retrying with basic clone..."_qs);
            if (QFileInfo::exists(tree))
                remove_tree(tree);
            const CommandResult full =
                run_git(context, full_clone_command(address, tree), 600, environment, scratch);
            if (full.exit_status != 0)
                throw VelmoraError(u"Git clone error: "_qs + mask_credentials(full.stderr_text.trimmed()));
        }
        // Whatever the path held before, this folder is now an installation's.
        write_installation_marker(tree);
        ignore_marker_in_clone(tree);
        if (QFileInfo(folder).isDir() && folder_is_empty(folder))
            QDir(folder).rmdir(folder);
        if (!QDir().rename(tree, folder))
            throw VelmoraError(u"Cannot move the clone into place: "_qs + folder);
    } catch (...) {
        try {
            remove_tree(scratch);
        } catch (const FileOperationError&) {
            // The next run removes it.
        }
        throw;
    }
    try {
        remove_tree(scratch);
    } catch (const FileOperationError&) {
    }
    if (context.os == Os::Windows)
        open_up(folder);
    context.log(u"Repository cloned successfully"_qs);
    return folder;
}

// The fallback folder an earlier run left beside the chosen one, so that a rerun continues
// it (with its environment and model) instead of starting another.
QString previous_fallback(const QString& install_dir)
{
    const QString parent = QFileInfo(QDir::cleanPath(install_dir)).path();
    const QFileInfoList found = marked_siblings(parent, u"velmora_clone_*"_qs);
    return found.isEmpty() ? QString() : found.first().filePath();
}

QString clone_source(InstallContext& context, const QString& install_dir)
{
    context.log(u"Cloning ormund/zendrel repository from GitHub..."_qs);
    QString folder = install_dir;
    const QFileInfo existing(install_dir);
    if (existing.exists() && QFileInfo(QDir(install_dir).filePath(u"main.py"_qs)).exists()) {
        context.log(u"Project already exists in target directory, skipping clone"_qs, LogLevel::Success);
        return install_dir;
    }

    const QString address = context.addresses.repo_url;
    if (!plain_repository_address(address)) {
        context.log(u"Repository address is neither a URL nor a local path: "_qs + address_for_log(address),
                    LogLevel::Error);
        throw VelmoraError(u"Invalid repository address: "_qs + address_for_log(address));
    }
    remove_partial_clones(context, QFileInfo(QDir::cleanPath(install_dir)).path());

    if (existing.exists()) {
        context.log(u"Target directory exists but incomplete, cleaning..."_qs);
        bool reused = false;
        const auto use_fallback = [&] {
            const QString previous = previous_fallback(install_dir);
            reused = !previous.isEmpty();
            folder = reused ? previous : fallback_clone_folder(install_dir, QDateTime::currentSecsSinceEpoch());
            context.log(u"Using temporary directory: "_qs + folder);
        };
        // Only a folder an installation made, or an empty one, is removed: the path may
        // point at a folder of the user's own.
        if (existing.isDir() && !existing.isSymLink()
            && (has_installation_marker(install_dir) || folder_is_empty(install_dir))) {
            try {
                remove_tree(install_dir);
                context.log(u"Cleaned existing directory"_qs);
            } catch (const FileOperationError& e) {
                context.log(u"Could not clean directory: "_qs + e.message(), LogLevel::Warning);
                use_fallback();
            }
        } else {
            context.log(u"Not cleaning %1: it holds files that no Velmora installation put there"_qs.arg(install_dir),
                        LogLevel::Warning);
            use_fallback();
        }
        if (reused) {
            if (QFileInfo::exists(QDir(folder).filePath(u"main.py"_qs))) {
                context.log(u"Continuing the installation of an earlier run in "_qs + folder, LogLevel::Success);
                return folder;
            }
            remove_tree(folder);
        }
    }

    clone_into_place(context, address, folder);
    context.record().add_source(cloned_paths(folder));
    if (unix_like(context.os))
        set_directory_permissions_recursive(context, folder);
    return final_check(context, folder);
}

}  // namespace

QString download_source(InstallContext& context, const QString& install_dir)
{
    const QString own_folder = context.program_folder;
    if (!own_folder.isEmpty() && is_local_working_copy(own_folder))
        return copy_local_source(context, own_folder, install_dir);
    return clone_source(context, install_dir);
}

void set_directory_permissions_recursive(InstallContext& context, const QString& directory)
{
    if (!unix_like(context.os))
        return;
    try {
        set_tree_modes(directory, folder_mode, &tree_file_mode);
    } catch (const FileOperationError& e) {
        context.log(u"Could not set recursive permissions: "_qs + e.message(), LogLevel::Warning);
    }
}
