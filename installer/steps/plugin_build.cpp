/*
 * Produces the plugin in vst/build below the installation folder, or leaves instructions for
 * getting one by hand. build_vst checks the sources, fetches the two libraries, empties the build
 * folder, then configures and compiles there; the commands and texts come from the plugin build
 * rules. Folders and files made on the way are entered in context.record(). A failed clone,
 * configuration or compilation throws, while trouble with Linux packages or folder permissions is
 * logged and the build goes on.
 */
#include "installer/steps/plugin_build.h"

#include "installer/steps/git_calls.h"
#include "installer/steps/plugin_build_rules.h"
#include "installer/steps/plugin_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

RunOptions captured_in(const QString& working_folder)
{
    RunOptions options = captured_output();
    options.working_folder = working_folder;
    return options;
}

QStringList search_path(const InstallContext& context)
{
    // An empty environment in the context stands for the installer's own, so PATH is then read
    // from the process. Should the list come out empty, findExecutable searches the system's path
    // by itself.
    const QString path = context.environment.isEmpty() ? qEnvironmentVariable("PATH")
                                                       : context.environment.value(u"PATH"_qs);
    return path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

void log_lines(const InstallContext& context, const QList<StepLogLine>& lines)
{
    for (const auto& [level, message] : lines)
        context.log(message, level);
}

// The plugin's framework needs the desktop's development headers; without them the build
// fails later with a clearer CMake message, so nothing here stops the step.
void install_linux_dependencies(const InstallContext& context)
{
    context.log(u"Installing Linux development dependencies..."_qs);
    const QStringList path = search_path(context);
    const LinuxPackageManager* found = nullptr;
    // The first match in list order wins, so a machine with both apt-get and dnf uses apt-get. The
    // pointer stays valid because the list is a static that lives as long as the program.
    for (const LinuxPackageManager& manager : linux_package_managers()) {
        if (!QStandardPaths::findExecutable(manager.program, path).isEmpty()) {
            found = &manager;
            break;
        }
    }
    if (!found) {
        log_lines(context, linux_manual_dependency_advice());
        return;
    }
    try {
        RunOptions options;
        // The result of run() is not looked at, so the success line depends on a failure arriving
        // as an exception; check asks for that.
        options.check = true;
        context.run(linux_package_command(*found), options);
        context.log(found->success_line);
    } catch (const CommandCancelledError&) {
        // Has to stand ahead of the general handler, so that a cancel leaves the step instead of
        // becoming a warning with the build carrying on.
        throw;
    } catch (const std::exception& error) {
        const QString reason = message_of(error);
        context.log(u"Could not install Linux dependencies: "_qs + reason, LogLevel::Warning);
        context.log(u"Please install JUCE development packages manually"_qs, LogLevel::Warning);
    }
}

// Sources are fetched once and kept: a folder that is there, even an empty one, is used.
void fetch_once(const InstallContext& context, const QString& url, const QString& folder,
                const QString& start_line, const QString& failure)
{
    const QFileInfo info(folder);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well; otherwise a clone would start on top of a dangling link.
    if (info.exists() || info.isSymLink())
        return;
    // Recorded before the clone starts, so a folder left half filled by a failure or a cancel is
    // already known to the record.
    context.record().add_other(folder);
    context.log(start_line);
    const CommandResult result = context.run(plugin_clone_command(url, QDir::toNativeSeparators(folder)),
                                             git_run_options(context, captured_output()));
    if (result.exit_status != 0)
        throw VelmoraError(failure + result.stderr_text);
}

// Every build starts from an empty folder, so nothing of an earlier build survives. A link in
// its place may lead anywhere (another checkout, a home folder): only the link goes, never
// what it points to.
void fresh_build_folder(const InstallContext& context, const QString& build_dir)
{
    const QFileInfo info(build_dir);
    if (info.exists() || info.isSymLink()) {
        context.log(u"Cleaning previous build cache..."_qs);
        // Two ways to remove a link are tried in turn, because a Windows link to a folder is
        // removed like a folder, whereas a Unix link goes like a file. The step throws when both
        // fail.
        if (is_link(build_dir) && !QFile::remove(build_dir) && !QDir().rmdir(build_dir))
            throw VelmoraError(u"Could not remove the link %1"_qs.arg(QDir::toNativeSeparators(build_dir)));
        // Asked afresh after the removal, so the recursive delete does not begin at a link.
        if (!is_link(build_dir))
            remove_entry_tree(build_dir);
    }
    make_folders(build_dir);

    if (context.os == Os::Windows) {
        // A folder made by an elevated process may be closed to ordinary accounts. (OI)(CI)F gives
        // signed-in users full control and passes it on to the files and folders created inside.
        // The exit status is not read.
        if (context.is_admin)
            context.run({u"icacls"_qs, QDir::toNativeSeparators(build_dir), u"/grant"_qs,
                         u"Authenticated Users:(OI)(CI)F"_qs},
                        captured_output());
    } else if (context.os == Os::MacOs || context.os == Os::Linux) {
        // 0755 lets the owner write and everyone else read and enter. An error text coming back
        // means the mode was not set, which costs a warning and not the build.
        if (const auto error = set_entry_mode(build_dir, 0755))
            context.log(u"Could not set build permissions: "_qs + *error, LogLevel::Warning);
        else
            context.log(u"Unix build directory permissions set"_qs);
    }
}

void log_streams(const InstallContext& context, const QString& headline, const CommandResult& result)
{
    context.log(headline, LogLevel::Error);
    // Both streams are logged because compilers differ in where they print their errors; some
    // write them to stdout.
    context.log(u"Stdout: "_qs + result.stdout_text, LogLevel::Error);
    context.log(u"Stderr: "_qs + result.stderr_text, LogLevel::Error);
}

}  // namespace

// The order matters: the cheap checks on the sources come before any package or network work, and
// both libraries are in place before CMake looks at the project. Fetched sources survive from one
// build to the next, while the build folder is emptied each time.
void build_vst(InstallContext& context, const QString& install_dir)
{
    const QDir vst(QDir(install_dir).filePath(u"vst"_qs));
    if (!vst.exists())
        throw VelmoraError(u"VST source code missing"_qs);
    if (!QFileInfo::exists(vst.filePath(u"CMakeLists.txt"_qs)))
        throw VelmoraError(u"CMakeLists.txt not found in vst/"_qs);

    if (context.os == Os::Linux)
        install_linux_dependencies(context);

    fetch_once(context, context.addresses.juce_url, vst.filePath(u"JUCE"_qs),
               u"Downloading JUCE framework..."_qs, u"JUCE download failed: "_qs);
    fetch_once(context, context.addresses.soundtouch_url, vst.filePath(u"soundtouch"_qs),
               u"Downloading SoundTouch library..."_qs, u"SoundTouch download failed: "_qs);

    const QString build_dir = vst.filePath(u"build"_qs);
    fresh_build_folder(context, build_dir);
    context.record().add_other(build_dir);

    context.log(u"Configuring CMake..."_qs);
    // Runs inside the build folder, since the command names its source as "..", which from there
    // is the vst folder holding CMakeLists.txt.
    const CommandResult configured = context.run(cmake_configure_command(context.os),
                                                 captured_in(build_dir));
    // The full output goes to the log and the exception carries a short line. Hints follow for a
    // failed configuration alone, where a missing system package is a likely cause.
    if (configured.exit_status != 0) {
        log_streams(context, u"CMake configuration failed"_qs, configured);
        log_lines(context, cmake_configure_hints(context.os));
        throw VelmoraError(u"CMake configuration failed"_qs);
    }
    context.log(u"CMake configuration successful"_qs);

    context.log(u"Compiling VST plugin..."_qs);
    const CommandResult built = context.run(cmake_build_command(context.os, context.logical_processors),
                                            captured_in(build_dir));
    if (built.exit_status != 0) {
        log_streams(context, u"VST compilation failed"_qs, built);
        throw VelmoraError(u"VST compilation failed"_qs);
    }
    context.log(u"VST plugin compiled successfully"_qs);
}

// Nothing is compiled here, yet vst/build is created and recorded just as a build would do. The
// same directions go to the log and to a file in the Desktop folder of the user's home.
void skip_vst_manual(InstallContext& context, const QString& install_dir)
{
    const QString vst_path = context.options().vst_path;
    log_lines(context, manual_vst_log_block(vst_path));

    make_folders(QDir(install_dir).filePath(u"vst/build"_qs));
    context.record().add_other(QDir(install_dir).filePath(u"vst/build"_qs));

    // Kept with native separators because the path is shown to the user, as in C:\Users\…; the
    // record below gets it back with forward slashes.
    const QString file = QDir::toNativeSeparators(
        QDir(context.home).filePath(u"Desktop/"_qs + QLatin1String(vst_instructions_file_name)));
    // The instructions are read by a person in a text editor: the system's own encoding.
    write_file_atomically(file, vst_instructions_text(context.os, vst_path, QDir::toNativeSeparators(install_dir)).toLocal8Bit());
    context.record().add_other(QDir::fromNativeSeparators(file));

    context.log(u"📄 Instructions saved to desktop: "_qs + file);
    context.log(u"💡 Check your desktop for VST installation instructions"_qs);
}
