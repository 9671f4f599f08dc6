#pragma once

#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QStringList>

// Cuts decoded text into lines at "\n", "\r" or "\r\n", also when a pair is split across reads.
class LineSplitter {
public:
    // The lines completed by `text`.
    QStringList feed(const QString& text);
    // What is left after the last line end, as a final line (empty list when nothing is left).
    QStringList finish();

private:
    QString partial_;
    bool after_cr_ = false;
};

// The server as a child process: its own process group (so a stop reaches every process it
// started), standard error merged into standard output, UTF-8 with U+FFFD for bad bytes, and
// whole lines handed out in batches as they arrive. Lives on the UI thread.
class ServerProcess : public QObject {
    Q_OBJECT
public:
    explicit ServerProcess(QObject* parent = nullptr);
    ~ServerProcess() override;

    // Throws VelmoraError with the reason when the process cannot be created.
    void start(const QStringList& command, const QProcessEnvironment& environment,
               const QString& working_dir);

    bool has_ended() const { return ended_; }
    qint64 pid() const { return pid_; }
    // The exit code; minus the signal number when a signal ended it.
    int exit_code() const { return exit_code_; }

    // Asks every process of the group to end; kill() does not ask.
    void terminate();
    void kill();

signals:
    void lines_ready(const QStringList& lines);
    // Emitted once, after every line of output has been handed out.
    void ended(int exit_code);

private:
    void read_available();
    void on_finished(int code, QProcess::ExitStatus status);

    QProcess process_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    LineSplitter splitter_;
    qint64 pid_ = 0;
    bool ended_ = false;
    int exit_code_ = 0;
};

// Per-system: put the child in a group of its own before it runs, and signal that group.
void place_in_own_process_group(QProcess& process);
void signal_process_group(qint64 leader_pid, bool kill);
