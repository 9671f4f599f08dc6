#include "installer/platform/process_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <climits>
#include <cmath>

namespace {

bool has_folder_part(const QString& program)
{
#ifdef Q_OS_WIN
    return program.contains(u'/') || program.contains(u'\\');
#else
    return program.contains(u'/');
#endif
}

// A child environment without PATH gives no folders at all: the child could not search the
// installer's PATH either, so a tool found there would not be the one it runs.
QStringList search_path(const RunOptions& options)
{
    const QString path = options.environment
                             ? options.environment->value(QStringLiteral("PATH"))
                             : qEnvironmentVariable("PATH");
    return path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

// Decided before the start, because QProcess reports a missing file and a file it may not run
// alike (FailedToStart), while callers treat only the first as "the tool is not installed".
QString resolve_program(const QStringList& command, const RunOptions& options)
{
    if (command.isEmpty() || command.first().isEmpty())
        throw CommandNotFoundError(QStringLiteral("Command not found: (empty command)"));
    const QString program = command.first();
    if (has_folder_part(program)) {
        QFileInfo file(program);
        if (!options.working_folder.isEmpty() && file.isRelative())
            file.setFile(QDir(options.working_folder).filePath(program));
        if (!file.exists())
            throw CommandNotFoundError(QStringLiteral("Command not found: ") + program);
        if (file.isDir() || !file.isExecutable())
            throw CommandStartError(QStringLiteral("Permission denied: ") + program);
        return file.absoluteFilePath();
    }
    const QStringList folders = search_path(options);
    // findExecutable() reads the installer's own PATH when given no folders.
    const QString found = folders.isEmpty() ? QString() : QStandardPaths::findExecutable(program, folders);
    if (!found.isEmpty())
        return found;
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder).filePath(program));
        if (file.exists() && !file.isDir())
            throw CommandStartError(QStringLiteral("Permission denied: ") + file.filePath());
    }
    throw CommandNotFoundError(QStringLiteral("Command not found: ") + program);
}

// exec() reports a script whose interpreter is missing (or a binary whose loader is) as a
// missing file, although the program itself was found: that tool cannot run here any more
// than a missing one. Qt words it "execve: No such file or directory", untranslated; a
// missing working folder fails before, in "chdir", and stays a start error.
[[noreturn]] void throw_start_error(const QStringList& command, const QProcess& process)
{
    const QString reason = process.errorString();
    if (process.error() == QProcess::FailedToStart && reason.startsWith(QLatin1StringView("exec"))
        && reason.endsWith(QLatin1StringView("No such file or directory")))
        throw CommandNotFoundError(QStringLiteral("Command not found: ") + command_text(command)
                                   + QStringLiteral(" (") + reason + u')');
    throw CommandStartError(QStringLiteral("Cannot run ") + command_text(command)
                            + QStringLiteral(": ") + reason);
}

// Text mode: decoded in the system's encoding, every line break as one "\n".
QString decode_text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::System);
    QString text = decoder.decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

int timeout_ms(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (ms <= 0)
        return 0;
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

QString seconds_text(double seconds)
{
    return QString::number(seconds, 'g', 12);
}

}  // namespace

void RunCancellation::cancel()
{
    cancelled_.store(true);
    std::lock_guard lock(mutex_);
    if (process_id_ > 0)
        end_process_tree(process_id_, own_group_);
}

void RunCancellation::attach(qint64 process_id, bool own_group)
{
    std::lock_guard lock(mutex_);
    process_id_ = process_id;
    own_group_ = own_group;
}

void RunCancellation::detach()
{
    std::lock_guard lock(mutex_);
    process_id_ = 0;
}

namespace {

// Keeps the cancellation pointed at the child exactly as long as the child may be running.
class AttachedChild {
public:
    AttachedChild(const std::shared_ptr<RunCancellation>& cancellation, qint64 id, bool own_group)
        : cancellation_(cancellation)
    {
        if (cancellation_)
            cancellation_->attach(id, own_group);
    }
    ~AttachedChild()
    {
        if (cancellation_)
            cancellation_->detach();
    }
    AttachedChild(const AttachedChild&) = delete;
    AttachedChild& operator=(const AttachedChild&) = delete;

private:
    std::shared_ptr<RunCancellation> cancellation_;
};

QString cancelled_text(const QStringList& command)
{
    return QStringLiteral("Installation cancelled while running: ") + command_text(command);
}

constexpr int cancellation_poll_ms = 100;
constexpr int request_grace_ms = 5000;

// Ends the child and everything it started, then reaps it. A child that shares the
// installer's group (sudo) gets a grace period to pass the request on before it is killed.
void end_and_reap(QProcess& process, bool own_group)
{
    end_process_tree(process.processId(), own_group);
    if (!own_group && !process.waitForFinished(request_grace_ms))
        process.kill();
    process.waitForFinished(-1);
}

}  // namespace

RunOptions captured_output(std::optional<double> timeout_seconds, bool check)
{
    RunOptions options;
    options.capture = true;
    options.timeout_seconds = timeout_seconds;
    options.check = check;
    return options;
}

CommandResult safe_subprocess_run(const QStringList& command, const RunOptions& options)
{
    const QString program = resolve_program(command, options);

    QProcess process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(options.capture ? QProcess::SeparateChannels
                                                  : QProcess::ForwardedChannels);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    process.setWorkingDirectory(options.working_folder.isEmpty() ? QDir::rootPath() : options.working_folder);
    prepare_platform_start(process, options);

    const RunCancellation* cancellation = options.cancellation.get();
    if (cancellation && cancellation->cancelled())
        throw CommandCancelledError(cancelled_text(command));
    process.start();
    if (!process.waitForStarted(-1))
        throw_start_error(command, process);
    adopt_started_process(process);

    const bool own_group = runs_in_own_group(command);
    {
        const AttachedChild attached(options.cancellation, process.processId(), own_group);
        // A cancel between the start and the attachment found no child to end.
        if (cancellation && cancellation->cancelled()) {
            end_and_reap(process, own_group);
            throw CommandCancelledError(cancelled_text(command));
        }
        const QDeadlineTimer deadline = options.timeout_seconds
                                            ? QDeadlineTimer(timeout_ms(*options.timeout_seconds))
                                            : QDeadlineTimer(QDeadlineTimer::Forever);
        // Waited for in slices only when someone may cancel, so that a cancel is seen at once.
        while (process.state() != QProcess::NotRunning) {
            const int remaining = deadline.isForever() ? -1 : int(deadline.remainingTime());
            const int slice = cancellation ? (remaining < 0 ? cancellation_poll_ms
                                                            : std::min(remaining, cancellation_poll_ms))
                                           : remaining;
            if (process.waitForFinished(slice) || process.state() == QProcess::NotRunning)
                break;
            if (cancellation && cancellation->cancelled()) {
                end_and_reap(process, own_group);
                throw CommandCancelledError(cancelled_text(command));
            }
            if (deadline.hasExpired()) {
                end_and_reap(process, own_group);
                throw CommandTimeoutError(QStringLiteral("Command timed out after ")
                                              + seconds_text(*options.timeout_seconds)
                                              + QStringLiteral(" seconds: ") + command_text(command),
                                          *options.timeout_seconds);
            }
        }
    }
    if (cancellation && cancellation->cancelled())
        throw CommandCancelledError(cancelled_text(command));

    CommandResult result;
    // A child ended by a signal must never read as success; like the signal convention of
    // shells and Python, it reports the negated signal number.
    if (process.exitStatus() == QProcess::CrashExit)
        result.exit_status = process.exitCode() > 0 ? -process.exitCode() : -1;
    else
        result.exit_status = process.exitCode();
    if (options.capture) {
        result.stdout_text = decode_text(process.readAllStandardOutput());
        result.stderr_text = decode_text(process.readAllStandardError());
    }
    if (options.check && result.exit_status != 0)
        throw CommandFailedError(QStringLiteral("Command failed with exit status ")
                                     + QString::number(result.exit_status) + QStringLiteral(": ")
                                     + command_text(command),
                                 result);
    return result;
}
