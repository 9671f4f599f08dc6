/*
 * Holds the fixed facts for fetching and running build tools: the Windows vendors' files with
 * their command lines, and the apt-get or brew commands for other systems. Nothing is downloaded
 * or run here; the functions turn an enum value and an environment into plain data that the caller
 * acts on. On Windows the same enum value goes to installer_download() and then, with the path of
 * the saved file, to installer_command(). Elsewhere find_package_manager() picks the manager that
 * package_commands() takes.
 */
#include "installer/steps/toolchain_downloads.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString host(const QProcessEnvironment& environment, const char* variable, const char* fallback)
{
    // A variable that is unset, empty or only blanks gives the public default.
    QString value = environment.value(QString::fromLatin1(variable)).trimmed();
    if (value.isEmpty())
        value = QString::fromLatin1(fallback);
    while (value.endsWith(u'/'))
        value.chop(1);
    return value;
}

}  // namespace

InstallerDownload installer_download(WindowsInstaller which, const QProcessEnvironment& environment)
{
    switch (which) {
    case WindowsInstaller::Python:
        // The version stands twice in this path, and python_registry_key_opens() looks for 3.10,
        // so a move to another minor version has to change all of them.
        return {host(environment, "VELMORA_PYTHON_DOWNLOADS", "https://www.python.org")
                    + u"/ftp/python/3.10.11/python-3.10.11-amd64.exe"_qs,
                u"python_installer.exe"_qs, false};
    case WindowsInstaller::Cmake:
        return {host(environment, "VELMORA_GITHUB_DOWNLOADS", "https://github.com")
                    + u"/Kitware/CMake/releases/download/v3.28.1/cmake-3.28.1-windows-x86_64.msi"_qs,
                u"cmake_installer.msi"_qs, true};
    case WindowsInstaller::Git:
        return {host(environment, "VELMORA_GITHUB_DOWNLOADS", "https://github.com")
                    + u"/git-for-windows/git/releases/download/v2.43.0.windows.1/Git-2.43.0-64-bit.exe"_qs,
                u"git_installer.exe"_qs, true};
    case WindowsInstaller::BuildTools:
        return {host(environment, "VELMORA_BUILDTOOLS_DOWNLOADS", "https://aka.ms")
                    + u"/vs/17/release/vs_buildtools.exe"_qs,
                u"vs_buildtools.exe"_qs, true};
    case WindowsInstaller::Cuda:
        return {host(environment, "VELMORA_CUDA_DOWNLOADS", "https://developer.download.nvidia.com")
                    + u"/compute/cuda/11.8.0/local_installers/cuda_11.8.0_522.06_windows.exe"_qs,
                u"cuda_installer.exe"_qs, true};
    }
    return {};
}

QStringList installer_command(WindowsInstaller which, const QString& file)
{
    // The first item is the program, the rest are its arguments. An .msi cannot be started by
    // itself, so for CMake msiexec leads and the file becomes an argument.
    switch (which) {
    case WindowsInstaller::Python:
        return {file, u"/passive"_qs, u"InstallAllUsers=0"_qs, u"PrependPath=1"_qs, u"Include_test=0"_qs};
    case WindowsInstaller::Cmake:
        return {u"msiexec"_qs, u"/i"_qs, file, u"/quiet"_qs, u"ADD_CMAKE_TO_PATH=System"_qs};
    case WindowsInstaller::Git:
        return {file, u"/SILENT"_qs, u"/COMPONENTS=icons,ext\\reg\\shellhere,assoc,assoc_sh"_qs};
    case WindowsInstaller::BuildTools:
        // Without --wait the bootstrapper returns while the installation is still running, and its
        // exit code would say nothing about the result.
        return {file, u"--quiet"_qs, u"--wait"_qs, u"--add"_qs, u"Microsoft.VisualStudio.Workload.VCTools"_qs,
                u"--add"_qs, u"Microsoft.VisualStudio.Component.VC.CMake.Project"_qs};
    case WindowsInstaller::Cuda:
        return {file, u"-s"_qs};
    }
    return {};
}

PackageManager find_package_manager(const QString& path_variable)
{
    const QStringList folders = path_variable.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // findExecutable() would search the installer's own PATH when given no folders.
    if (folders.isEmpty())
        return PackageManager::None;
    // With both managers on the PATH, apt-get wins because it is asked for first.
    if (!QStandardPaths::findExecutable(u"apt-get"_qs, folders).isEmpty())
        return PackageManager::AptGet;
    if (!QStandardPaths::findExecutable(u"brew"_qs, folders).isEmpty())
        return PackageManager::Brew;
    return PackageManager::None;
}

QList<QStringList> package_commands(PackageManager manager, PackageTool tool)
{
    const QString name = tool == PackageTool::Cmake ? u"cmake"_qs : u"git"_qs;
    switch (manager) {
    case PackageManager::AptGet:
        // Only CMake refreshes the package index first, which makes two commands that must run in
        // this order; Git gives the single command "sudo apt-get install -y git".
        if (tool == PackageTool::Cmake)
            return {{u"sudo"_qs, u"apt-get"_qs, u"update"_qs},
                    {u"sudo"_qs, u"apt-get"_qs, u"install"_qs, u"-y"_qs, name}};
        return {{u"sudo"_qs, u"apt-get"_qs, u"install"_qs, u"-y"_qs, name}};
    case PackageManager::Brew:
        return {{u"brew"_qs, u"install"_qs, name}};
    case PackageManager::None:
        break;
    }
    return {};
}
