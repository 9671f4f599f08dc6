#pragma once

#include "core/errors.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// The outcome of one finished command. The texts are filled only when capture was asked for.
struct CommandResult {
    int exit_status = 0;
    QString stdout_text;
    QString stderr_text;
};

struct RunOptions {
    bool capture = false;
    std::optional<double> timeout_seconds;  // none: wait without limit
    bool check = false;                     // a non-zero exit status becomes CommandFailedError
    std::optional<QProcessEnvironment> environment;  // the child's whole environment
    QString working_folder;                  // empty: the installer's current folder
    // Windows process-creation flags. When given, the runner adds none of its own.
    std::optional<quint32> creation_flags;
};

// The program named by the command's first word does not exist.
class CommandNotFoundError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// The child outlived its time-out; it has been killed and reaped when this is thrown.
class CommandTimeoutError : public VelmoraError {
public:
    CommandTimeoutError(const QString& message, double timeout_seconds)
        : VelmoraError(message), timeout_seconds_(timeout_seconds) {}
    double timeout_seconds() const { return timeout_seconds_; }

private:
    double timeout_seconds_;
};

// Only with RunOptions::check: the child ended with a non-zero status.
class CommandFailedError : public VelmoraError {
public:
    CommandFailedError(const QString& message, const CommandResult& result)
        : VelmoraError(message), result_(result) {}
    int exit_status() const { return result_.exit_status; }
    const QString& stdout_text() const { return result_.stdout_text; }
    const QString& stderr_text() const { return result_.stderr_text; }

private:
    CommandResult result_;
};

// Any other reason the child could not be started (no permission to run the file, a folder
// in its place, a missing working folder), with the system's message.
class CommandStartError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// Runs one external command and waits for it. The first word is the program, looked up on
// the search path (the given environment's PATH when one is given) unless it has a folder
// part; the other words are its arguments, passed as they are: no shell is involved.
// Blocks the calling thread and needs no event loop, so it serves the UI thread and workers.
CommandResult safe_subprocess_run(const QStringList& command, const RunOptions& options = {});

// The command as one line for messages.
QString command_text(const QStringList& command);

// Set up by the per-system file before the child is started.
void prepare_platform_start(QProcess& process, const RunOptions& options);
