#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The vendors' Windows installers and how each is run, and the package-manager commands of
// the other systems, as data.

enum class WindowsInstaller { Python, Cmake, Git, BuildTools, Cuda };

struct InstallerDownload {
    QString url;       // the vendor's file
    QString saved_as;  // its fixed name in the installation folder
    bool removed_after_success = true;
};

// Each download host has a public default and one variable that points it elsewhere (a mirror,
// a local test server): VELMORA_PYTHON_DOWNLOADS, VELMORA_GITHUB_DOWNLOADS (CMake and Git),
// VELMORA_BUILDTOOLS_DOWNLOADS, VELMORA_CUDA_DOWNLOADS.
InstallerDownload installer_download(WindowsInstaller which, const QProcessEnvironment& environment);

// The command that runs the downloaded file.
QStringList installer_command(WindowsInstaller which, const QString& file);

enum class PackageManager { AptGet, Brew, None };
enum class PackageTool { Cmake, Git };

// The first of apt-get and brew on the given PATH.
PackageManager find_package_manager(const QString& path_variable);

// The commands, in order; none when the manager is missing (the caller decides what that means).
QList<QStringList> package_commands(PackageManager manager, PackageTool tool);
