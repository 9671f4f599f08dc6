/*
 * Installs the tools needed to set up the server: Python, CMake, Git, the Visual Studio Build
 * Tools and CUDA. Each has a two-argument form that passes the real system probes to a
 * three-argument form, which does the work. On Windows the path is download, signature check, run,
 * and then possibly deletion of the installer. Elsewhere CMake and Git come from the package
 * manager found on PATH, and the other three install nothing.
 */
#include "installer/steps/toolchain.h"

#include "installer/detection/prerequisites.h"
#include "installer/steps/installer_download.h"
#include "installer/steps/toolchain_downloads.h"

#include <QDir>
#include <QFile>

// The initializers go by position: the Python check, the registry check, the signature check. The
// leading "::" names the free functions; inside this member function a plain check_python would
// find the member of that name.
ToolchainSystem ToolchainSystem::real()
{
    return {[] { return ::check_python(); }, &::is_python_installed_registry, &::verify_installer_signature};
}

// Outside Windows the answer is false and the registry function is not called.
bool is_python_installed_registry(Os os)
{
    return os == Os::Windows && python_registry_key_opens();
}

namespace {

// No time-out: the vendors' installers take as long as they take.
RunOptions checked()
{
    // The callers below throw away the result of run(), so judging the exit status is left to
    // run() through this flag.
    RunOptions options;
    options.check = true;
    return options;
}

// An empty context environment stands for the process's own. Once it holds anything, its PATH
// alone counts, and if it has none the result is empty rather than the process's PATH.
QString path_variable(const InstallContext& context)
{
    return context.environment.isEmpty() ? qEnvironmentVariable("PATH")
                                         : context.environment.value(u"PATH"_qs);
}

// Downloads the installer under its fixed name and refuses to hand back a file that the
// system says is not validly signed.
QString fetch_installer(const InstallContext& context, const QString& install_dir, WindowsInstaller which,
                        const ToolchainSystem& system)
{
    // Gives both the address and the fixed file name, so a rerun uses the same path in
    // install_dir.
    const InstallerDownload download = installer_download(which, context.environment);
    const QString file = QDir(install_dir).filePath(download.saved_as);
    download_installer(context, download.url, file);
    // Has to stay between the download and the return, as the callers run the file they get
    // without looking at it again.
    const SignatureCheck signature = system.verify_signature(file);
    // Two flags, three outcomes: checked and valid returns the file, checked and not valid refuses
    // it, and not checked returns it as well.
    if (signature.checked && !signature.valid) {
        // Deleted before the throw, so that a refused installer does not stay in the installation
        // folder under its usual name.
        QFile::remove(file);
        throw VelmoraError(u"The downloaded installer %1 has no valid signature (%2); it was not run."_qs
                               .arg(download.saved_as, signature.detail));
    }
    return file;
}

void run_installer(const InstallContext& context, WindowsInstaller which, const QString& file)
{
    context.run(installer_command(which, file), checked());
    // Reached when run() returns; if it throws, the installer stays on disk. Whether a file is
    // deleted after success is set per installer in its download entry.
    if (installer_download(which, context.environment).removed_after_success)
        QFile::remove(file);
}

// Runs the commands in list order, and an exception from one keeps the later ones from running. An
// empty list does nothing.
void run_package_commands(const InstallContext& context, PackageManager manager, PackageTool tool)
{
    for (const QStringList& command : package_commands(manager, tool))
        context.run(command, checked());
}

}  // namespace

void install_python(InstallContext& context, const QString& install_dir)
{
    install_python(context, install_dir, ToolchainSystem::real());
}

void install_python(InstallContext& context, const QString& install_dir, const ToolchainSystem& system)
{
    // The direct check comes first and the registry second; either one is enough to skip the
    // download.
    if (system.check_python()) {
        context.log(u"Python 3.10+ already installed, skipping installation"_qs, LogLevel::Success);
        return;
    }
    if (system.python_in_registry(context.os)) {
        context.log(u"Python detected in registry, skipping installation"_qs, LogLevel::Success);
        return;
    }
    // Comes after both checks, so a Python already present is still logged on each system. If none
    // was found outside Windows, the function returns without an error or a log line.
    if (context.os != Os::Windows)
        return;

    context.log(u"Downloading Python 3.10..."_qs);
    const QString file = fetch_installer(context, install_dir, WindowsInstaller::Python, system);
    context.log(u"Installing Python..."_qs);
    const QStringList command = installer_command(WindowsInstaller::Python, file);
    // Run here rather than through run_installer for two reasons: the status of the first attempt
    // is needed to decide on a second, and the file must not be deleted. The second attempt uses
    // checked(), as there is no third.
    const int status = context.run(command).exit_status;
    if (status != 0) {
        context.log(u"Python installation failed with code %1"_qs.arg(status), LogLevel::Warning);
        context.log(u"Trying user installation..."_qs);
        context.run(command, checked());
    }
    // The Python installer stays: it also repairs or removes that Python later.
}

void install_cmake(InstallContext& context, const QString& install_dir)
{
    install_cmake(context, install_dir, ToolchainSystem::real());
}

void install_cmake(InstallContext& context, const QString& install_dir, const ToolchainSystem& system)
{
    // Unlike install_python, this does not look for an existing copy: each call on Windows
    // downloads and runs the installer.
    if (context.os == Os::Windows) {
        context.log(u"Downloading CMake..."_qs);
        const QString file = fetch_installer(context, install_dir, WindowsInstaller::Cmake, system);
        context.log(u"Installing CMake..."_qs);
        run_installer(context, WindowsInstaller::Cmake, file);
        return;
    }
    const PackageManager manager = find_package_manager(path_variable(context));
    // CMake is required, so having no known package manager ends the step here, while install_git
    // carries on in the same case.
    if (manager == PackageManager::None)
        throw VelmoraError(u"Package manager not supported. Install CMake manually."_qs);
    run_package_commands(context, manager, PackageTool::Cmake);
}

void install_git(InstallContext& context, const QString& install_dir)
{
    install_git(context, install_dir, ToolchainSystem::real());
}

// Outside Windows install_dir and system are not used; the package manager does the whole job.
void install_git(InstallContext& context, const QString& install_dir, const ToolchainSystem& system)
{
    if (context.os == Os::Windows) {
        context.log(u"Downloading Git..."_qs);
        const QString file = fetch_installer(context, install_dir, WindowsInstaller::Git, system);
        context.log(u"Installing Git..."_qs);
        run_installer(context, WindowsInstaller::Git, file);
        return;
    }
    // Without a known package manager Git is left to the user; the build can still use one
    // that is already there.
    run_package_commands(context, find_package_manager(path_variable(context)), PackageTool::Git);
}

void install_buildtools(InstallContext& context, const QString& install_dir)
{
    install_buildtools(context, install_dir, ToolchainSystem::real());
}

void install_buildtools(InstallContext& context, const QString& install_dir, const ToolchainSystem& system)
{
    // Tested before the first log line, so other systems see no mention of the Build Tools.
    if (context.os != Os::Windows)
        return;
    context.log(u"Downloading Visual Studio Build Tools..."_qs);
    const QString file = fetch_installer(context, install_dir, WindowsInstaller::BuildTools, system);
    context.log(u"Installing the Build Tools (this may take some time)..."_qs);
    run_installer(context, WindowsInstaller::BuildTools, file);
}

void install_cuda(InstallContext& context, const QString& install_dir)
{
    install_cuda(context, install_dir, ToolchainSystem::real());
}

void install_cuda(InstallContext& context, const QString& install_dir, const ToolchainSystem& system)
{
    if (context.os != Os::Windows)
        return;
    context.log(u"Downloading CUDA Toolkit 11.8..."_qs);
    context.log(u"⚠️ CUDA download (3+ GB) - this may take some time..."_qs);
    // The file goes into install_dir, so the drive of that folder needs room for the whole
    // download as well as for the server.
    const QString file = fetch_installer(context, install_dir, WindowsInstaller::Cuda, system);
    context.log(u"CUDA installation in progress..."_qs);
    // Works as for CMake, Git and the Build Tools, so a change in run_installer affects all four;
    // Python alone does not pass through it.
    run_installer(context, WindowsInstaller::Cuda, file);
}
