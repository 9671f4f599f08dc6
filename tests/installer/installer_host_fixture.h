#pragma once

#include "installer/steps/install_options.h"
#include "installer/platform/installer_host.h"

#include <QDir>

constexpr quint64 gib = 1073741824ULL;

inline OsFacts linux_facts()
{
    return {u"Linux"_qs, u"6.1.0-18-amd64"_qs, u"12th Gen Intel(R) Core(TM) i7-12700K"_qs, 12, 20,
            16 * gib, QString()};
}

inline OsFacts mac_facts(const QString& product_version, quint64 memory = 16 * gib)
{
    return {u"Darwin"_qs, u"23.1.0"_qs, u"arm"_qs, 8, 8, memory, product_version};
}

// A machine described entirely by the test: no administrator, folders that do not exist
// inside `home`, no environment variables, and the given system facts. Tools come from PATH.
inline InstallerHost test_host(Os os, const OsFacts& facts, const QString& home)
{
    InstallerHost host;
    host.os = os;
    host.check_admin = [] { return false; };
    host.request_elevation = [](const QString&, const QStringList&) { return ElevationOutcome{}; };
    host.program_file = u"/opt/velmora/velmora-installer"_qs;
    host.program_folder = QDir(home).filePath(u"program"_qs);
    host.home = home;
    host.read_os_facts = [facts] { return facts; };
    host.rocm_folders = {QDir(home).filePath(u"no-rocm"_qs)};
    host.cuda_toolkit_folders = {QDir(home).filePath(u"no-cuda"_qs)};
    host.visual_studio_folders = {QDir(home).filePath(u"no-visual-studio"_qs)};
    return host;
}

// Options for a run into `path` without the optional steps (benchmark, plugin copy).
inline InstallOptions no_optional_steps(const QString& path)
{
    InstallOptions o;
    o.install_path = path;
    o.run_benchmark = false;
    o.auto_copy_vst = false;
    return o;
}
