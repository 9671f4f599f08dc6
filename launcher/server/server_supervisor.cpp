// Supervision of the server process: finding the installation, start, stop, restart, the
// output stream and the watchdog.
#include "core/errors.h"
#include "core/os.h"
#include "launcher/server/installation_dir.h"
#include "launcher/server/readiness_probe.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_process.h"
#include "launcher/server/server_supervisor.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

void ServerSupervisor::log(const QString& message, LogLevel level)
{
    log_(message, level);
}

ServerSupervisor::ServerSupervisor(LogSink sink, Inputs inputs, QObject* parent)
    : QObject(parent), log_(std::move(sink)), inputs_(std::move(inputs))
{
    stop_timer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the server gets its full grace period.
    stop_timer_.setTimerType(Qt::PreciseTimer);
    connect(&stop_timer_, &QTimer::timeout, this, &ServerSupervisor::on_stop_timeout);
    watchdog_.setInterval(watchdog_interval_ms);
    connect(&watchdog_, &QTimer::timeout, this, &ServerSupervisor::monitor_server);
    readiness_probe_ = new ReadinessProbe(this);
    connect(readiness_probe_, &ReadinessProbe::reachable, this, [this] {
        if (!is_server_running_)
            return;
        log(QStringLiteral("Server is reachable at ") + server_url_.get(), LogLevel::Success);
        emit server_reachable();
    });
}

const QString& ServerSupervisor::locate_installation()
{
    installation_dir_ = detect_installation_dir();
    return installation_dir_;
}

void ServerSupervisor::start_watchdog()
{
    monitor_server();
    watchdog_.start();
}

QString ServerSupervisor::detect_installation_dir()
{
    const QString current = QDir::currentPath();
    const QStringList candidates = installation_candidates(
        current_os(), QDir::homePath(), current, QProcessEnvironment::systemEnvironment());
    for (const QString& folder : candidates) {
        if (QFileInfo(QDir(folder).filePath(QStringLiteral("main.py"))).isFile()) {
            const QString found = QDir::cleanPath(folder);
            log(QStringLiteral("Found Velmora installation at: ") + found);
            return found;
        }
    }
    log(QStringLiteral("Using current directory as installation path"));
    return current;
}

void ServerSupervisor::start_server()
{
    if (is_server_running_) {
        log(QStringLiteral("Server is already running"), LogLevel::Warning);
        return;
    }
    const QString model = inputs_.settings().model_path;
    if (model.isEmpty() || !QFileInfo::exists(model)) {
        emit start_failed(StartFailure::NoModel, model);
        return;
    }
    try {
        const QString folder = detect_installation_dir();
        const QString script = QDir(folder).filePath(QStringLiteral("main.py"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        const QString token = inputs_.hf_token().trimmed();
        if (!token.isEmpty()) {
            environment.insert(QStringLiteral("HF_TOKEN"), token);
            log(QStringLiteral("Hugging Face token added to environment"));
        } else {
            try {
                const QString decrypted = inputs_.stored_hf_token();
                if (!decrypted.isEmpty()) {
                    environment.insert(QStringLiteral("HF_TOKEN"), decrypted);
                    log(QStringLiteral("Hugging Face token loaded from database"));
                }
            } catch (const VelmoraError& e) {
                log(QStringLiteral("Could not load HF token: ") + e.message(), LogLevel::Warning);
            }
        }

        if (!QFileInfo(script).isFile()) {
            emit start_failed(StartFailure::NoScript, folder);
            return;
        }
        const QString interpreter = find_interpreter(
            current_os(), folder, [](const QString& path) { return QFileInfo(path).isFile(); },
            [](const QString& name) { return QStandardPaths::findExecutable(name); });
        if (interpreter.isEmpty()) {
            emit start_failed(StartFailure::NoInterpreter, folder);
            return;
        }
        log(QStringLiteral("Using Python: ") + interpreter);
        log(QStringLiteral("Starting server from: ") + folder);

        bool use_stored_keys = false;
        switch (auth_mode(inputs_.settings().environment, inputs_.have_api_keys())) {
        case AuthMode::StoredKeysProduction:
            use_stored_keys = true;
            log(QStringLiteral("Production mode: using stored API keys"));
            break;
        case AuthMode::AskUser:
            use_stored_keys = inputs_.use_stored_keys();
            log(use_stored_keys ? QStringLiteral("Development mode: using stored API keys")
                                : QStringLiteral("Development mode: authentication bypass enabled"));
            break;
        case AuthMode::Bypass:
            log(QStringLiteral("Development mode: no API keys configured, bypass enabled"));
            break;
        }
        // Read again: the question above may have run for a while.
        ServerSettings settings = inputs_.settings();
        settings.model_path = model;
        const QStringList command = server_command_line(interpreter, script, settings, use_stored_keys);
        log(QStringLiteral("Command: ") + command.join(u' '));

        auto* process = new ServerProcess(this);
        connect(process, &ServerProcess::lines_ready, this, &ServerSupervisor::output);
        connect(process, &ServerProcess::ended, this,
                [this, process](int code) { on_server_ended(process, code); });
        try {
            process->start(command, environment, folder);
        } catch (...) {
            delete process;
            throw;
        }
        installation_dir_ = folder;
        server_process_ = process;
        is_server_running_ = true;
        refresh_status();
        log(QStringLiteral("Server started successfully"), LogLevel::Success);
        readiness_probe_->start(probe_url(settings.host, settings.port));
    } catch (const std::exception& e) {
        const QString error = message_of(e);
        log(QStringLiteral("Failed to start server: ") + error, LogLevel::Error);
        emit start_failed(StartFailure::Failed, error);
    }
}

void ServerSupervisor::on_server_ended(ServerProcess* process, int exit_code)
{
    if (process != server_process_) {
        process->deleteLater();  // a process from before a stop or restart
        return;
    }
    readiness_probe_->stop();
    if (stopping_) {
        stop_timer_.stop();
        finish_stop();
        return;
    }
    log(QStringLiteral("Server exited with code: ") + QString::number(exit_code),
        exit_code != 0 ? LogLevel::Error : LogLevel::Info);
    if (is_server_running_) {
        drop_server_process();
        refresh_status();
        log(QStringLiteral("Server process ended"), LogLevel::Warning);
    }
    emit server_ended();
}

void ServerSupervisor::stop_server(std::function<void()> then)
{
    if (!is_server_running_ || !server_process_) {
        log(QStringLiteral("No server process to stop"), LogLevel::Warning);
        if (then)
            then();
        return;
    }
    if (stopping_) {
        // A stop is under way: whoever asked now waits for the same end.
        if (then) {
            auto before = std::move(after_stop_);
            after_stop_ = [before = std::move(before), then = std::move(then)] {
                if (before)
                    before();
                then();
            };
        }
        return;
    }
    log(QStringLiteral("Stopping server..."));
    stopping_ = true;
    after_stop_ = std::move(then);
    server_process_->terminate();
    // The wait runs on a timer, so the window keeps answering while the server shuts down.
    stop_timer_.start(stop_grace_ms);
}

void ServerSupervisor::on_stop_timeout()
{
    if (!stopping_ || !server_process_)
        return;
    server_process_->kill();
    log(QStringLiteral("Server force-killed"), LogLevel::Warning);
}

void ServerSupervisor::finish_stop()
{
    drop_server_process();
    stopping_ = false;
    refresh_status();
    log(QStringLiteral("Server stopped"), LogLevel::Success);
    emit server_stopped();
    if (auto then = std::move(after_stop_)) {
        after_stop_ = nullptr;
        then();
    }
}

void ServerSupervisor::drop_server_process()
{
    if (server_process_)
        server_process_->deleteLater();
    server_process_ = nullptr;
    is_server_running_ = false;
}

void ServerSupervisor::restart_server()
{
    log(QStringLiteral("Restarting server..."));
    stop_server([this] { QTimer::singleShot(restart_pause_ms, this, &ServerSupervisor::start_server); });
}

void ServerSupervisor::monitor_server()
{
    if (is_server_running_ && server_process_ && server_process_->has_ended() && !stopping_) {
        drop_server_process();
        refresh_status();
        log(QStringLiteral("Server stopped unexpectedly"), LogLevel::Error);
    }
    refresh_status();
}

void ServerSupervisor::refresh_status()
{
    const bool running = is_server_running_;
    // Written on every pass: the host and port may have been edited while the server runs.
    if (running) {
        const ServerSettings settings = inputs_.settings();
        server_url_.set(QStringLiteral("http://") + settings.host + u':' + settings.port);
    } else {
        server_url_.set(QString());
    }
    const Status now = running ? Status::Running : Status::Stopped;
    if (now == status_)
        return;
    status_ = now;
    emit status_changed(now);
}
