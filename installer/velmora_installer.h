#pragma once

#include "core/log_line.h"
#include "core/user_prompts.h"
#include "installer/detection/hardware_profile.h"
#include "installer/option_state.h"
#include "installer/pipeline/install_session.h"
#include "installer/pipeline/startup_defaults.h"
#include "installer/platform/installer_host.h"
#include "installer/ui/installer_content.h"
#include "installer/ui/installer_window.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class InstallerScrollArea;

// Writes one line (no line feed) to the installer's console: standard output for the program.
TextSink stdout_console();

// The installer: owns the window, the option state and the machine's description, and binds
// the window to the session that runs the installation. Every operation runs on the UI thread,
// except log() and update_progress(), which any thread may call.
class VelmoraInstaller : public QObject {
    Q_OBJECT
public:
    // Builds the installer in its fixed order: window, administrator test, default folders,
    // prerequisite tests, hardware profile, window content, startup summary. The tools behind
    // the Python, CMake and Git rows answer in the background: their rows fill in when they
    // do (prerequisites_detected). Throws when the installer cannot come up (an unreadable
    // logo.png, a query tool that cannot be started).
    explicit VelmoraInstaller(UserPrompts& prompts, InstallerHost host = InstallerHost::current(),
                              TextSink console = stdout_console());
    ~VelmoraInstaller() override;

    // Shows the window and runs the event loop until Cancel, closing, or an elevation exit.
    int run();

    void log(const QString& message, LogLevel level = LogLevel::Info);
    // The level by name; a name outside INFO, SUCCESS, WARNING and ERROR logs as INFO.
    void log(const QString& message, const QString& level_name);
    void update_progress(double value, const QString& status = {});
    void browse_folder(ObservableText& option);
    void request_admin();
    void log_system_info();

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
    // Every prerequisite row shows its answer (Python, CMake and Git are asked in the background);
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

    InstallerWindow* root() const { return root_.get(); }
    const InstallerContent& content() const { return content_; }
    QPlainTextEdit* log_text() const { return content_.log_box; }

signals:
    // The event loop was asked to end with this status.
    void main_loop_ended(int status);
    // A run ended and its final message box was dismissed.
    void installation_finished(bool success);
    // The last prerequisite row has its answer.
    void prerequisites_detected();

private:
    void setup_ui();
    void build_prerequisite_rows();
    void show_prerequisite_row(qsizetype index, const PrerequisiteRow& row);
    void bind_options();
    void bind_session();
    void end_main_loop(int status);
    void show_lines(const QStringList& lines);
    void show_progress(double value, const QString& status);
    void track_options();
    void copy_options();
    void finish_installation(const PipelineOutcome& outcome);
    void close_session();
    void set_inputs_enabled(bool enabled);
    void show_repair_when_recorded();

    UserPrompts& prompts_;
    InstallerHost host_;
    TextSink console_;

    std::unique_ptr<InstallerWindow> root_;
    StartupDefaults startup_;
    // Rows whose answer the window has not shown yet. Two tools may answer before the first
    // answer reaches the window, so "every future finished" is not "every row shown".
    std::atomic<int> rows_waiting_ = 0;
    bool start_when_detected_ = false;  // Install was clicked before every row had its answer
    bool is_admin_ = false;
    SystemFacts system_info_;
    OptionState options_;
    double progress_value_ = 0;
    QString status_text_;
    InstallerContent content_;
    InstallerScrollArea* scroll_area_ = nullptr;
    QPointer<QPushButton> admin_button_;  // "Restart with sudo" and its kin, when shown
    StepOperations operations_;  // an installation's; a repair's run chooses its steps on top

    // Last, so that its worker is joined before anything its signals reach goes.
    InstallSession session_;
};
