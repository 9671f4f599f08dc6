#pragma once

#include "core/log_line.h"
#include "core/observable_text.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_process.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class ReadinessProbe;
class UserPrompts;

// The server process under supervision: where the installation is, the command it starts
// with, the process and its output, the watchdog, readiness, and stop and restart. It never
// reads the settings' fields: it asks `Inputs` for the values at the moment it needs them.
class ServerSupervisor : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::function<ServerSettings()> settings;
        // The token as typed (untrimmed).
        std::function<QString()> hf_token;
        // The token stored in config.db, decrypted; nothing when none is stored. May throw
        // VelmoraError.
        std::function<QString()> stored_hf_token;
        std::function<bool()> have_api_keys;
    };
    ServerSupervisor(UserPrompts& prompts, LogSink log, Inputs inputs, QObject* parent = nullptr);

    QString detect_installation_dir();
    // Finds the installation and keeps it as the current one.
    const QString& locate_installation();
    void start_server();
    // `then` runs once the stop is complete (at once when nothing runs).
    void stop_server(std::function<void()> then = {});
    void restart_server();
    void monitor_server();
    // Writes the status texts and tells the window the state (state_changed).
    void update_ui_state();
    // The watchdog's first pass, then one pass every interval.
    void start_watchdog();

    static constexpr int watchdog_interval_ms = 2000;
    static constexpr int stop_grace_ms = 5000;
    static constexpr int restart_pause_ms = 1000;

    bool is_server_running() const { return is_server_running_; }
    ServerProcess* server_process() const { return server_process_; }
    const QString& installation_dir() const { return installation_dir_; }
    ObservableText& server_status() { return server_status_; }
    ObservableText& server_url() { return server_url_; }

signals:
    // Output lines of the server, in the order it wrote them.
    void output(const QList<ServerLogLine>& lines);
    // After every change of the running state, once the status texts are written.
    void state_changed(bool running);
    // The server's process has ended and its end has been handled.
    void server_ended();
    // A stop has completed ("Server stopped" is logged).
    void server_stopped();
    // The started server answered HTTP.
    void server_reachable();

private:
    void log(const QString& message, LogLevel level = LogLevel::Info);
    void on_server_ended(ServerProcess* process, int exit_code);
    void on_stop_timeout();
    void finish_stop();
    void drop_server_process();

    UserPrompts& prompts_;
    LogSink log_;
    Inputs inputs_;
    QString installation_dir_;
    bool is_server_running_ = false;
    QPointer<ServerProcess> server_process_;
    bool stopping_ = false;
    std::function<void()> after_stop_;
    QTimer stop_timer_;
    QTimer watchdog_;
    ReadinessProbe* readiness_probe_ = nullptr;
    ObservableText server_status_;
    ObservableText server_url_;
};
