#include "installer/detection/prerequisites.h"

#include "installer/platform/process_runner.h"

#include <QDir>
#include <QFileInfo>

namespace {

RunOptions version_query()
{
    RunOptions options;
    options.capture = true;
    options.timeout_seconds = prerequisite_timeout_seconds;
    return options;
}

bool answers_version(const QString& program)
{
    try {
        return safe_subprocess_run({program, QStringLiteral("--version")}, version_query()).exit_status == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool check_python()
{
    const QStringList candidates{QStringLiteral("python"), QStringLiteral("python3"),
                                 QStringLiteral("python.exe"),
                                 QStringLiteral("C:\\Python311\\python.exe"),
                                 QStringLiteral("C:\\Python310\\python.exe")};
    const RunOptions options = version_query();
    for (const QString& program : candidates) {
        try {
            if (safe_subprocess_run({program, QStringLiteral("--version")}, options).exit_status == 0)
                return true;
        } catch (const CommandNotFoundError&) {
            continue;
        } catch (...) {
            // A Python that exists but cannot be run at all ends the search.
            return false;
        }
    }
    return false;
}

bool check_cmake()
{
    return answers_version(QStringLiteral("cmake"));
}

bool check_git()
{
    return answers_version(QStringLiteral("git"));
}

bool check_buildtools(Os os, const QStringList& visual_studio_folders)
{
    if (os != Os::Windows)
        return true;
    for (const QString& folder : visual_studio_folders) {
        const QDir dir(folder);
        if (!QFileInfo(folder).exists())
            continue;
        for (const char* part : {"MSBuild/Current/Bin/MSBuild.exe",
                                 "MSBuild/Current/Bin/amd64/MSBuild.exe", "VC/Tools"}) {
            if (QFileInfo::exists(dir.filePath(QString::fromLatin1(part))))
                return true;
        }
    }
    return false;
}
