#pragma once

#include <optional>

#include "core/log_line.h"
#include "core/os.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One line of a fixed block of log lines.
using StepLogLine = QPair<LogLevel, QString>;

// A Linux package manager the plugin's development packages can come from.
struct LinuxPackageManager {
    QString program;       // looked up on the search path
    QStringList command;   // the command without the packages
    QStringList packages;  // in the order they are passed
    QString success_line;
};

// The managers in the order they are tried: the first one found wins.
const QList<LinuxPackageManager>& linux_package_managers();
QStringList linux_package_command(const LinuxPackageManager& manager);
// What to tell the user when none of the managers is there.
QList<StepLogLine> linux_manual_dependency_advice();

// "git clone --depth 1 -- URL FOLDER": only the latest revision is needed to build against.
QStringList plugin_clone_command(const QString& url, const QString& folder);
// Why the plugin cannot be built under `install_path` (CMake and the compilers read some
// characters in a path as list separators, escapes, quotes or variables), or nothing.
std::optional<QString> plugin_build_path_problem(const QString& install_path, Os os);

// "cmake .." with the options the plugin needs on `os`.
QStringList cmake_configure_command(Os os);
// Windows generators choose the configuration at build time and get no job count.
QStringList cmake_build_command(Os os, int logical_processors);
// The extra hints after a failed configuration.
QList<StepLogLine> cmake_configure_hints(Os os);

// Where a prebuilt plugin can be downloaded.
QString vst_releases_page();
inline constexpr auto vst_instructions_file_name = "Velmora_VST_Instructions.txt";

// The log block of the manual path, naming the VST3 folder.
QList<StepLogLine> manual_vst_log_block(const QString& vst_path);
// The 14 lines of the instructions file, each ended by the line break of `os`.
QString vst_instructions_text(Os os, const QString& vst_path, const QString& install_dir);
