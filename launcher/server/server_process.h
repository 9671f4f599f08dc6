#pragma once

#include "launcher/server/server_child.h"
#include "launcher/server/server_command.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <mutex>

class OutputReader;

// The server as a child process, set apart per system (ServerChild: its own process group or
// job, so a stop reaches every process it started), standard output and standard error into
// one pipe that a reader thread of its own
// empties, and whole lines handed out in batches, stamped when they arrived. The object lives
// on the UI thread; its signals arrive there in the order the server wrote.
class ServerProcess : public QObject {
    Q_OBJECT
public:
    explicit ServerProcess(QObject* parent = nullptr);
    ~ServerProcess() override;

    // Throws VelmoraError with the reason when the process cannot be created.
    void start(const QStringList& command, const QProcessEnvironment& environment,
               const QString& working_dir);

    bool has_ended() const { return ended_; }
    // The process itself has exited (its last output may still be on the way).
    bool has_exited() const { return exited_; }
    // Whether `pid` is the server or a process it started.
    bool owns(qint64 pid) const { return child_.owns(pid); }
    qint64 pid() const { return pid_; }
    // The exit code; minus the signal number when a signal ended it.
    int exit_code() const { return exit_code_; }

    // Asks every process of the group to end; kill() does not ask.
    void terminate();
    void kill();

    // How long output may still come after the server has exited (from a process it left
    // behind that holds the pipe) before the end is handled anyway.
    static constexpr int output_grace_ms = 2000;
    // Lines handed out per turn of the event loop: a flood must not freeze the window.
    static constexpr int lines_per_turn = 2000;

signals:
    void lines_ready(const QList<ServerLogLine>& lines);
    // Emitted once, after every line of output has been handed out.
    void ended(int exit_code);

private:
    void on_finished(int code, QProcess::ExitStatus status);
    void on_output_closed();
    void finish_if_complete();
    void hand_out();

    QProcess process_;
    ServerChild child_;
    std::unique_ptr<OutputReader> reader_;
    QTimer output_grace_;
    // Filled by the reader thread, emptied on the UI thread in order.
    std::mutex queue_mutex_;
    QList<ServerLogLine> queue_;
    bool hand_out_posted_ = false;
    qint64 pid_ = 0;
    bool exited_ = false;
    bool output_closed_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
};
