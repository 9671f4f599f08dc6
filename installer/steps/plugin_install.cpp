/*
 * Finds the plugin bundle that a build left under vst/build and puts it into the user's VST3
 * folder. install_vst checks the folder, searches the build tree and picks a source, preferring a
 * folder over a plain file. copy_phase then creates the VST3 folder, copies the source under a
 * hidden name beside the target and renames it into place. Only when the target is seen to exist
 * are its permissions set, its structure checked, and its path and fingerprint put in the
 * installation record. Failures travel as exceptions; install_vst logs advice for them and passes
 * them on.
 */
#include "installer/steps/plugin_install.h"

#include "installer/steps/bundle_fingerprint.h"
#include "installer/steps/bundle_owners.h"

#include "installer/detection/vst_folder.h"
#include "installer/steps/plugin_files.h"
#include "installer/steps/plugin_install_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QThread>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The comparison is case-sensitive: "Velmora.vst3" matches, "Velmora.VST3" does not.
bool is_bundle_name(const QString& name)
{
    return name.endsWith(u".vst3"_qs);
}

// Hidden and System bring in dot entries and, on Unix, broken links. Sorting by name keeps the
// search order, and with it the chosen bundle, the same from run to run.
QFileInfoList sorted_entries(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                      QDir::Name);
}

// Entries named like a bundle in `folder` itself.
void direct_matches(const QString& folder, QStringList& out)
{
    for (const QFileInfo& entry : sorted_entries(folder)) {
        if (is_bundle_name(entry.fileName()))
            out << entry.filePath();
    }
}

// Every such entry at any depth, folder by folder from the top down. Bundle folders are
// entered too, so a binary that carries the bundle's ending inside one is found; links to
// folders are not entered.
void walk_matches(const QString& folder, QStringList& out)
{
    direct_matches(folder, out);
    for (const QFileInfo& entry : sorted_entries(folder)) {
        // is_link also covers Windows junctions. Without this test a link that points to one of
        // its own parent folders would make the recursion endless.
        if (entry.isDir() && !is_link(entry.filePath()))
            walk_matches(entry.filePath(), out);
    }
}

struct FoundEntry {
    QString path;
    bool is_dir = false;
};

// Gives the matches in search order, each resolved path once. install_vst relies on that order,
// since it takes the first folder in the list.
QList<FoundEntry> search_bundles(const InstallContext& context, const QString& build_dir)
{
    QList<FoundEntry> found;
    QSet<QString> seen;
    // The first location is build_dir itself, and its walk enters each folder below that is not a
    // link. Later locations can therefore add entries only where a linked folder stopped that
    // walk.
    for (const QString& relative : vst_bundle_locations()) {
        const QString location = relative.isEmpty() ? build_dir : QDir(build_dir).filePath(relative);
        if (!QFileInfo(location).isDir())
            continue;
        context.log(u"Searching for .vst3 in "_qs + shown(location));
        QStringList candidates;
        direct_matches(location, candidates);
        // walk_matches begins with the direct matches of the same folder, so these appear twice
        // among the candidates; the test against seen drops the second copy.
        walk_matches(location, candidates);
        for (const QString& candidate : candidates) {
            // Duplicates are recognised by the resolved path, but the entry keeps the path it was
            // found under. A bundle reached both directly and through a link is listed once, under
            // the path met first.
            const QString resolved = resolve_path(candidate);
            if (resolved.isEmpty()) {
                context.log(u"Error resolving path %1: Symlink loop from '%1'"_qs.arg(shown(candidate)),
                            LogLevel::Warning);
                continue;
            }
            if (seen.contains(resolved))
                continue;
            seen.insert(resolved);
            const FoundEntry entry{candidate, QFileInfo(candidate).isDir()};
            context.log(u"Found potential VST3: %1 (Is Dir: %2)"_qs.arg(shown(entry.path), log_flag(entry.is_dir)));
            found << entry;
        }
    }
    return found;
}

// Logs what was searched and what the build folder does hold, then throws in every case, so the
// caller may treat the list of matches as non-empty afterwards.
[[noreturn]] void report_nothing_found(const InstallContext& context, const QString& build_dir)
{
    context.log(u"No VST3 file/bundle found after compilation in standard build output locations under %1."_qs.arg(
                    shown(build_dir)),
                LogLevel::Error);
    QStringList checked;
    for (const QString& relative : vst_bundle_locations())
        checked << shown(relative.isEmpty() ? build_dir : QDir(build_dir).filePath(relative));
    context.log(u"Checked locations: "_qs + log_list(checked));

    if (QFileInfo(build_dir).isDir()) {
        int count = 0;
        QStringList vst_like;
        // Subdirectories is given without FollowSymlinks, so linked folders are counted as entries
        // but not entered.
        QDirIterator it(build_dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            ++count;
            static const QStringList endings = {u"vst3"_qs, u"dll"_qs, u"so"_qs, u"dylib"_qs};
            // suffix() is the part after the last dot: "libvelmora.so" is listed,
            // "libvelmora.so.1" is not. The base name test leaves out entries called just ".so" or
            // ".vst3", which have an ending but no name.
            if (endings.contains(entry.suffix()) && entry.completeBaseName() != QString())
                vst_like << shown(entry.filePath());
        }
        context.log(u"Build directory contains %1 items"_qs.arg(count));
        vst_like.sort();  // the directory's own order differs between runs and systems
        if (!vst_like.isEmpty())
            context.log(u"Found VST-like files: "_qs + log_list(vst_like.mid(0, 5)));
    }
    throw VelmoraError(u"VST3 plugin compilation result not found. Check build logs."_qs);
}

// `created` tells whether this run made the folder and matters only on macOS and Linux. Windows
// without administrator rights matches neither branch, so nothing is changed or logged there.
void open_vst_folder(const InstallContext& context, const QString& vst_folder, bool created)
{
    if (context.os == Os::Windows && context.is_admin) {
        context.log(u"Setting Windows permissions for VST3 directory (Admin context)"_qs);
        const CommandResult result = context.run(
            {u"icacls"_qs, shown(vst_folder), u"/grant"_qs, u"Users:(OI)(CI)F"_qs, u"/T"_qs}, captured_output(30));
        // A failed icacls is only a warning; the copy that follows shows whether the folder can be
        // written.
        if (result.exit_status != 0)
            context.log(u"icacls for %1 failed (code %2): %3"_qs.arg(shown(vst_folder))
                            .arg(result.exit_status)
                            .arg(result.stderr_text.trimmed()),
                        LogLevel::Warning);
        else
            context.log(u"Windows VST3 directory permissions set successfully"_qs);
    } else if (context.os == Os::MacOs || context.os == Os::Linux) {
        // A folder the user chose (their home, a private plugin folder) keeps its modes.
        if (!created)
            context.log(u"Existing VST3 directory keeps its permissions: "_qs + shown(vst_folder));
        else if (const auto error = set_entry_mode(vst_folder, 0755))
            context.log(u"Could not set Unix VST3 directory permissions: "_qs + *error, LogLevel::Warning);
        else
            context.log(u"Unix VST3 directory permissions set (755)"_qs);
    }
}

// Clean-up for use inside catch blocks: a VelmoraError thrown here is swallowed so that it cannot
// replace the one being handled. is_link is asked as well because exists() is false for a link
// whose target is gone.
void discard(const QString& path)
{
    try {
        if (QFileInfo(path).exists() || is_link(path))
            remove_entry_tree(path);
    } catch (const VelmoraError&) {
        // Only a hidden leftover beside the plugins; the failure that led here matters more.
    }
}

// The old bundle stays in place until the new one is complete beside it under a hidden name;
// only then the two swap by renames in the same folder. A copy that fails half-way leaves the
// host with the plugin it had.
void replace_bundle(const InstallContext& context, const QString& source, const QString& target)
{
    context.log(u"Source %1 is a directory. Using copy_tree."_qs.arg(QFileInfo(source).fileName()));
    // The name lies in the target's own folder, for example ".Velmora.vst3.incoming-0a1b2c3d", so
    // the later rename stays within one file system and moves no data.
    const QString incoming = unused_sibling_name(target, u"incoming"_qs);
    try {
        // The callback runs before each file and leaves the copy by throwing when the user
        // cancels. The handler below then removes the partial copy; the installed bundle has not
        // been touched yet.
        copy_tree(source, incoming, [&context] { context.throw_if_cancelled(); });
    } catch (...) {
        discard(incoming);
        throw;
    }

    // A broken link at the target still occupies the name although exists() denies it, hence the
    // second test.
    if (QFileInfo(target).exists() || is_link(target)) {
        context.log(u"Target %1 already exists. Removing it first."_qs.arg(shown(target)));
        if (context.os == Os::Windows)
            QThread::msleep(500);  // a host that just closed may still hold the binary
        const QString previous = unused_sibling_name(target, u"previous"_qs);
        try {
            // The old bundle is moved aside instead of deleted, because a deletion that stops
            // half-way could not be undone, while this rename can be reversed if the next one
            // fails.
            rename_entry(target, previous);
        } catch (const FilePermissionError& error) {
            discard(incoming);
            context.log(u"Permission denied removing existing VST: "_qs + error.message(), LogLevel::Error);
            if (context.os == Os::Windows)
                context.log(u"Try closing your DAW and any audio applications"_qs, LogLevel::Warning);
            // Thrown as a plain VelmoraError, so install_vst does not answer it with its folder
            // permission advice: the likely cause here is a bundle in use.
            throw VelmoraError(u"Cannot overwrite existing VST (in use?): "_qs + error.message());
        } catch (const VelmoraError& error) {
            discard(incoming);
            context.log(u"Failed to remove existing %1: %2"_qs.arg(shown(target), error.message()), LogLevel::Error);
            throw VelmoraError(u"Failed to overwrite existing VST at %1: %2"_qs.arg(shown(target), error.message()));
        }
        try {
            rename_entry(incoming, target);
        } catch (...) {
            // Puts the old bundle back under its name. If that fails too, its error is dropped,
            // and the `throw` below still passes on the failure of the first rename.
            try {
                rename_entry(previous, target);
            } catch (const VelmoraError&) {
            }
            discard(incoming);
            throw;
        }
        context.log(u"Successfully removed existing %1."_qs.arg(shown(target)));
        try {
            // The new bundle is already in place, so a leftover of the old one is worth a warning
            // but must not fail the installation.
            remove_entry_tree(previous);
        } catch (const VelmoraError& error) {
            context.log(u"Could not remove the previous bundle %1: %2"_qs.arg(shown(previous), error.message()),
                        LogLevel::Warning);
        }
    } else {
        try {
            rename_entry(incoming, target);
        } catch (...) {
            discard(incoming);
            throw;
        }
    }
    context.log(u"VST3 bundle copied from %1 to %2"_qs.arg(shown(source), shown(target)));
}

// Used when the search found no folder at all. The file is completed under a hidden name first, so
// a failed copy leaves an existing target as it was.
void replace_single_file(const InstallContext& context, const QString& source, const QString& target)
{
    context.log(u"Source %1 is a file (unexpected for VST3). Using copy_file."_qs.arg(QFileInfo(source).fileName()),
                LogLevel::Warning);
    const QString incoming = unused_sibling_name(target, u"incoming"_qs);
    try {
        copy_file_with_stat(source, incoming);
        const QFileInfo existing(target);
        // isDir() follows links, so is_link is needed to keep a link to a folder out of this
        // branch, which is for real folders only.
        if (existing.isDir() && !is_link(target)) {
            context.log(u"Target %1 is a directory, but source is a file. Removing target directory."_qs.arg(
                            shown(target)),
                        LogLevel::Warning);
            const QString previous = unused_sibling_name(target, u"previous"_qs);
            // A file cannot be renamed over a folder, so the folder has to give up the name first.
            rename_entry(target, previous);
            rename_entry(incoming, target);
            remove_entry_tree(previous);
        } else {
            if (existing.exists() || is_link(target))
                context.log(u"Target file %1 exists. It will be overwritten."_qs.arg(shown(target)));
            rename_entry(incoming, target);
        }
    } catch (...) {
        discard(incoming);
        throw;
    }
    context.log(u"VST3 file copied from %1 to %2"_qs.arg(shown(source), shown(target)));
}

// Only reports: a missing binary folder or a very small file gives a warning, and the installation
// still counts as done. For a bundle just the presence of the folder for this system is tested,
// not what lies in it.
void check_installed(const InstallContext& context, const QString& target)
{
    const QFileInfo installed(target);
    if (installed.isDir()) {
        const StepLogLine line = bundle_structure_line(
            context.os, QFileInfo(QDir(target).filePath(bundle_binary_folder(context.os))).isDir());
        context.log(line.second, line.first);
    } else {
        const StepLogLine line = vst_file_size_line(installed.size());
        context.log(line.second, line.first);
    }
}

// Runs once the target is known to exist. Permission commands that report failure are logged as
// warnings, since the plugin is already in place.
void finish_installed(const InstallContext& context, const QString& target)
{
    context.log(u"VST plugin successfully installed to: "_qs + shown(target), LogLevel::Success);
    if (context.os == Os::Windows && context.is_admin) {
        context.log(u"Setting Windows permissions for installed VST3"_qs);
        const CommandResult result = context.run(
            {u"icacls"_qs, shown(target), u"/grant"_qs, u"Users:(OI)(CI)R"_qs, u"/T"_qs}, captured_output(30));
        if (result.exit_status != 0)
            context.log(u"icacls for installed VST3 failed: "_qs + result.stderr_text.trimmed(), LogLevel::Warning);
        else
            context.log(u"Windows VST3 permissions set successfully"_qs);
    } else if (context.os == Os::MacOs || context.os == Os::Linux) {
        // A bundle needs different modes for its folders, binaries and other files, so it is
        // walked; a single-file plugin is itself the binary and gets 0755 directly.
        if (QFileInfo(target).isDir()) {
            set_vst_permissions_recursive(context, target);
            context.log(u"Unix VST3 bundle permissions set recursively"_qs);
        } else if (const auto error = set_entry_mode(target, 0755)) {
            context.log(u"Could not set Unix VST3 final permissions: "_qs + *error, LogLevel::Warning);
        } else {
            context.log(u"Unix VST3 file permissions set (755)"_qs);
        }
    }
    check_installed(context, target);
}

// Gathers what helps to explain the loss, namely whether the source and the parent folder still
// exist and what that folder holds, then throws.
[[noreturn]] void report_missing_target(const InstallContext& context, const QString& source,
                                        const QString& target, const QString& vst_folder)
{
    context.log(u"CRITICAL: VST copy verification failed. Target %1 does not exist after copy attempt."_qs.arg(
                    shown(target)),
                LogLevel::Error);
    context.log(u"Source was: %1 (exists: %2)"_qs.arg(shown(source), log_flag(QFileInfo::exists(source))));
    const bool folder_exists = QFileInfo::exists(vst_folder);
    context.log(u"Target VST3 parent folder: %1 (exists: %2)"_qs.arg(shown(vst_folder), log_flag(folder_exists)));
    if (folder_exists) {
        QStringList names;
        for (const QFileInfo& entry : sorted_entries(vst_folder))
            names << entry.fileName();
        context.log(u"Target directory contents: "_qs + log_list(names));
    }
    throw VelmoraError(u"VST copy verification failed: %1 not found after copy."_qs.arg(shown(target)));
}

// Carries out the steps that change the VST3 folder. install_vst wraps the whole call in its
// handlers, so each step here may simply throw.
void copy_phase(const InstallContext& context, const QString& source, const QString& target,
                const QString& vst_folder)
{
    context.log(u"Ensuring VST3 parent directory exists: "_qs + shown(vst_folder));
    // Must be read before make_folders, after which the folder exists either way. A link counts as
    // the user's own, even a broken one, so its modes are left alone.
    const bool created = !QFileInfo::exists(vst_folder) && !is_link(vst_folder);
    make_folders(vst_folder);
    context.log(u"VST3 parent directory '%1' confirmed/created."_qs.arg(shown(vst_folder)));

    open_vst_folder(context, vst_folder, created);

    context.log(u"VST3 source for copy operation: "_qs + shown(source));
    context.log(u"VST3 target destination for copy: "_qs + shown(target));

    // Looked at again because the search ran earlier and the entry may have gone since. isDir()
    // below then chooses the way of copying from the present state.
    const QFileInfo source_info(source);
    if (!source_info.exists()) {
        context.log(u"Source VST file/bundle %1 does not exist before copy attempt!"_qs.arg(shown(source)),
                    LogLevel::Error);
        throw VelmoraError(u"Source VST %1 vanished or was not found correctly."_qs.arg(shown(source)));
    }
    if (source_info.isDir())
        replace_bundle(context, source, target);
    else
        replace_single_file(context, source, target);

    QThread::msleep(300);  // let the file system settle before the result is checked

    if (QFileInfo::exists(target)) {
        finish_installed(context, target);
        // Taken after finish_installed, so the fingerprint is computed from the bundle as the
        // permission step left it.
        context.record().set_plugin_bundle({target, true, bundle_fingerprint(target), QDir::cleanPath(vst_folder)});
        // Another installation may use the same bundle: each one that copied it is listed.
        add_bundle_owner(target, context.record().folder());
    } else
        report_missing_target(context, source, target, vst_folder);
}

void log_details(const InstallContext& context, const QString& source, const QString& target,
                 const QString& vst_folder)
{
    context.log(u"Details: Source='%1', Target='%2', TargetParent='%3'"_qs.arg(shown(source), shown(target),
                                                                               shown(vst_folder)));
}

}  // namespace

// Throws when the VST3 path is not a folder, when no bundle was built or when the copy fails. A
// missing VST3 folder is only a warning here, because copy_phase creates it.
void install_vst(InstallContext& context, const QString& install_dir)
{
    const QString vst_folder = context.options().vst_path;
    context.log(u"Attempting to use VST3 path: "_qs + vst_folder);
    const QFileInfo folder_info(vst_folder);
    if (!folder_info.exists()) {
        context.log(u"Provided VST3 path '%1' does not exist. Attempting to create it."_qs.arg(vst_folder),
                    LogLevel::Warning);
    } else if (!folder_info.isDir()) {
        context.log(u"Provided VST3 path '%1' is not a directory. Cannot install VST here."_qs.arg(vst_folder),
                    LogLevel::Error);
        throw VelmoraError(u"VST3 path '%1' is not a directory."_qs.arg(vst_folder));
    } else {
        context.log(u"VST3 path '%1' exists and is a directory."_qs.arg(vst_folder));
    }

    const QString build_dir = QDir(install_dir).filePath(u"vst/build"_qs);
    const QList<FoundEntry> found = search_bundles(context, build_dir);
    // Does not return, so found.first() below always has an element.
    if (found.isEmpty())
        report_nothing_found(context, build_dir);

    FoundEntry chosen = found.first();
    // The first folder in search order wins even if a file was found before it: with a file
    // "A.vst3" followed by a folder "B.vst3", B.vst3 is chosen. Only when there is no folder does
    // the first file stay chosen.
    const auto folder = std::find_if(found.begin(), found.end(), [](const FoundEntry& e) { return e.is_dir; });
    if (folder != found.end())
        chosen = *folder;
    else
        context.log(u"Warning: Found .vst3 as a file, not a directory: "_qs + shown(chosen.path), LogLevel::Warning);

    const QString name = QFileInfo(chosen.path).fileName();
    context.log(u"Selected VST3 source for copy: %1 (Name: %2, Is Dir: %3)"_qs.arg(shown(chosen.path), name,
                                                                                  log_flag(chosen.is_dir)));
    const QString source = chosen.path;
    // The bundle keeps the name it was built under, so a later build with the same name replaces
    // it.
    const QString target = QDir(vst_folder).filePath(name);

    // Handlers are tried in order. The two cancellation types come first so that a user's
    // cancellation passes through without being logged as an error, and FilePermissionError
    // precedes the general handler to get its own advice.
    try {
        copy_phase(context, source, target, vst_folder);
    } catch (const InstallationCancelled&) {
        throw;
    } catch (const CommandCancelledError&) {
        throw;
    } catch (const FilePermissionError& error) {
        context.log(u"Permission denied during VST installation: "_qs + error.message(), LogLevel::Error);
        log_details(context, source, target, vst_folder);
        for (const auto& [level, message] : vst_permission_advice(context.os))
            context.log(message, level);
        context.log(u"Manual copy instructions:"_qs, LogLevel::Warning);
        context.log(u"   Copy FROM: "_qs + shown(source));
        context.log(u"   Copy TO:   "_qs + shown(target));
        // Rethrows the same exception, type included, so the caller can still tell a permission
        // failure from others.
        throw;
    } catch (const std::exception& error) {
        context.log(u"Unexpected error during VST installation: "_qs + message_of(error), LogLevel::Error);
        log_details(context, source, target, vst_folder);
        context.log(u"Manual copy may be required (see paths above)."_qs, LogLevel::Warning);
        throw;
    }
}

void set_vst_permissions_recursive(const InstallContext& context, const QString& vst_bundle_path)
{
    // Folder by folder from the top; links are left alone so that nothing outside the bundle
    // changes mode.
    QStringList folders = {vst_bundle_path};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        // The folder's mode is set before its content is listed, since listing and entering need
        // its read and execute bits. A failure here ends the whole walk, while a failure on a
        // single file further down is logged and the walk goes on.
        if (const auto error = set_entry_mode(folder, bundle_folder_mode)) {
            context.log(u"Could not set VST3 recursive permissions: "_qs + *error, LogLevel::Warning);
            return;
        }
        QStringList inner;
        for (const QFileInfo& entry : sorted_entries(folder)) {
            if (is_link(entry.filePath()))
                continue;
            if (entry.isDir()) {
                inner << entry.filePath();
            } else if (const auto error = set_entry_mode(entry.filePath(), bundle_file_mode(folder))) {
                context.log(u"Could not set permissions for %1: %2"_qs.arg(shown(entry.filePath()), *error),
                            LogLevel::Warning);
            }
        }
        // With Contents holding MacOS and Resources, the list becomes MacOS, Resources; the
        // subfolders of MacOS are then put in front of Resources.
        folders = inner + folders;  // depth first, as a top-down walk goes
    }
}
