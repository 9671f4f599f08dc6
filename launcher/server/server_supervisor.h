#pragma once

#include "core/log_line.h"
#include "core/observable_text.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_process.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class ReadinessProbe;

// The server process under supervision: where the installation is, the command it starts
// with, the process and its output, the watchdog, readiness, and stop and restart. It never
// reads the settings' fields: it asks `Inputs` for the values at the moment it needs them. It
// neither words its state nor opens a box: it keeps a `Status`, reports a refused start by
// `start_failed`, and takes the answer to its one question (stored keys in development mode)
// as an argument of the start; the window does the talking.
class ServerSupervisor : public QObject {
    Q_OBJECT
public:
    enum class Status {
        NotChecked,  // before the watchdog's first pass
        Stopped,
        Running,
        Crashed,  // ended without a stop request, after it had answered; see exit_code()
    };
    Q_ENUM(Status)

    // Why start_server() did not start the server, or why a start came to nothing.
    enum class StartFailure {
        NoModel,           // the model path is empty or names nothing
        NoScript,          // no main.py in the installation folder (detail: the folder)
        NoInterpreter,     // no Python found for the installation
        PortBusy,          // another program listens on the port (detail: what, for a person)
        EndedDuringStart,  // the server ended before it ever answered (detail: its end and last lines)
        Failed,            // the start itself failed (detail: the error)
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
    };
    ServerSupervisor(LogSink log, Inputs inputs, QObject* parent = nullptr);

    // What a start has found and logged before anything is asked or created.
    struct StartPlan {
        QString folder;
        QString script;
        QString interpreter;
        QString model;
        QProcessEnvironment environment;
        // AskUser: the window asks whether to use the stored API keys before the start.
        AuthMode auth = AuthMode::Bypass;
    };

    QString detect_installation_dir();
    // Finds the installation and keeps it as the current one.
    const QString& locate_installation();
    // The start's checks, up to the development-mode question; nothing when they refused
    // (already logged and reported by start_failed) or the server runs.
    std::optional<StartPlan> prepare_start();
    // The rest of the start: `use_stored_keys` is the answer to the development-mode question
    // (only read when plan.auth asks for one).
    void start_server(const StartPlan& plan, bool use_stored_keys);
    // Both halves at once.
    void start_server(bool use_stored_keys = false);
    // Starting again with nobody asked: the last answer to the question stands, and a server
    // that ends before it answers counts as a crash.
    void start_server_unattended();
    // `then` runs once the stop is complete (at once when nothing runs).
    void stop_server(std::function<void()> then = {});
    // Stops, waits, then runs `start_again` (the window's start with its question); without
    // one, starts with the last answer.
    void restart_server(std::function<void()> start_again = {});
    void monitor_server();
    // The watchdog's first pass, then one pass every interval.
    void start_watchdog();

    static constexpr int watchdog_interval_ms = 2000;
    static constexpr int stop_grace_ms = 5000;
    static constexpr int restart_pause_ms = 1000;
    // Server lines kept to explain an end.
    static constexpr int last_lines_kept = 8;

    Status status() const { return status_; }
    bool is_server_running() const { return is_server_running_; }
    // The exit code of the last crash.
    int exit_code() const { return exit_code_; }
    // Whether the current or last start was an unattended one.
    bool started_unattended() const { return unattended_; }
    ServerProcess* server_process() const { return server_process_; }
    const QString& installation_dir() const { return installation_dir_; }
    // Where the running server answers ("http://host:port"); empty while it is stopped.
    ObservableText& server_url() { return server_url_; }

signals:
    // Output lines of the server, in the order it wrote them.
    void output(const QList<ServerLogLine>& lines);
    // After every change of the status, once server_url() follows it.
    void status_changed(ServerSupervisor::Status status);
    // start_server() refused or failed, or the server ended before it answered; nothing runs.
    void start_failed(ServerSupervisor::StartFailure failure, const QString& detail);
    // The server ended without a stop request after it had answered (status Crashed).
    void crashed(int exit_code);
    // The server's process has ended and its end has been handled.
    void server_ended();
    // A stop has completed ("Server stopped" is logged).
    void server_stopped();
    // The started server answered HTTP.
    void server_reachable();

private:
    void log(const QString& message, LogLevel level = LogLevel::Info);
    bool port_free_for(const ServerSettings& settings);
    void launch(const StartPlan& plan, bool use_stored_keys, bool unattended);
    void on_output(const QList<ServerLogLine>& lines);
    void on_reachable();
    void on_server_ended(ServerProcess* process, int exit_code);
    // The server ended by itself (reader or watchdog): a stop, a crash or a failed start.
    void end_unasked(int exit_code, const QString& line, LogLevel level);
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
    bool crashed_ = false;
    int exit_code_ = 0;
    QPointer<ServerProcess> server_process_;
    bool answered_ = false;  // the current server has answered at least once
    bool unattended_ = false;
    bool last_use_stored_keys_ = false;
    QStringList last_lines_;
    quint16 port_ = 0;  // the current server's port
    bool stopping_ = false;
    std::function<void()> after_stop_;
    QTimer stop_timer_;
    QTimer watchdog_;
    ReadinessProbe* readiness_probe_ = nullptr;
    ObservableText server_url_;
};
