#include "installer/platform/process_runner.h"
#include "installer/platform/child_start_unix.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// A pipe whose write end only the installer holds (close-on-exec keeps it out of every tool).
// Its read end reaches end-of-file the moment the installer is gone, however it died.
struct LifeLine {
    int read_end = -1;
    int write_end = -1;
    LifeLine()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        read_end = ends[0];
        write_end = ends[1];
    }
};

const LifeLine& life_line()
{
    static const LifeLine line;
    return line;
}

// Runs in a process of its own, outside the tool's group and holding none of its streams:
// ends the whole group once the installer is gone, and ends itself once the group is.
[[noreturn]] void watch_group(pid_t group, int life_read_end)
{
    ::setpgid(0, 0);
    ::dup2(life_read_end, 3);
    close_from(4);
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null_fd, fd);
    if (null_fd > 2)
        ::close(null_fd);
    for (;;) {
        pollfd line{3, POLLIN, 0};
        const int ready = ::poll(&line, 1, 250);
        if (ready > 0) {
            char byte;
            if (::read(3, &byte, 1) <= 0) {
                ::kill(-group, SIGKILL);
                ::_exit(0);
            }
        }
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            ::_exit(0);
    }
}

// Started between fork and exec, so only async-signal-safe calls. The watcher is started
// twice removed, so that it is nobody's child but init's and no tool sees it in its waits.
void start_group_watch(pid_t group)
{
    const LifeLine& line = life_line();
    if (line.read_end < 0)
        return;
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0)
            watch_group(group, line.read_end);
        ::_exit(0);
    }
    if (middle > 0) {
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

// `sudo` stays in the installer's group: in a background group it could not ask for the
// password on the terminal. It passes a termination request on to the command it runs.
// `pkexec`, which asks through the desktop, runs as root as sudo does: the installer cannot
// signal it, only ask its group, so it stays too.
bool runs_in_own_group(const QStringList& command)
{
    if (command.isEmpty())
        return true;
    const QString name = QFileInfo(command.first()).fileName();
    return name != QStringLiteral("sudo") && name != QStringLiteral("pkexec");
}

// Each tool gets a process group of its own, so a time-out or a cancel can end the tool
// together with the children it started (pip's builds, git's helpers, cmake's compilers).
// The installer blocks the termination signals to take them on one thread; a tool must not
// inherit that, or a user's `kill` and Ctrl+C would not reach it. And no tool may outlive the
// installer, whatever ends it: the tool gets the parent-death signal, and its group a watcher.
void prepare_platform_start(QProcess& process, const RunOptions&)
{
    const bool own_group = runs_in_own_group({process.program()});
    const pid_t installer = ::getpid();
    life_line();  // made here, not between fork and exec
    process.setChildProcessModifier([own_group, installer] {
        default_signal_state();
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // The installer may have died before the death signal was set: then nobody sends it.
        if (::getppid() != installer)
            ::_exit(127);
        if (own_group) {
            ::setpgid(0, 0);
            start_group_watch(::getpid());
        }
    });
}

// The watcher started with the child does the work here.
void adopt_started_process(QProcess&) {}

void end_process_tree(qint64 process_id, bool own_group)
{
    if (process_id <= 0)
        return;
    if (own_group)
        ::kill(-pid_t(process_id), SIGKILL);
    else
        ::kill(pid_t(process_id), SIGTERM);
}
