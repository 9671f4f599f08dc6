#include "installer/platform/detached_start.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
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

}  // namespace

qint64 start_detached(const QString& program, const QStringList& arguments,
                      const QString& working_folder, const QProcessEnvironment& environment)
{
    const CStrings argv(QStringList{program} + arguments);
    const CStrings envp(environment.toStringList());
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(working_folder);

    // The grandchild reports (stage, errno) of a failure, or its pid once exec is under way;
    // close-on-exec makes a successful exec end the report with end-of-file.
    int report[2];
    if (::pipe(report) != 0)
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw VelmoraError(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        // A server that could not be stopped by SIGTERM would be no good: what the installer
        // ignores or blocks is not handed on.
        for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
            ::signal(signal_number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDIN_FILENO);
            if (null_fd != STDIN_FILENO)
                ::close(null_fd);
        }
        const int started[3] = {0, 0, int(::getpid())};
        write_all(report[1], started, sizeof started);
        int failure[3] = {1, 0, 0};  // stage 1: the working folder, 2: exec
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
            failure[1] = errno;
            write_all(report[1], failure, sizeof failure);
            ::_exit(127);
        }
        ::execve(path.constData(), argv.pointers.data(), envp.pointers.data());
        failure[0] = 2;
        failure[1] = errno;
        write_all(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // At most two records: the pid, then a failure. Read until exec or exit closes the pipe.
    int records[6] = {};
    size_t got = 0;
    char* into = reinterpret_cast<char*>(records);
    while (got < sizeof records) {
        const ssize_t n = ::read(report[0], into + got, sizeof records - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(report[0]);
    if (got < 3 * sizeof(int) || records[2] == 0)
        throw VelmoraError(QStringLiteral("could not start a new process for ") + program);
    if (got == sizeof records) {
        const QString reason = QString::fromLocal8Bit(std::strerror(records[4]));
        throw VelmoraError(reason + u": "_qs + (records[3] == 1 ? working_folder : program));
    }
    return records[2];
}
