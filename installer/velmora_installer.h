#pragma once

#include "core/log_line.h"
#include "core/user_prompts.h"
#include "installer/detection/hardware_profile.h"
#include "installer/detection/prerequisite_rows.h"
#include "installer/pipeline/install_session.h"
#include "installer/pipeline/option_state.h"
#include "installer/pipeline/startup_defaults.h"
#include "installer/platform/installer_host.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Writes one line (no line feed) to the installer's console: standard output for the program.
TextSink stdout_console();

// The installer: owns the option state and the machine's description, and runs the
// installations of the session; it holds no widget. A window shows what it reports by its
// signals and calls its operations (open_installer_window connects the two). Every operation
// runs on the UI thread, except log() and update_progress(), which any thread may call.
class VelmoraInstaller : public QObject {
    Q_OBJECT
public:
    // Asks what the installer's start asks, in its fixed order: administrator test, default
    // folders, prerequisite tests, hardware profile. The tools behind the Python, CMake and Git
    // rows answer in the background: their rows come when they do (prerequisite_row,
    // prerequisites_detected). Until a window shows the log, its lines go to the console.
    // Throws when the installer cannot come up (a query tool that cannot be started).
    explicit VelmoraInstaller(UserPrompts& prompts, InstallerHost host = InstallerHost::current(),
                              TextSink console = stdout_console());
    ~VelmoraInstaller() override;

    // Runs the event loop until Cancel, closing, or an elevation exit.
    int run();

    void log(const QString& message, LogLevel level = LogLevel::Info);
    // The level by name; a name outside INFO, SUCCESS, WARNING and ERROR logs as INFO.
    void log(const QString& message, const QString& level_name);
    void update_progress(double value, const QString& status = {});
    void browse_folder(ObservableText& option);
    void request_admin();
    void log_system_info();
    // Tells a window that has just connected what it shows now: the progress, every
    // prerequisite row (answered or still asked) and whether Repair applies.
    void report_state();

    // The Install button: starts one run of the pipeline on a worker thread.
    void start_installation();
    // The Repair button: a run that checks the installation in the chosen folder and takes only
    // the steps that mend what is not ok.
    void start_repair();
    // Cancel and closing: a run under way is, once the user confirms, cancelled (its running
    // command ended with everything it started) and its worker joined before the event loop
    // ends; without the confirmation nothing changes.
    void close_installer();
    bool installation_running() const { return session_.running(); }
    // Every prerequisite row has its answer (Python, CMake and Git are asked in the background);
    // safe from any thread.
    bool prerequisites_known() const { return rows_waiting_ == 0; }
    // The operations the pipeline runs; tests put stand-ins here.
    void set_step_operations(StepOperations operations);
    // The options as plain values; safe from any thread.
    InstallOptions read_options() const { return session_.options(); }
    QString log_file_path() const { return session_.log_file_path(); }

    bool is_admin() const { return is_admin_; }
    const SystemFacts& system_info() const { return system_info_; }
    OptionState& options() { return options_; }
    double progress_value() const { return progress_value_; }
    const QString& status_text() const { return status_text_; }
    const InstallerHost& host() const { return host_; }

signals:
    // What a window shows.
    void lines(const QStringList& lines);
    void progress(double value, const QString& status);
    void prerequisite_waiting(qsizetype index);
    void prerequisite_row(qsizetype index, const PrerequisiteRow& row);
    void install_waiting();
    void run_started(bool repair);
    void run_succeeded();
    void run_finished();
    void repair_available(bool available);
    // The event loop was asked to end with this status.
    void main_loop_ended(int status);
    // A run ended and its final message box was dismissed.
    void installation_finished(bool success);
    // The last prerequisite row has its answer.
    void prerequisites_detected();

private:
    void watch_prerequisite_rows();
    void take_prerequisite_row(qsizetype index, const PrerequisiteRow& row);
    void end_main_loop(int status);
    void show_lines(const QStringList& lines);
    void show_progress(double value, const QString& status);
    void copy_options();
    void finish_installation(const PipelineOutcome& outcome);
    void close_session();
    bool start_run(const StepOperations& operations);
    bool repair_applies() const;

    UserPrompts& prompts_;
    InstallerHost host_;
    TextSink console_;

    StartupDefaults startup_;
    // By prerequisite row: its answer once taken.
    QList<std::optional<PrerequisiteRow>> rows_;
    // Rows whose answer has not been taken yet. Two tools may answer before the first answer
    // is taken, so "every future finished" is not "every row taken".
    std::atomic<int> rows_waiting_ = 0;
    bool start_when_detected_ = false;  // Install was clicked before every row had its answer
    bool is_admin_ = false;
    SystemFacts system_info_;
    OptionState options_;
    double progress_value_ = 0;
    QString status_text_;
    StepOperations operations_;  // an installation's; a repair's run chooses its steps on top

    // Last, so that its worker is joined before anything its signals reach goes.
    InstallSession session_;
};
