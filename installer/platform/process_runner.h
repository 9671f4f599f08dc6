#pragma once

#include "core/errors.h"
#include "installer/platform/command_text.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QProcess;

// Shared between whoever may stop a run (the window's Cancel) and the commands the run waits
// for. Cancelling ends the command that is running now, with everything it started, and makes
// every later command fail at once, so a cancelled installation runs nothing more.
class RunCancellation {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // Used by the runner around one child.
    void attach(qint64 process_id, bool own_group);
    void detach();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    qint64 process_id_ = 0;
    bool own_group_ = false;
};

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
    // Empty: the system's root folder. Never the folder the installer was started from, whose
    // files (a `token.py` beside the user's downloads) a Python tool would import first.
    QString working_folder;
    // Windows process-creation flags. When given, the runner adds none of its own.
    std::optional<quint32> creation_flags;
    // When set and cancelled, the command is ended (or never started).
    std::shared_ptr<RunCancellation> cancellation;
};

// A command whose output the caller reads, waited for at most `timeout_seconds` (none: without
// limit); with `check`, a non-zero exit status fails it.
RunOptions captured_output(std::optional<double> timeout_seconds = std::nullopt, bool check = false);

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

// The run was cancelled while the command ran, or before it started; the child has ended.
class CommandCancelledError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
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

// Set up by the per-system file before the child is started.
void prepare_platform_start(QProcess& process, const RunOptions& options);

// Ties a just started child to the installer's life, where the system does that after the
// start (a job object on Windows).
void adopt_started_process(QProcess& process);

// Whether prepare_platform_start puts this command's child in a process group of its own,
// so that ending it ends everything it started.
bool runs_in_own_group(const QStringList& command);

// Ends a started child: with its own group, every process of the group; otherwise the child,
// which is asked first (`sudo` passes the request on to the command it runs).
void end_process_tree(qint64 process_id, bool own_group);
