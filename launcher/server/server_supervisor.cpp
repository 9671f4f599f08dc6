// Supervision of the server process: finding the installation, start, stop, restart, the
// output stream and the watchdog.
#include "core/errors.h"
#include "core/os.h"
#include "launcher/server/installation_dir.h"
#include "launcher/server/port_check.h"
#include "launcher/server/readiness_probe.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_process.h"
#include "launcher/server/server_supervisor.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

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
    connect(readiness_probe_, &ReadinessProbe::reachable, this, &ServerSupervisor::on_reachable);
}

const QString& ServerSupervisor::locate_installation()
{
    // The reference handed back is to the member, so its text changes when a later launch stores
    // another folder.
    installation_dir_ = detect_installation_dir();
    return installation_dir_;
}

void ServerSupervisor::start_watchdog()
{
    // An immediate pass moves the status on from NotChecked now instead of one interval (2000 ms)
    // later.
    monitor_server();
    watchdog_.start();
}

QString ServerSupervisor::detect_installation_dir()
{
    const QString current = QDir::currentPath();
    const QStringList candidates = installation_candidates(
        current_os(), QDir::homePath(), current, QProcessEnvironment::systemEnvironment());
    // The first candidate containing a main.py file wins, so the order of the candidates decides
    // between several installations.
    for (const QString& folder : candidates) {
        if (QFileInfo(QDir(folder).filePath(QStringLiteral("main.py"))).isFile()) {
            const QString found = QDir::cleanPath(folder);
            log(QStringLiteral("Found Velmora installation at: ") + found);
            return found;
        }
    }
    // This fallback is returned without a check for main.py, which is why prepare_start() tests
    // the script itself.
    log(QStringLiteral("Using current directory as installation path"));
    return current;
}

// Runs the checks from cheapest to most involved and fills the plan on the way. A refusal returns
// nothing after start_failed, except when a server already runs, which is just logged. Nothing is
// launched here, so the caller can put its question between this and launch().
std::optional<ServerSupervisor::StartPlan> ServerSupervisor::prepare_start()
{
    if (is_server_running_) {
        log(QStringLiteral("Server is already running"), LogLevel::Warning);
        return std::nullopt;
    }
    StartPlan plan;
    plan.model = inputs_.settings().model_path;
    if (plan.model.isEmpty() || !QFileInfo::exists(plan.model)) {
        emit start_failed(StartFailure::NoModel, plan.model);
        return std::nullopt;
    }
    try {
        plan.folder = detect_installation_dir();
        plan.script = QDir(plan.folder).filePath(QStringLiteral("main.py"));

        plan.environment = QProcessEnvironment::systemEnvironment();
        // Python would otherwise choose the encoding of piped output from the locale, and
        // non-ASCII log text could arrive garbled or fail to print.
        plan.environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        // A typed token takes precedence over the stored one, and one made of spaces counts as
        // empty. With neither, an HF_TOKEN inherited from the system environment stays as it is.
        const QString token = inputs_.hf_token().trimmed();
        if (!token.isEmpty()) {
            plan.environment.insert(QStringLiteral("HF_TOKEN"), token);
            log(QStringLiteral("Hugging Face token added to environment"));
        } else {
            // Caught here so that an unreadable stored token costs a warning; the outer handler
            // would turn it into a failed start.
            try {
                const QString decrypted = inputs_.stored_hf_token();
                if (!decrypted.isEmpty()) {
                    plan.environment.insert(QStringLiteral("HF_TOKEN"), decrypted);
                    log(QStringLiteral("Hugging Face token loaded from database"));
                }
            } catch (const VelmoraError& e) {
                log(QStringLiteral("Could not load HF token: ") + e.message(), LogLevel::Warning);
            }
        }

        if (!QFileInfo(plan.script).isFile()) {
            emit start_failed(StartFailure::NoScript, plan.folder);
            return std::nullopt;
        }
        plan.interpreter = find_interpreter(
            current_os(), plan.folder, [](const QString& path) { return QFileInfo(path).isFile(); },
            [](const QString& name) { return QStandardPaths::findExecutable(name); });
        if (plan.interpreter.isEmpty()) {
            emit start_failed(StartFailure::NoInterpreter, plan.folder);
            return std::nullopt;
        }
        log(QStringLiteral("Using Python: ") + plan.interpreter);
        log(QStringLiteral("Starting server from: ") + plan.folder);
        const ServerSettings settings = inputs_.settings();
        // port_free_for() has already logged and reported the refusal, so nothing is emitted here.
        if (!port_free_for(settings))
            return std::nullopt;
        plan.auth = auth_mode(settings.environment, inputs_.have_api_keys());
        return plan;
    } catch (const std::exception& e) {
        const QString error = message_of(e);
        log(QStringLiteral("Failed to start server: ") + error, LogLevel::Error);
        emit start_failed(StartFailure::Failed, error);
        return std::nullopt;
    }
}

bool ServerSupervisor::port_free_for(const ServerSettings& settings)
{
    // The server would die on a taken port, and meanwhile the program holding it would answer
    // in its name.
    if (!port_is_taken(settings.host, settings.port))
        return true;
    const QString port = settings.port.trimmed();
    // The holders are looked up after the port proved taken, just to name them in the log and in
    // the message.
    const QString holder = describe_holders(port_holders(quint16(port.toUInt())));
    log(QStringLiteral("Failed to start server: port ") + port + QStringLiteral(" is already in use by ") + holder,
        LogLevel::Error);
    emit start_failed(StartFailure::PortBusy, QStringLiteral("Port ") + port
                                                  + QStringLiteral(" is already in use by ") + holder
                                                  + QStringLiteral(". Stop that program or choose another port."));
    return false;
}

void ServerSupervisor::start_server(bool use_stored_keys)
{
    if (const std::optional<StartPlan> plan = prepare_start())
        start_server(*plan, use_stored_keys);
}

void ServerSupervisor::start_server_unattended()
{
    // Passing the last answer matters in AskUser mode; in the other modes launch() ignores it.
    if (const std::optional<StartPlan> plan = prepare_start())
        launch(*plan, last_use_stored_keys_, true);
}

void ServerSupervisor::start_server(const StartPlan& plan, bool answer)
{
    launch(plan, answer, false);
}

// Turns a plan into a running process. Fields describing the current server are set after the
// process has started, so a failed start leaves them untouched and ends in start_failed.
void ServerSupervisor::launch(const StartPlan& plan, bool answer, bool unattended)
{
    // Checked again although prepare_start() did so: another start may have gone through while the
    // question was open.
    if (is_server_running_) {
        log(QStringLiteral("Server is already running"), LogLevel::Warning);
        return;
    }
    try {
        bool use_stored_keys = false;
        switch (plan.auth) {
        case AuthMode::StoredKeysProduction:
            use_stored_keys = true;
            log(QStringLiteral("Production mode: using stored API keys"));
            break;
        case AuthMode::AskUser:
            use_stored_keys = answer;
            // Remembered in this case alone, so a production or bypass start in between does not
            // overwrite the answer that a restart or an unattended start reuses.
            last_use_stored_keys_ = answer;
            log(use_stored_keys ? QStringLiteral("Development mode: using stored API keys")
                                : QStringLiteral("Development mode: authentication bypass enabled"));
            break;
        case AuthMode::Bypass:
            log(QStringLiteral("Development mode: no API keys configured, bypass enabled"));
            break;
        }
        // Read again: the question before this may have run for a while.
        ServerSettings settings = inputs_.settings();
        // The model stays the one prepare_start() found on disk, while host, port and the other
        // settings are the fresh ones.
        settings.model_path = plan.model;
        const QStringList command = server_command_line(plan.interpreter, plan.script, settings, use_stored_keys);
        log(QStringLiteral("Command: ") + command.join(u' '));

        auto* process = new ServerProcess(this);
        connect(process, &ServerProcess::lines_ready, this, &ServerSupervisor::on_output);
        // The lambda carries the process pointer so that on_server_ended() can tell the current
        // process from an earlier one.
        connect(process, &ServerProcess::ended, this,
                [this, process](int code) { on_server_ended(process, code); });
        // start() throws when the process cannot be created. The object is deleted here because
        // server_process_ does not point to it yet, and the outer handler reports the error.
        try {
            process->start(command, plan.environment, plan.folder);
        } catch (...) {
            delete process;
            throw;
        }
        installation_dir_ = plan.folder;
        server_process_ = process;
        is_server_running_ = true;
        // A new start wipes the previous crash, the answer and the kept lines, so end_unasked()
        // judges this server by its own behaviour.
        crashed_ = false;
        answered_ = false;
        unattended_ = unattended;
        last_lines_.clear();
        // Kept apart from the settings, which may be edited while the server runs: on_reachable()
        // must ask about the port this server was given.
        port_ = quint16(settings.port.trimmed().toUInt());
        refresh_status();
        log(QStringLiteral("Server started successfully"), LogLevel::Success);
        readiness_probe_->start(probe_url(settings.host, settings.port));
    } catch (const std::exception& e) {
        const QString error = message_of(e);
        log(QStringLiteral("Failed to start server: ") + error, LogLevel::Error);
        emit start_failed(StartFailure::Failed, error);
    }
}

// Keeps the tail of the output for end_unasked() and passes the whole batch on.
void ServerSupervisor::on_output(const QList<ServerLogLine>& lines)
{
    // Starts at the last eight lines of the batch: one of 2000 lines is copied from index 1992,
    // one of 3 from index 0.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - last_lines_kept); i < lines.size(); ++i)
        last_lines_.append(lines[i].message);
    // With 7 lines kept and 3 added there are 10, so the oldest 2 go.
    if (last_lines_.size() > last_lines_kept)
        last_lines_.remove(0, last_lines_.size() - last_lines_kept);
    emit output(lines);
}

void ServerSupervisor::on_reachable()
{
    // The probe's answer can come after the server has exited or been dropped; it must not mark a
    // dead server as answered.
    if (!is_server_running_ || !server_process_ || server_process_->has_exited())
        return;
    // A program that took the port after the start's check answers too: only our own server's
    // answer counts, wherever the system tells whose the port is.
    const QList<PortHolder> holders = port_holders(port_);
    // An empty list means the system did not tell who holds the port, and the answer is then
    // accepted. If holders are known and none belongs to our server, the probe resumes and
    // answered_ stays false.
    if (!holders.isEmpty()
        && std::none_of(holders.begin(), holders.end(),
                        [this](const PortHolder& h) { return server_process_->owns(h.pid); })) {
        readiness_probe_->resume();
        return;
    }
    answered_ = true;
    log(QStringLiteral("Server is reachable at ") + server_url_.get(), LogLevel::Success);
    emit server_reachable();
}

// Handles the end of a process after its last output was handed out. A requested stop goes to
// finish_stop() and is announced by server_stopped; an end nobody asked for goes to end_unasked(),
// followed by server_ended.
void ServerSupervisor::on_server_ended(ServerProcess* process, int exit_code)
{
    if (process != server_process_) {
        process->deleteLater();  // a process from before a stop or restart
        return;
    }
    readiness_probe_->stop();
    if (stopping_) {
        // Without this the grace timer would still fire after a stop that completed in time.
        stop_timer_.stop();
        finish_stop();
        return;
    }
    log(QStringLiteral("Server exited with code: ") + QString::number(exit_code),
        exit_code != 0 ? LogLevel::Error : LogLevel::Info);
    if (is_server_running_)
        end_unasked(exit_code, QStringLiteral("Server process ended"), LogLevel::Warning);
    emit server_ended();
}

// Sorts an unrequested end into three outcomes. An attended start that never answered is a failed
// start. An answered server with exit code 0 is Stopped. The rest are crashes: exit code 1 after
// an answer, or even code 0 from an unattended start that never answered.
void ServerSupervisor::end_unasked(int exit_code, const QString& line, LogLevel level)
{
    const bool answered = answered_;
    drop_server_process();
    readiness_probe_->stop();
    const QString code = QString::number(exit_code);
    // crashed_ is still false from launch(), so the status becomes Stopped here and the failure is
    // told by start_failed.
    if (!answered && !unattended_) {
        // Never answered: whatever it printed last says why; "reachable" was never claimed.
        refresh_status();
        log(line, level);
        log(QStringLiteral("Failed to start server: the server ended before it answered (exit code ") + code + u')',
            LogLevel::Error);
        QString detail = QStringLiteral("The server ended before it answered (exit code ") + code + QStringLiteral(").");
        if (!last_lines_.isEmpty())
            detail += QStringLiteral(" Its last lines:\n") + last_lines_.join(u'\n');
        emit start_failed(StartFailure::EndedDuringStart, detail);
        return;
    }
    // An orderly end the server chose itself is a stop; anything else, a crash.
    crashed_ = exit_code != 0 || !answered;
    exit_code_ = exit_code;
    refresh_status();
    log(line, level);
    if (crashed_)
        emit crashed(exit_code);
}

void ServerSupervisor::stop_server(std::function<void()> then)
{
    // The callback runs inside this call, before stop_server() returns, so callers must be ready
    // for that.
    if (!is_server_running_ || !server_process_) {
        log(QStringLiteral("No server process to stop"), LogLevel::Warning);
        if (then)
            then();
        return;
    }
    if (stopping_) {
        // A stop is under way: whoever asked now waits for the same end.
        if (then) {
            // The earlier callback is moved into the new one and runs first: requests A, B, C are
            // served in that order by a single after_stop_.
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
    // Set before the process is asked to end, so that on_server_ended() and the watchdog treat the
    // end as requested and not as a crash.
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
    // The stop is not finished here: the kill makes the process end, and its ended signal leads
    // through on_server_ended() to finish_stop().
    server_process_->kill();
    log(QStringLiteral("Server force-killed"), LogLevel::Warning);
}

void ServerSupervisor::finish_stop()
{
    // The running state is cleared before the signal and the callback, because either may start a
    // server again and launch() refuses while one is marked as running.
    drop_server_process();
    stopping_ = false;
    refresh_status();
    log(QStringLiteral("Server stopped"), LogLevel::Success);
    emit server_stopped();
    // Moved into a local and cleared before the call, since the callback may itself ask for a stop
    // and set after_stop_ anew. A moved-from std::function has no guaranteed value, hence the
    // explicit nullptr.
    if (auto then = std::move(after_stop_)) {
        after_stop_ = nullptr;
        then();
    }
}

void ServerSupervisor::drop_server_process()
{
    // Deletion is deferred because this can run inside the process object's own ended signal,
    // where deleting it at once would destroy the sender in mid-call.
    if (server_process_)
        server_process_->deleteLater();
    server_process_ = nullptr;
    is_server_running_ = false;
}

void ServerSupervisor::restart_server(std::function<void()> start_again)
{
    log(QStringLiteral("Restarting server..."));
    // With nothing running, stop_server() logs its warning and calls back at once, so a restart
    // then amounts to a start after the pause.
    stop_server([this, start_again = std::move(start_again)] {
        // Passing this as the context drops the pending start if the supervisor is destroyed
        // during the pause.
        QTimer::singleShot(restart_pause_ms, this, [this, start_again] {
            if (start_again)
                start_again();
            else
                start_server(last_use_stored_keys_);
        });
    });
}

void ServerSupervisor::monitor_server()
{
    // A second way to notice an end, for a process that has ended while still marked as running.
    // During a stop it keeps out, so finish_stop() runs the waiting callback.
    if (is_server_running_ && server_process_ && server_process_->has_ended() && !stopping_)
        end_unasked(server_process_->exit_code(), QStringLiteral("Server stopped unexpectedly"), LogLevel::Error);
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
    // Running outranks an old crash flag, and with no server the flag separates Crashed from
    // Stopped. The URL is already set by now, so status_changed finds both in step, and passes
    // without a change emit nothing.
    const Status now = running ? Status::Running : crashed_ ? Status::Crashed : Status::Stopped;
    if (now == status_)
        return;
    status_ = now;
    emit status_changed(now);
}
