#pragma once

#include "core/log_line.h"
#include "core/storage_key.h"
#include "core/user_prompts.h"
#include "launcher/log/log_buffer.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/ui/launcher_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <optional>

class CrashRestarter;
class KeyListView;
class LogView;
class KeyManager;
class ProjectFolder;
class ServerVersion;
class LauncherSettings;
class Onboarding;
class SettingsDialogs;
class TrayController;
class WheelRouter;

// The launcher's composition root: it builds the log console, settings, keys, onboarding,
// server supervisor and tray in their fixed order, wires them to each other and to the window,
// and carries out the few commands that span them (closing, quitting, the project folder,
// system information). Everything runs on the UI thread, except log(), which any thread may
// call.
class VelmoraLauncher : public QObject {
    Q_OBJECT
public:
    // Builds the whole launcher in its fixed order; `key`: the secret store's key, when its
    // derivation was started before (main() starts it first thing). Throws VelmoraError when
    // the launcher cannot start (no login name for the secret store, an unusable database).
    explicit VelmoraLauncher(UserPrompts& prompts, LogEcho echo = stdout_echo(),
                             std::optional<StorageKeyDerivation> key = std::nullopt);
    ~VelmoraLauncher() override;

    int run();
    void log(const QString& message, LogLevel level = LogLevel::Info);

    void on_closing();
    // Another start of the launcher asked for the window, with the arguments it got after "--".
    void bring_to_front(const QStringList& arguments);
    void show_system_info();

    // Settings and their storage in config.db.
    LauncherSettings& settings() { return *settings_; }
    // The questions and boxes around the settings' maintenance commands.
    SettingsDialogs& settings_dialogs() { return *settings_dialogs_; }

    // API keys.
    KeyManager& keys() { return *keys_; }
    // The configuration tab's key list with its buttons' commands and dialogs.
    KeyListView& key_list() { return *key_list_; }
    UserPrompts& prompts() { return prompts_; }

    // The token check and the first-launch wizard.
    Onboarding& onboarding() { return *onboarding_; }

    // The server under supervision.
    ServerSupervisor& server() { return *server_; }
    // "Restart the server after a crash".
    CrashRestarter& restarter() { return *restarter_; }
    // "Start Server" wherever it is clicked: asks the development-mode question when it
    // applies, then starts.
    void start_server();
    void restart_server();
    static constexpr int quit_pause_ms = 1000;

    // Stops the server as "Quit" does, then ends the main loop.
    void quit_application();
    TrayController& tray() { return *tray_; }
    ProjectFolder& project_folder() { return *project_folder_; }

    // State the rest of the launcher and its tests read.
    LauncherWindow* root() const { return root_; }
    LogBuffer& log_buffer() { return *log_; }
    // The "📝 Logs" tab's console.
    LogView& console() { return *console_; }
    QTabWidget* notebook() const { return notebook_; }
    bool hf_show_token() const { return hf_show_token_; }

signals:
    // The main loop was asked to end (close button, tray "Quit").
    void main_loop_ended();

private:
    void setup_ui();
    QWidget* create_header(QWidget* parent);
    QWidget* create_control_tab();
    QWidget* create_logs_tab();
    QWidget* create_config_tab();
    void toggle_token_visibility();
    void end_main_loop();
    void show_server_state(ServerSupervisor::Status status);
    void show_crash(int exit_code);

    UserPrompts& prompts_;

    QPointer<LauncherWindow> root_;
    TrayController* tray_ = nullptr;
    ServerSupervisor* server_ = nullptr;
    CrashRestarter* restarter_ = nullptr;
    KeyManager* keys_ = nullptr;
    KeyListView* key_list_ = nullptr;
    LauncherSettings* settings_ = nullptr;
    SettingsDialogs* settings_dialogs_ = nullptr;
    Onboarding* onboarding_ = nullptr;
    LogBuffer* log_ = nullptr;
    LogView* console_ = nullptr;
    ProjectFolder* project_folder_ = nullptr;
    ServerVersion* server_version_ = nullptr;
    bool hf_show_token_ = false;

    QPointer<QTabWidget> notebook_;
    QPointer<QLabel> status_label_;
    QPointer<QLabel> url_label_;
    QPointer<QPushButton> start_button_;
    QPointer<QPushButton> stop_button_;
    QPointer<QPushButton> restart_button_;
    QPointer<QLineEdit> hf_token_entry_;
    QPointer<QPushButton> hf_show_button_;
    WheelRouter* wheel_router_ = nullptr;
};
