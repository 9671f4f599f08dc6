/*
 * Answers whether the tools needed for an installation are present, as a plain yes or no with
 * failures caught and turned into no. Python, CMake and Git are run with --version and judged by
 * the exit status, under a common time limit and the caller's cancellation object. The build tools
 * are looked up as files instead.
 */
#include "installer/detection/prerequisites.h"

#include "installer/platform/process_runner.h"

#include <QDir>
#include <QFileInfo>

namespace {

RunOptions version_query(const std::shared_ptr<RunCancellation>& cancellation)
{
    RunOptions options;
    options.capture = true;
    options.timeout_seconds = prerequisite_timeout_seconds;
    options.cancellation = cancellation;
    return options;
}

// The printed version is not read. A missing program, a timeout and any other exception all give
// false.
bool answers_version(const QString& program, const std::shared_ptr<RunCancellation>& cancellation)
{
    try {
        return safe_subprocess_run({program, QStringLiteral("--version")}, version_query(cancellation))
                   .exit_status
               == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool check_python(const std::shared_ptr<RunCancellation>& cancellation)
{
    const QStringList candidates{QStringLiteral("python"), QStringLiteral("python3"),
                                 QStringLiteral("python.exe"),
                                 QStringLiteral("C:\\Python311\\python.exe"),
                                 QStringLiteral("C:\\Python310\\python.exe")};
    const RunOptions options = version_query(cancellation);
    // The first candidate that succeeds settles it. One that is not found or exits with an error
    // passes the turn to the next, so "python3" is tried where "python" is absent.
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

bool check_cmake(const std::shared_ptr<RunCancellation>& cancellation)
{
    return answers_version(QStringLiteral("cmake"), cancellation);
}

bool check_git(const std::shared_ptr<RunCancellation>& cancellation)
{
    return answers_version(QStringLiteral("git"), cancellation);
}

bool check_buildtools(Os os, const QStringList& visual_studio_folders)
{
    // Visual Studio matters only on Windows; elsewhere the check passes without looking at the
    // folders.
    if (os != Os::Windows)
        return true;
    for (const QString& folder : visual_studio_folders) {
        const QDir dir(folder);
        // Also stops an empty entry, for which QDir would stand for the current directory.
        if (!QFileInfo(folder).exists())
            continue;
        // One of the three is enough: either place of MSBuild, or the folder of the C++ tools.
        for (const char* part : {"MSBuild/Current/Bin/MSBuild.exe",
                                 "MSBuild/Current/Bin/amd64/MSBuild.exe", "VC/Tools"}) {
            if (QFileInfo::exists(dir.filePath(QString::fromLatin1(part))))
                return true;
        }
    }
    return false;
}
