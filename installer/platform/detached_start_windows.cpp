/*
 * Starts a program that can outlive the installer and keeps a handle on it so that its exit status
 * can be read later. start_detached() sets up a QProcess, launches it, opens the new process by
 * its id and hands that handle to a DetachedProcess, whose exit_status() waits on it. The handle
 * sits in a Watch held by unique_ptr, so moving a DetachedProcess moves the handle, and it is
 * closed once.
 */
#include "installer/platform/detached_start.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <windows.h>

// Any holder of a handle learns the exit status on Windows; nothing else is needed.
struct DetachedProcess::Watch {
    HANDLE process = nullptr;
    ~Watch()
    {
        if (process)
            CloseHandle(process);
    }
};

DetachedProcess::DetachedProcess(qint64 pid, std::unique_ptr<Watch> watch)
    : pid_(pid), watch_(std::move(watch))
{
}
// The destructor and moves are defined here because unique_ptr can delete a Watch only where its
// full definition is known.
DetachedProcess::~DetachedProcess() = default;
DetachedProcess::DetachedProcess(DetachedProcess&&) noexcept = default;
DetachedProcess& DetachedProcess::operator=(DetachedProcess&&) noexcept = default;

std::optional<int> DetachedProcess::exit_status(int wait_ms)
{
    if (!watch_ || !watch_->process)
        return std::nullopt;
    // A negative wait becomes 0, because DWORD(-1) is INFINITE and would block until the process
    // ends. Waiting before asking for the code also tells a real exit code of 259 from
    // STILL_ACTIVE, which has the same value.
    if (WaitForSingleObject(watch_->process, DWORD(wait_ms < 0 ? 0 : wait_ms)) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(watch_->process, &code))
        return std::nullopt;
    return int(code);
}

// Windows gives a detached process no console tie to the installer; Qt's detached start is it.
DetachedProcess start_detached(const QString& program, const QStringList& arguments,
                               const QString& working_folder, const QProcessEnvironment& environment,
                               const QString& output_file)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_folder);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!output_file.isEmpty()) {
        // Opening for append creates a missing file and reports an unusable path before anything
        // is launched.
        QFile file(output_file);
        if (!file.open(QIODevice::Append))
            throw VelmoraError(file.errorString() + u": "_qs + output_file);
        file.close();
        process.setStandardOutputFile(output_file, QIODevice::Append);
        process.setStandardErrorFile(output_file, QIODevice::Append);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw VelmoraError(process.errorString());
    auto watch = std::make_unique<DetachedProcess::Watch>();
    // If the process cannot be opened the handle stays null: the start still counts as done, but
    // exit_status() gives no value.
    watch->process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    return DetachedProcess(pid, std::move(watch));
}
