// Supervision of the server process: finding the installation, start, stop, restart, the
// output stream and the watchdog.
#include "core/errors.h"
#include "core/os.h"
#include "launcher/server/installation_dir.h"
#include "launcher/server/readiness_probe.h"
#include "launcher/server/server_command.h"
#include "launcher/server/server_process.h"
#include "launcher/ui/control_tab.h"
#include "launcher/tray/tray_controller.h"
#include "launcher/velmora_launcher.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// The first candidate with a regular file main.py wins. Without one the current folder is returned
// all the same, although it was among the candidates and has no main.py, so a caller must test for
// the script itself, as start_server() does.
QString VelmoraLauncher::detect_installation_dir()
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

// Starts the server in one pass: checks, environment, interpreter, authentication, command line,
// process. The members that describe a running server change only after the process has started,
// so each early return or exception before that leaves the launcher in its stopped state.
void VelmoraLauncher::start_server()
{
    if (is_server_running_) {
        log(QStringLiteral("Server is already running"), LogLevel::Warning);
        return;
    }
    const QString model = model_path_.get();
    if (model.isEmpty() || !QFileInfo::exists(model)) {
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Please specify a valid model path"));
        return;
    }
    try {
        const QString folder = detect_installation_dir();
        const QString script = QDir(folder).filePath(QStringLiteral("main.py"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Python would otherwise choose the encoding of its output from the system, which for a
        // pipe on Windows is often not UTF-8.
        environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
        const QString token = hf_token_var_.get().trimmed();
        // The token in the settings variable goes first and the stored one is the fallback. With
        // neither, nothing is inserted, and an HF_TOKEN the launcher itself inherited stays in the
        // environment.
        if (!token.isEmpty()) {
            environment.insert(QStringLiteral("HF_TOKEN"), token);
            log(QStringLiteral("Hugging Face token added to environment"));
        } else {
            try {
                const std::optional<QString> stored = config_store_->encrypted_value(QStringLiteral("hf_token"));
                const QString decrypted = stored ? secure_storage_->decrypt(*stored) : QString();
                if (!decrypted.isEmpty()) {
                    environment.insert(QStringLiteral("HF_TOKEN"), decrypted);
                    log(QStringLiteral("Hugging Face token loaded from database"));
                }
            } catch (const VelmoraError& e) {
                // A stored token that cannot be read or decrypted is no reason to stop: the
                // warning is logged and the start goes on without it. The inner try keeps the
                // error from the outer handler, which would end the start.
                log(QStringLiteral("Could not load HF token: ") + e.message(), LogLevel::Warning);
            }
        }

        // Needed because detect_installation_dir() can return a folder without main.py.
        if (!QFileInfo(script).isFile()) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("main.py not found at ") + folder);
            return;
        }
        // The two lookups are passed in: one tests a given path for a file, the other searches the
        // PATH for a program name. An empty result means no interpreter was found.
        const QString interpreter = find_interpreter(
            current_os(), folder, [](const QString& path) { return QFileInfo(path).isFile(); },
            [](const QString& name) { return QStandardPaths::findExecutable(name); });
        if (interpreter.isEmpty()) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("No Python executable found"));
            return;
        }
        log(QStringLiteral("Using Python: ") + interpreter);
        log(QStringLiteral("Starting server from: ") + folder);

        // Stays false unless a case below sets it, so AuthMode::Bypass needs no assignment.
        // Production with stored keys switches it on without asking; AskUser leaves it to the
        // answer.
        bool use_stored_keys = false;
        switch (auth_mode(environment_.get(), !api_keys_list_.isEmpty())) {
        case AuthMode::StoredKeysProduction:
            use_stored_keys = true;
            log(QStringLiteral("Production mode: using stored API keys"));
            break;
        case AuthMode::AskUser:
            use_stored_keys = prompts_.ask_yes_no(
                QStringLiteral("Development Mode"),
                QStringLiteral("You have API keys configured.\n\nUse stored API keys for authentication?\n\n"
                               "• Yes: Use API authentication\n• No: Development bypass (no auth)"));
            log(use_stored_keys ? QStringLiteral("Development mode: using stored API keys")
                                : QStringLiteral("Development mode: authentication bypass enabled"));
            break;
        case AuthMode::Bypass:
            log(QStringLiteral("Development mode: no API keys configured, bypass enabled"));
            break;
        }
        const QStringList command = server_command_line(
            interpreter, script,
            {host_.get(), port_.get(), model, environment_.get(), audio_model_.get()}, use_stored_keys);
        log(QStringLiteral("Command: ") + command.join(u' '));

        // Both connections are made before start(), so no early line or end is missed. They carry
        // the process pointer, which lets on_server_ended() tell the current process from an
        // earlier one.
        auto* process = new ServerProcess(this);
        connect(process, &ServerProcess::lines_ready, this,
                [this, process](const QList<ServerLogLine>& lines) { on_server_lines(process, lines); });
        connect(process, &ServerProcess::ended, this,
                [this, process](int code) { on_server_ended(process, code); });
        try {
            process->start(command, environment, folder);
        } catch (...) {
            // The process is not yet in server_process_, so it has to be deleted here. The
            // rethrown exception reaches the outer handler, which logs it and tells the user.
            delete process;
            throw;
        }
        // From here on the server counts as running. The state is set before update_ui_state()
        // reads it, and the readiness probe starts last, once there is a server to ask.
        installation_dir_ = folder;
        server_process_ = process;
        is_server_running_ = true;
        update_ui_state();
        log(QStringLiteral("Server started successfully"), LogLevel::Success);
        readiness_probe_->start(probe_url(host_.get(), port_.get()));
    } catch (const std::exception& e) {
        // A VelmoraError carries its text as a QString; the what() of other exceptions is bytes in
        // the system's local encoding.
        const QString error = dynamic_cast<const VelmoraError*>(&e)
                                  ? static_cast<const VelmoraError&>(e).message()
                                  : QString::fromLocal8Bit(e.what());
        log(QStringLiteral("Failed to start server: ") + error, LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Failed to start server:\n") + error);
    }
}

// Lines are logged whichever process they come from, so the last output of a server that has
// already been replaced still shows up.
void VelmoraLauncher::on_server_lines(ServerProcess*, const QList<ServerLogLine>& lines)
{
    log_lines(lines);
}

// Sorts the end of a process into three cases: one that is no longer current is only freed, an end
// during a requested stop completes that stop, and anything else is an end the server came to by
// itself. Only the last case emits server_ended.
void VelmoraLauncher::on_server_ended(ServerProcess* process, int exit_code)
{
    if (process != server_process_) {
        process->deleteLater();  // a process from before a stop or restart
        return;
    }
    readiness_probe_->stop();
    if (stopping_) {
        // The process ended within the grace time or was killed after it; either way the timer
        // must not fire later, when another stop could be under way.
        stop_timer_.stop();
        finish_stop();
        return;
    }
    // Only a nonzero code is logged as an error; a server that ends by itself with 0 gets an
    // information line.
    log(QStringLiteral("Server exited with code: ") + QString::number(exit_code),
        exit_code != 0 ? LogLevel::Error : LogLevel::Info);
    if (is_server_running_) {
        drop_server_process();
        update_ui_state();
        log(QStringLiteral("Server process ended"), LogLevel::Warning);
    }
    emit server_ended();
}

// `then` runs once the server is gone: at once when none is running, otherwise from finish_stop().
// The stop itself is asynchronous, so code that needs the server down belongs in `then` and not
// after the call.
void VelmoraLauncher::stop_server(std::function<void()> then)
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
            // Chains the callbacks in the order they were asked for: if a restart is waiting and a
            // second caller adds its own, the restart's runs first. The earlier one may be empty,
            // when the stop was requested without a callback.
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
    // The flag and the callback are set before terminate(), so that an end reported right away is
    // taken as the requested stop and finds its callback.
    stopping_ = true;
    after_stop_ = std::move(then);
    server_process_->terminate();
    // The wait runs on a timer, so the window keeps answering while the server shuts down.
    stop_timer_.start(stop_grace_ms);
}

// Runs when the grace time is over. It only kills: the cleanup and the callback still come through
// on_server_ended() and finish_stop() once the process reports its end.
void VelmoraLauncher::on_stop_timeout()
{
    if (!stopping_ || !server_process_)
        return;
    server_process_->kill();
    log(QStringLiteral("Server force-killed"), LogLevel::Warning);
}

// The process is dropped and the flags are cleared before the signal and the callback, because
// either may start a server again and start_server() refuses while is_server_running_ is set.
void VelmoraLauncher::finish_stop()
{
    drop_server_process();
    stopping_ = false;
    update_ui_state();
    log(QStringLiteral("Server stopped"), LogLevel::Success);
    emit server_stopped();
    // The callback is moved out and the member emptied before the call. The callback may begin
    // another stop that stores its own, and clearing the member afterwards would wipe that out.
    if (auto then = std::move(after_stop_)) {
        after_stop_ = nullptr;
        then();
    }
}

// deleteLater() instead of delete, since this can run inside a slot called by the process's own
// signal. With the pointer cleared, a later end signal of the same process is treated as that of
// an old one.
void VelmoraLauncher::drop_server_process()
{
    if (server_process_)
        server_process_->deleteLater();
    server_process_ = nullptr;
    is_server_running_ = false;
}

void VelmoraLauncher::restart_server()
{
    log(QStringLiteral("Restarting server..."));
    // The pause begins only after the stop is complete. With no server running the callback runs
    // at once, so a restart then amounts to a delayed start. Passing `this` as context cancels the
    // start if the launcher is destroyed meanwhile.
    stop_server([this] { QTimer::singleShot(restart_pause_ms, this, &VelmoraLauncher::start_server); });
}

void VelmoraLauncher::monitor_server()
{
    // Catches a process that has ended before its end signal was handled. A stop under way is left
    // out on purpose: dropping the process here would make its signal look like that of an old
    // one, finish_stop() would not run, and stopping_ would stay set.
    if (is_server_running_ && server_process_ && server_process_->has_ended() && !stopping_) {
        drop_server_process();
        update_ui_state();
        log(QStringLiteral("Server stopped unexpectedly"), LogLevel::Error);
    }
    update_ui_state();
}

// Derives the status text, URL, buttons and tray menu from is_server_running_ alone, so it has to
// be called after each change of that flag. Widgets that do not exist are skipped, but the tray
// controller must be there.
void VelmoraLauncher::update_ui_state()
{
    const bool running = is_server_running_;
    server_status_.set(running ? QStringLiteral("🟢 Server Running") : QStringLiteral("🔴 Server Stopped"));
    server_url_.set(running ? QStringLiteral("http://") + host_.get() + u':' + port_.get() : QString());
    if (status_label_) {
        if (running)
            set_status_style_success(status_label_);
        else
            set_status_style_error(status_label_);
    }
    if (start_button_)
        start_button_->setEnabled(!running);
    if (stop_button_)
        stop_button_->setEnabled(running);
    if (restart_button_)
        restart_button_->setEnabled(running);
    tray_->update_tray_menu();
}
