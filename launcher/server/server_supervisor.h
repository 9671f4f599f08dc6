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

// The server process under supervision: where the installation is, the command it starts
// with, the process and its output, the watchdog, readiness, and stop and restart. It never
// reads the settings' fields: it asks `Inputs` for the values at the moment it needs them. It
// neither words its state nor opens a box: it keeps a `Status`, reports a refused start by
// `start_failed` and asks its one question through `Inputs`; the window does the talking.
class ServerSupervisor : public QObject {
    Q_OBJECT
public:
    enum class Status {
        NotChecked,  // before the watchdog's first pass
        Stopped,
        Running,
    };
    Q_ENUM(Status)

    // Why start_server() did not start the server.
    enum class StartFailure {
        NoModel,        // the model path is empty or names nothing
        NoScript,       // no main.py in the installation folder (detail: the folder)
        NoInterpreter,  // no Python found for the installation
        Failed,         // the start itself failed (detail: the error)
    };
    Q_ENUM(StartFailure)

    struct Inputs {
        std::function<ServerSettings()> settings;
        // The token as typed (untrimmed).
        std::function<QString()> hf_token;
        // The token stored in config.db, decrypted; nothing when none is stored. May throw
        // VelmoraError.
        std::function<QString()> stored_hf_token;
        std::function<bool()> have_api_keys;
        // Asked in development mode when API keys are stored: true to start with them, false
        // for the authentication bypass.
        std::function<bool()> use_stored_keys;
    };
    ServerSupervisor(LogSink log, Inputs inputs, QObject* parent = nullptr);

    QString detect_installation_dir();
    // Finds the installation and keeps it as the current one.
    const QString& locate_installation();
    void start_server();
    // `then` runs once the stop is complete (at once when nothing runs).
    void stop_server(std::function<void()> then = {});
    void restart_server();
    void monitor_server();
    // The watchdog's first pass, then one pass every interval.
    void start_watchdog();

    static constexpr int watchdog_interval_ms = 2000;
    static constexpr int stop_grace_ms = 5000;
    static constexpr int restart_pause_ms = 1000;

    Status status() const { return status_; }
    bool is_server_running() const { return is_server_running_; }
    ServerProcess* server_process() const { return server_process_; }
    const QString& installation_dir() const { return installation_dir_; }
    // Where the running server answers ("http://host:port"); empty while it is stopped.
    ObservableText& server_url() { return server_url_; }

signals:
    // Output lines of the server, in the order it wrote them.
    void output(const QList<ServerLogLine>& lines);
    // After every change of the status, once server_url() follows it.
    void status_changed(ServerSupervisor::Status status);
    // start_server() refused or failed; nothing was started.
    void start_failed(ServerSupervisor::StartFailure failure, const QString& detail);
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
    // Brings the status and the URL up to date with the running state.
    void refresh_status();

    LogSink log_;
    Inputs inputs_;
    QString installation_dir_;
    Status status_ = Status::NotChecked;
    bool is_server_running_ = false;
    QPointer<ServerProcess> server_process_;
    bool stopping_ = false;
    std::function<void()> after_stop_;
    QTimer stop_timer_;
    QTimer watchdog_;
    ReadinessProbe* readiness_probe_ = nullptr;
    ObservableText server_url_;
};
