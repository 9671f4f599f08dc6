#pragma once

#include "core/errors.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A process started by start_detached. For as long as this object lives, the installer can
// learn whether the process ended and with which status; destroying it lets the process go
// for good (it never was the installer's to stop).
class DetachedProcess {
public:
    struct Watch;
    DetachedProcess(qint64 pid, std::unique_ptr<Watch> watch);
    ~DetachedProcess();
    DetachedProcess(DetachedProcess&&) noexcept;
    DetachedProcess& operator=(DetachedProcess&&) noexcept;

    qint64 pid() const { return pid_; }
    // Waits up to `wait_ms` for the process to end. Its exit status when it ended (a signal as
    // the negated signal number), nothing while it runs.
    std::optional<int> exit_status(int wait_ms);

private:
    qint64 pid_ = 0;
    std::unique_ptr<Watch> watch_;
};

// Starts `program` as a process of its own that outlives the installer: in its own session (a
// terminal's Ctrl+C or hang-up, or the end of the installer's process group, does not reach
// it), not a child the installer must reap, input from nowhere, its output and errors appended
// to `output_file` (created 0600 if missing) and nothing else of the installer's held open.
// Throws VelmoraError with the system's reason when it cannot start (a missing or unrunnable
// program, a missing working folder, an output file that cannot be opened).
DetachedProcess start_detached(const QString& program, const QStringList& arguments,
                               const QString& working_folder, const QProcessEnvironment& environment,
                               const QString& output_file);
