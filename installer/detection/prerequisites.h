#pragma once

#include "core/os.h"

#include <QStringList>

#include <memory>

class RunCancellation;

// The build prerequisites already on the machine. None of these fails: trouble means "no".

// Each --version answer is waited for this long: they run before the window appears, and a
// tool that hangs must not keep it away for ever. Also used for `nvcc --version`.
inline constexpr double prerequisite_timeout_seconds = 10;

// Some Python answers --version with status 0 (its version is not looked at). A cancelled
// check ends the tool it waits for and answers "no".
bool check_python(const std::shared_ptr<RunCancellation>& cancellation = {});
bool check_cmake(const std::shared_ptr<RunCancellation>& cancellation = {});
bool check_git(const std::shared_ptr<RunCancellation>& cancellation = {});
// Outside Windows there is nothing to install, so the answer is yes. On Windows, the first
// existing Visual Studio folder that holds MSBuild or the VC tools.
bool check_buildtools(Os os, const QStringList& visual_studio_folders);
