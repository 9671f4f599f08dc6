/*
 * Describes the running process and its machine as an InstallerHost, and lists the folders where
 * ROCm, the CUDA toolkit and Visual Studio may be installed. current() reads plain values such as
 * paths and environment once, while the admin check, elevation and system facts are stored as
 * functions that run when called. The folder lists are the same on every system and are not
 * checked for existence here.
 */
#include "installer/platform/installer_host.h"

#include <QCoreApplication>
#include <QDir>

// Needs a QCoreApplication to exist, since the program's path, folder and arguments come from it.
InstallerHost InstallerHost::current()
{
    InstallerHost host;
    host.os = current_os();
    // The leading :: is needed because inside this member function the bare name finds the field,
    // not the free function.
    host.check_admin = &::check_admin;
    host.request_elevation = &::request_elevation;
    host.program_file = QCoreApplication::applicationFilePath();
    host.arguments = QCoreApplication::arguments().mid(1);
    host.program_folder = QCoreApplication::applicationDirPath();
    host.home = QDir::homePath();
    host.environment = QProcessEnvironment::systemEnvironment();
    host.input_is_terminal = standard_input_is_terminal();
    host.read_os_facts = &collect_os_facts;
    host.rocm_folders = rocm_folder_candidates(host.home);
    host.cuda_toolkit_folders = cuda_toolkit_folder_candidates();
    host.visual_studio_folders = visual_studio_folder_candidates();
    return host;
}

QStringList rocm_folder_candidates(const QString& home)
{
    return {QStringLiteral("/opt/rocm"), QStringLiteral("/usr/lib/x86_64-linux-gnu/rocm"),
            QStringLiteral("/usr/lib64/rocm"), QDir(home).filePath(QStringLiteral(".local/rocm"))};
}

QStringList cuda_toolkit_folder_candidates()
{
    return {QStringLiteral("C:/Program Files/NVIDIA GPU Computing Toolkit/CUDA"),
            QStringLiteral("C:/Program Files (x86)/NVIDIA GPU Computing Toolkit/CUDA")};
}

QStringList visual_studio_folder_candidates()
{
    const QString x86 = QStringLiteral("C:/Program Files (x86)/Microsoft Visual Studio/");
    const QString x64 = QStringLiteral("C:/Program Files/Microsoft Visual Studio/");
    // Order sets preference: newer years come first and BuildTools leads each year, so
    // 2022/Enterprise is tried before 2019/BuildTools.
    return {x86 + u"2022/BuildTools"_qs,    x64 + u"2022/BuildTools"_qs,
            x64 + u"2022/Community"_qs,     x64 + u"2022/Professional"_qs,
            x64 + u"2022/Enterprise"_qs,    x86 + u"2019/BuildTools"_qs,
            x64 + u"2019/BuildTools"_qs,    x86 + u"2019/Community"_qs,
            x86 + u"2019/Professional"_qs,  x86 + u"2019/Enterprise"_qs,
            x86 + u"2017/BuildTools"_qs,    x86 + u"2017/Community"_qs,
            x86 + u"2017/Professional"_qs,  x86 + u"2017/Enterprise"_qs};
}
