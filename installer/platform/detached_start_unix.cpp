#include "installer/platform/detached_start.h"
#include "installer/platform/child_start_unix.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Everything the children need is made before fork: after it only async-signal-safe calls.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CStrings(const QStringList& items)
    {
        for (const QString& item : items)
            storage.push_back(QFile::encodeName(item));
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

bool write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

size_t read_all(int fd, void* data, size_t size)
{
    size_t got = 0;
    char* into = static_cast<char*>(data);
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return got;
}

// Moves the given descriptors to 3, 4, … in order and closes every other one above 2.
void keep_only(std::initializer_list<int*> fds)
{
    int next = 3;
    for (int* fd : fds) {
        const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 64);
        *fd = moved;
    }
    for (int* fd : fds) {
        ::dup2(*fd, next);
        ::fcntl(next, F_SETFD, FD_CLOEXEC);
        *fd = next++;
    }
    close_from(next);
}

void redirect_standard_streams(int input, int output)
{
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
}

// pipe2() is not everywhere (macOS lacks it).
int cloexec_pipe(int ends[2])
{
    if (::pipe(ends) != 0)
        return -1;
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

void close_pipe(int ends[2])
{
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace

// The session leader that started the process stays as its parent while the installer
// watches, because only a parent learns an exit status; it reports the status, or leaves
// the process to init once the installer lets go (or dies).
struct DetachedProcess::Watch {
    pid_t watcher = 0;
    int status_read = -1;
    int release_write = -1;
    std::optional<int> status;

    ~Watch()
    {
        if (release_write >= 0)
            ::close(release_write);
        if (status_read >= 0)
            ::close(status_read);
        int ignored = 0;
        while (watcher > 0 && ::waitpid(watcher, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
};

DetachedProcess::DetachedProcess(qint64 pid, std::unique_ptr<Watch> watch)
    : pid_(pid), watch_(std::move(watch))
{
}
DetachedProcess::~DetachedProcess() = default;
DetachedProcess::DetachedProcess(DetachedProcess&&) noexcept = default;
DetachedProcess& DetachedProcess::operator=(DetachedProcess&&) noexcept = default;

std::optional<int> DetachedProcess::exit_status(int wait_ms)
{
    if (!watch_)
        return std::nullopt;
    if (watch_->status || watch_->status_read < 0)
        return watch_->status;
    pollfd ready{watch_->status_read, POLLIN, 0};
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        const int n = ::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        break;
    }
    int raw = 0;
    if (read_all(watch_->status_read, &raw, sizeof raw) == sizeof raw)
        watch_->status = WIFSIGNALED(raw) ? -WTERMSIG(raw) : WEXITSTATUS(raw);
    ::close(watch_->status_read);
    watch_->status_read = -1;
    return watch_->status;
}

DetachedProcess start_detached(const QString& program, const QStringList& arguments,
                               const QString& working_folder, const QProcessEnvironment& environment,
                               const QString& output_file)
{
    const CStrings argv(QStringList{program} + arguments);
    const CStrings envp(environment.toStringList());
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(working_folder);
    const QByteArray output = QFile::encodeName(output_file);

    // report: the process's pid once exec is under way, or (stage, errno) of a failure;
    // close-on-exec ends it with end-of-file. status: the exit status, if it comes while the
    // installer watches. release: closed by the installer when it stops watching.
    int report[2];
    int status[2];
    int release[2];
    if (cloexec_pipe(report) != 0)
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(errno)));
    if (cloexec_pipe(status) != 0) {
        const int error = errno;
        close_pipe(report);
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (cloexec_pipe(release) != 0) {
        const int error = errno;
        close_pipe(report);
        close_pipe(status);
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(error)));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        close_pipe(report);
        close_pipe(status);
        close_pipe(release);
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (child == 0) {
        ::setsid();
        // What the installer ignores or blocks is not handed on: a server that could not be
        // stopped by SIGTERM would be no good.
        default_signal_state();
        int report_write = report[1];
        int status_write = status[1];
        int release_read = release[0];
        keep_only({&report_write, &status_write, &release_read});
        const int null_fd = ::open("/dev/null", O_RDWR);
        redirect_standard_streams(null_fd, null_fd);

        const pid_t server = ::fork();
        if (server < 0)
            ::_exit(1);
        if (server == 0) {
            ::close(status_write);
            ::close(release_read);
            int failure[3] = {1, 0, 0};  // stage 1: the working folder, 2: exec, 3: the output
            const int out_fd = output.isEmpty()
                                   ? null_fd
                                   : ::open(output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out_fd < 0) {
                failure[0] = 3;
                failure[1] = errno;
                write_all(report_write, failure, sizeof failure);
                ::_exit(127);
            }
            redirect_standard_streams(null_fd, out_fd);
            if (out_fd > 2)
                ::close(out_fd);
            if (null_fd > 2)
                ::close(null_fd);
            const int started[3] = {0, 0, int(::getpid())};
            write_all(report_write, started, sizeof started);
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
                failure[1] = errno;
                write_all(report_write, failure, sizeof failure);
                ::_exit(127);
            }
            ::execve(path.constData(), argv.pointers.data(), envp.pointers.data());
            failure[0] = 2;
            failure[1] = errno;
            write_all(report_write, failure, sizeof failure);
            ::_exit(127);
        }
        ::close(report_write);
        ::signal(SIGPIPE, SIG_IGN);
        for (;;) {
            pollfd released{release_read, POLLIN, 0};
            const int n = ::poll(&released, 1, 100);
            if (n > 0)
                ::_exit(0);
            int raw = 0;
            if (::waitpid(server, &raw, WNOHANG) == server) {
                write_all(status_write, &raw, sizeof raw);
                ::_exit(0);
            }
        }
    }
    ::close(report[1]);
    ::close(status[1]);
    ::close(release[0]);
    auto watch = std::make_unique<DetachedProcess::Watch>();
    watch->watcher = child;
    watch->status_read = status[0];
    watch->release_write = release[1];

    // At most two records: the pid, then a failure. Read until exec or exit closes the pipe.
    int records[6] = {};
    const size_t got = read_all(report[0], records, sizeof records);
    ::close(report[0]);
    if (got < 3 * sizeof(int) || records[2] == 0) {
        if (got == 3 * sizeof(int) && records[0] == 3)
            throw VelmoraError(QString::fromLocal8Bit(std::strerror(records[1])) + u": "_qs + output_file);
        throw VelmoraError(QStringLiteral("could not start a new process for ") + program);
    }
    if (got == sizeof records) {
        const QString reason = QString::fromLocal8Bit(std::strerror(records[4]));
        throw VelmoraError(reason + u": "_qs + (records[3] == 1 ? working_folder : program));
    }
    return DetachedProcess(records[2], std::move(watch));
}
