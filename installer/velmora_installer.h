#pragma once

#include "core/log_line.h"
#include "core/user_prompts.h"
#include "installer/detection/hardware_profile.h"
#include "installer/platform/installer_host.h"
#include "installer/option_state.h"
#include "installer/ui/installer_content.h"
#include "installer/ui/installer_window.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class InstallerScrollArea;

// Writes one line (no line feed) to the installer's console: standard output for the program.
using ConsoleWriter = std::function<void(const QString& line)>;
ConsoleWriter stdout_console();

// The installer: owns the window, the option state and the machine's description. Every
// operation runs on the UI thread, except log() and update_progress(), which any thread may
// call.
class VelmoraInstaller : public QObject {
    Q_OBJECT
public:
    // Builds the installer in its fixed order: window, administrator test, default folders,
    // prerequisite tests, hardware profile, window content, startup summary. Throws when the
    // installer cannot come up (an unreadable logo.png, a query tool that cannot be started).
    explicit VelmoraInstaller(UserPrompts& prompts, InstallerHost host = InstallerHost::current(),
                              ConsoleWriter console = stdout_console());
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
    QString _do_detect_vst_folder();

    bool is_admin() const { return is_admin_; }
    const SystemInfo& system_info() const { return system_info_; }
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

private:
    struct Change {
        bool is_log = true;
        QString line;     // log
        double value = 0;  // progress
        QString status;    // progress
    };

    void setup_ui();
    void build_prerequisite_rows();
    void bind_options();
    void end_main_loop(int status);
    void hand_over(Change change);
    void apply_changes();

    UserPrompts& prompts_;
    InstallerHost host_;
    ConsoleWriter console_;

    std::unique_ptr<InstallerWindow> root_;
    bool is_admin_ = false;
    SystemInfo system_info_;
    OptionState options_;
    double progress_value_ = 0;
    QString status_text_;
    InstallerContent content_;
    InstallerScrollArea* scroll_area_ = nullptr;

    // Changes waiting for the UI thread, in call order; filled by any thread.
    std::mutex changes_mutex_;
    QList<Change> pending_changes_;
    bool apply_posted_ = false;
};
