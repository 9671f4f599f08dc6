/*
 * Puts a shortcut to the built server program on the user's Desktop, after making that program
 * runnable outside Windows. The entry point at the bottom picks one writer by system, then looks
 * on the disk for the result, since the writers return nothing. The macOS and Linux writers share
 * one helper that throws on failure, and they turn the exception into a warning. The Windows
 * writer hands a script to PowerShell and judges it by its exit status.
 */
#include "installer/steps/shortcut.h"

#include "installer/steps/server_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace {

// Equals 0755: the owner may do everything, group and others may read and run but not write.
constexpr auto executable_mode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                 | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                 | std::filesystem::perms::others_exec;

// Throws with the system's reason when the mode cannot be set.
void make_runnable(const QString& path)
{
    // With an error_code the call reports instead of throwing std::filesystem::filesystem_error,
    // which the VelmoraError handlers in this file would not catch.
    std::error_code error;
    // "replace" sets exactly this mode, so extra bits the file had, such as group write, are
    // dropped.
    std::filesystem::permissions(std::filesystem::path(path.toStdU16String()), executable_mode,
                                 std::filesystem::perm_options::replace, error);
    if (error)
        throw VelmoraError(u"Cannot make "_qs + QDir::toNativeSeparators(path) + u" executable: "_qs
                           + QString::fromLocal8Bit(error.message().c_str()));
}

// Replaces the file whole; the Desktop folder itself is never created.
void write_script(const QString& path, const QByteArray& bytes)
{
    // Checked before the file is opened so that a missing Desktop is named in the warning.
    if (!QFileInfo(QFileInfo(path).path()).isDir())
        throw VelmoraError(u"the folder "_qs + QDir::toNativeSeparators(QFileInfo(path).path())
                           + u" does not exist"_qs);
    // QSaveFile writes to a temporary file and renames it on commit(). If a step of the chain
    // below fails, the destructor discards the temporary file and an older shortcut stays as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(file.errorString());
    // Comes after commit(), when the new file stands under its final name. If this throws, the
    // script remains in place without the execute permission.
    make_runnable(path);
}

// Turns the path of an absent file into a null string, so the script builders are never given an
// icon that is not there.
QString existing(const QString& path)
{
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

void create_windows_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                             const QString& install_dir)
{
    const QString icon = existing(QDir(install_dir).filePath(QStringLiteral("logo.ico")));
    // Not started or not found fails the step; anything PowerShell itself reports is a warning.
    const CommandResult result = context.run(
        {QStringLiteral("powershell"), QStringLiteral("-Command"),
         windows_shortcut_script(exe_path, desktop, install_dir, icon)},
        captured_output());
    // The output was captured so that PowerShell's error text can go into the warning.
    if (result.exit_status == 0)
        context.log(QStringLiteral("✅ Windows desktop shortcut created"));
    else
        context.log(u"Could not create Windows shortcut: "_qs + result.stderr_text.trimmed(),
                    LogLevel::Warning);
}

void create_macos_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                           const QString& install_dir)
{
    // Covers a missing Desktop, a failed write and a refused mode alike, as write_script throws
    // VelmoraError for each. Other exception types pass through to the caller.
    try {
        write_script(QDir(desktop).filePath(desktop_shortcut_name(Os::MacOs)),
                     text_file_bytes(Os::MacOs, macos_command_script(exe_path, install_dir)));
        context.log(QStringLiteral("✅ macOS desktop shortcut created"));
    } catch (const VelmoraError& e) {
        context.log(u"Could not create macOS shortcut: "_qs + e.message(), LogLevel::Warning);
    }
}

void create_linux_shortcut(InstallContext& context, const QString& exe_path, const QString& desktop,
                           const QString& install_dir)
{
    try {
        const QString icon = existing(QDir(install_dir).filePath(QStringLiteral("logo.png")));
        write_script(QDir(desktop).filePath(desktop_shortcut_name(Os::Linux)),
                     text_file_bytes(Os::Linux, linux_desktop_entry(exe_path, install_dir, icon)));
        context.log(QStringLiteral("✅ Linux desktop shortcut created"));
    } catch (const VelmoraError& e) {
        context.log(u"Could not create Linux shortcut: "_qs + e.message(), LogLevel::Warning);
    }
}

void create_server_executable_and_shortcut(InstallContext& context, const QString& install_dir)
{
    context.log(QStringLiteral("Creating desktop shortcut..."));
    const QString exe_path =
        QDir(install_dir).filePath(u"bin/"_qs + server_executable_name(context.os));
    // A missing program is no error: the step returns normally, but no shortcut is written or
    // recorded and the completion line is not logged.
    if (!QFileInfo::exists(exe_path)) {
        context.log(u"Pre-built executable not found: "_qs + QDir::toNativeSeparators(exe_path),
                    LogLevel::Warning);
        context.log(QStringLiteral("You can manually compile later if needed"));
        return;
    }
    // Stands outside the writers' try blocks, so a program that cannot be made runnable ends the
    // step, while a failed macOS or Linux shortcut is just a warning.
    if (context.os != Os::Windows)
        make_runnable(exe_path);
    const QString desktop = QDir(context.home).filePath(QStringLiteral("Desktop"));
    // Every system other than Windows and macOS takes the Linux branch.
    switch (context.os) {
    case Os::Windows:
        create_windows_shortcut(context, exe_path, desktop, install_dir);
        break;
    case Os::MacOs:
        create_macos_shortcut(context, exe_path, desktop, install_dir);
        break;
    default:
        create_linux_shortcut(context, exe_path, desktop, install_dir);
        break;
    }
    // Each shortcut writer reports its own failure; a shortcut that stands now is this run's.
    const QString shortcut = QDir(desktop).filePath(desktop_shortcut_name(context.os));
    if (QFileInfo::exists(shortcut))
        context.record().set_shortcut(shortcut);
    context.log(QStringLiteral("Server setup completed!"), LogLevel::Success);
}
