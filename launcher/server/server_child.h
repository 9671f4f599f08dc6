#pragma once

#include <QProcess>

#include <memory>

class OutputPipe;

// The per-system half of the server's process: how the child is set apart from the launcher
// and how it is ended (server_child_unix.cpp with _linux/_macos, server_child_windows.cpp).
// macOS and Linux: the server leads a session of its own, so one signal to its group reaches
// everything it started; Linux also ends it when the launcher dies. Windows: no console window,
// and a job object that ends the server's whole tree when it is terminated or killed, and when
// the launcher goes (the job closes with the launcher's last handle).
class ServerChild {
public:
    ServerChild();
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    // Before QProcess::start(): the child's standard output and error go to `output`.
    // Throws VelmoraError when the system refuses what the child needs.
    void prepare(QProcess& process, const OutputPipe& output);
    // After a successful start.
    void started(qint64 pid);
    // Asks the server and what it started to end (SIGTERM; Windows terminates them).
    void terminate();
    // Ends them without asking.
    void kill();
    // Whether the process `pid` is the server or one it started (its group; on Windows its job).
    bool owns(qint64 pid) const;

    // The code the supervisor reports: minus the signal number when a signal ended it.
    static int exit_code(int code, QProcess::ExitStatus status);

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

// In the child between fork and exec (async-signal-safe calls only): let the system end the
// child when the launcher `launcher_pid` dies, where it can (server_child_linux.cpp,
// server_child_macos.cpp).
void end_with_launcher_in_child(long launcher_pid);
