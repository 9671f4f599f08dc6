#include "launcher/server/server_child.h"

#include "launcher/server/output_pipe.h"

#include <csignal>
#include <unistd.h>

struct ServerChild::Native {
    qint64 pid = 0;
};

ServerChild::ServerChild() : native_(std::make_unique<Native>()) {}

ServerChild::~ServerChild() = default;

void ServerChild::prepare(QProcess& process, const OutputPipe& output)
{
    const int output_fd = int(output.write_end());
    const long launcher = long(::getpid());
    process.setChildProcessModifier([output_fd, launcher] {
        ::setsid();
        ::dup2(output_fd, STDOUT_FILENO);
        ::dup2(output_fd, STDERR_FILENO);
        end_with_launcher_in_child(launcher);
    });
}

void ServerChild::started(qint64 pid)
{
    native_->pid = pid;
}

namespace {

void signal_group(qint64 leader, int number)
{
    if (leader > 0)
        ::kill(-pid_t(leader), number);
}

}  // namespace

void ServerChild::terminate()
{
    signal_group(native_->pid, SIGTERM);
}

void ServerChild::kill()
{
    signal_group(native_->pid, SIGKILL);
}

bool ServerChild::owns(qint64 pid) const
{
    // The server leads its own session and group; whatever it starts stays in the group.
    return native_->pid > 0 && pid > 0 && (pid == native_->pid || ::getpgid(pid_t(pid)) == pid_t(native_->pid));
}

int ServerChild::exit_code(int code, QProcess::ExitStatus status)
{
    // QProcess gives the signal's number as the code of a crash.
    return status == QProcess::CrashExit ? -code : code;
}
