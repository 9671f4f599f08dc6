#pragma once

#include "core/log_line.h"
#include "installer/detection/hardware_profile.h"
#include "installer/steps/install_options.h"
#include "installer/pipeline/install_pipeline.h"
#include "installer/pipeline/installer_log_file.h"
#include "installer/platform/installer_host.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class QThread;

// The installation runs of one installer, window or unattended: the worker thread of the run
// under way, its cancellation, the options as plain values for that worker, the installer's
// log file (with the lines logged before it opened), and the hand-over of log lines and
// progress to the thread that owns the session, which it reports by signals.
//
// log(), update_progress(), report_transfer(), set_options(), options() and cancel() are safe
// from any thread; everything else belongs to the owning thread. Reports made on the owning
// thread are delivered before the call returns; a worker's are delivered by that thread's
// event loop, in the order they were made.
class InstallSession : public QObject {
    Q_OBJECT
public:
    enum class Delivery {
        // Of all that waits, one `lines` with every line, then one `progress` with the latest
        // value and status, then the latest transfer line: a window stays responsive under
        // floods of output (pip in verbose mode, a download reporting every block).
        Coalesced,
        // Every report in the order it was made (consecutive lines in one `lines`): for a
        // reader with rules of its own about what to show.
        EveryReport,
    };

    InstallSession(InstallerHost host, StepOperations operations, Delivery delivery = Delivery::Coalesced,
                   QObject* parent = nullptr);
    // Cancels a run under way and waits for its worker within the bound of close().
    ~InstallSession() override;

    void log(const QString& message, LogLevel level = LogLevel::Info);
    // `value` is kept within 0…100; an empty `status` keeps the one shown.
    void update_progress(double value, const QString& status = {});
    // A long transfer's own line (bytes, rate, time left) and its whole percent.
    void report_transfer(int percent, const QString& line);

    // The options a run reads, replaced as a whole; a run reads them at the moments it needs
    // them, so a change during the run counts from then on.
    void set_options(const InstallOptions& options);
    InstallOptions options() const;
    // The operations the next run performs; tests put stand-ins here.
    void set_step_operations(StepOperations operations);

    // Opens the log file (once) and starts one run of the pipeline on a worker thread. False,
    // and nothing done, while a run is under way or after close().
    bool start(const SystemFacts& system_info, bool is_admin);
    bool running() const { return worker_ != nullptr; }
    // Asks the run under way to stop: its running command ends with everything it started.
    void cancel();
    // Cancels the run under way and waits for its worker; `finished` is not emitted for it and
    // no run starts after. False when the worker did not stop within the bound: it is left to
    // end with the program.
    bool close();
    // Until a run has started, a request to end the program (Ctrl+C, a terminating signal)
    // ends it at once with the signal's status (130, 143); from then on it cancels the run,
    // which ends its tools. Call before any other thread starts.
    void cancel_on_termination();
    // The exit status the request to end the program asked for, 0 when none came.
    int termination_status() const;

    // Where the log file is, once start() has tried to open it.
    QString log_file_path() const { return log_file_path_; }
    // Delivers at once what waits (owning thread).
    void deliver();

signals:
    void lines(const QStringList& lines);
    // `status` empty: the status shown stays.
    void progress(double value, const QString& status);
    void transfer(int percent, const QString& line);
    // The run's success lines are logged; the server start may still follow.
    void succeeded();
    // The run ended (not emitted for a run ended by close()).
    void finished(const PipelineOutcome& outcome);

private:
    struct Change {
        enum class Kind { Line, Progress, Transfer };
        Kind kind = Kind::Line;
        QString text;      // the line, the status or the transfer line
        double value = 0;  // progress
        int percent = 0;   // transfer
    };
    struct CurrentRun;

    void hand_over(Change change);
    void deliver_coalesced(const QList<Change>& changes);
    void deliver_every_report(const QList<Change>& changes);
    void open_log_file();
    void finish_run(const PipelineOutcome& outcome);

    InstallerHost host_;
    StepOperations operations_;
    const Delivery delivery_;

    // Changes waiting for the owning thread, in call order; filled by any thread.
    std::mutex changes_mutex_;
    QList<Change> pending_changes_;
    std::optional<Change> pending_transfer_;  // Coalesced: only the latest counts
    bool deliver_posted_ = false;

    mutable std::mutex options_mutex_;
    InstallOptions options_;

    std::unique_ptr<QThread> worker_;
    std::shared_ptr<CurrentRun> current_run_;
    bool closing_ = false;

    InstallerLogFile log_file_;
    QString log_file_path_;
    QStringList lines_before_log_file_;  // kept for the file until it opens
};
