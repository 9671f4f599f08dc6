/*
 * Builds the launcher's parts, joins them by signals and callbacks, and runs the application loop
 * until an exit is asked for. The constructor fixes the order: log and settings first, then server
 * and tray, then the database, the keys and the window's tabs, and last the stored values. Buttons
 * and tray commands share the same start, stop and restart paths, and the server's signals flow
 * back into labels, tray and message boxes. Closing the window, quitting from the tray and a
 * termination request meet in end_main_loop, after a running server has been told to stop.
 */
#include "launcher/velmora_launcher.h"

#include "core/errors.h"
#include "core/hf_endpoint.h"
#include "core/os.h"
#include "launcher/exit_signals.h"
#include "launcher/keys/key_manager.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/project_folder.h"
#include "launcher/server/crash_restarter.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/server/server_version.h"
#include "launcher/settings/launcher_preferences.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/system_info.h"
#include "launcher/tray/tray_controller.h"
#include "launcher/ui/config_tab.h"
#include "launcher/ui/config_tab_wiring.h"
#include "launcher/ui/control_tab.h"
#include "launcher/ui/control_tab_dialogs.h"
#include "launcher/ui/header.h"
#include "launcher/ui/key_list_view.h"
#include "launcher/ui/log_view.h"
#include "launcher/ui/logs_tab.h"
#include "launcher/ui/settings_dialogs.h"
#include "launcher/ui/startup_options.h"
#include "launcher/ui/setup_wizard.h"
#include "launcher/ui/wheel_router.h"
#include "launcher/ui/widget_parts.h"
#include "launcher/ui/window_placement.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

// Parts created with `this` as parent are freed by Qt. The lambdas handed to them read members at
// the time they are called, so moving a creation further down can leave one of them reaching for a
// part that does not exist yet.
VelmoraLauncher::VelmoraLauncher(UserPrompts& prompts, LogEcho echo, std::optional<StorageKeyDerivation> key)
    : prompts_(prompts), log_(new LogBuffer(std::move(echo), LogBuffer::default_capacity, this))
{
    // The log and the setting variables exist before anything else: every later part logs,
    // and the window binds to the variables.
    const auto sink = [this](const QString& m, LogLevel l) { log(m, l); };
    settings_ = new LauncherSettings(sink, this);
    settings_dialogs_ = new SettingsDialogs(*settings_, prompts_, sink, this);
    // The main window, centred on the screen (placed where it was last, once config.db's
    // folder is known).
    root_ = new LauncherWindow();
    root_->setWindowTitle(QStringLiteral("Velmora - Launcher & Control Panel"));
    // The server, the tray (no icon until the window goes into it) and the project folder:
    // the window answers their questions and words what they report.
    server_ = new ServerSupervisor(
        sink,
        {[this] {
             // The values are read when the server asks for them, so edits made in the window
             // count without being passed on. The last of these questions uses keys_, which is
             // created further down, and must not be asked before then.
             LauncherSettings& s = *settings_;
             return ServerSettings{s.host().get(), s.port().get(), s.model_path().get(),
                                   s.environment().get(), s.audio_model().get()};
         },
         [this] { return settings_->hf_token_var().get(); },
         [this] { return settings_->stored_hf_token(); },
         [this] { return !keys_->api_keys_list().isEmpty(); }},
        this);
    connect(server_, &ServerSupervisor::output, log_,
            [this](const QList<ServerLogLine>& lines) { log_->log_lines(lines); });
    connect(server_, &ServerSupervisor::status_changed, this, &VelmoraLauncher::show_server_state);
    connect(server_, &ServerSupervisor::start_failed, this,
            [this](ServerSupervisor::StartFailure failure, const QString& detail) {
                show_start_failure(prompts_, failure, detail);
            });
    restarter_ = new CrashRestarter(*server_, sink, RestartBudget(), {}, this);
    connect(server_, &ServerSupervisor::crashed, this, &VelmoraLauncher::show_crash);
    tray_ = new TrayController(root_, sink,
                               {[this] { return server_->is_server_running(); },
                                [this] { return server_->server_url().get(); },
                                [this] {
                                    // An exit code belongs to a crash; in any other state the tray
                                    // gets no value instead of a number without meaning.
                                    return server_->status() == ServerSupervisor::Status::Crashed
                                               ? std::optional<int>(server_->exit_code())
                                               : std::nullopt;
                                }},
                               this);
    connect(tray_, &TrayController::tray_unavailable, this, [this] { show_tray_unavailable(prompts_); });
    // The menu shows the URL, which follows the host and port while the server runs.
    connect(&server_->server_url(), &ObservableText::written, tray_, &TrayController::update_tray_menu);
    project_folder_ = new ProjectFolder(sink, this);
    server_version_ = new ServerVersion(ServerVersion::find_installer_program(), this);
    connect(project_folder_, &ProjectFolder::listed, this,
            [this](const QString& folder) { show_folder_listed(prompts_, folder); });
    connect(project_folder_, &ProjectFolder::open_failed, this,
            [this](const QString& error) { show_folder_open_failed(prompts_, error); });
    connect(tray_, &TrayController::command, this, [this](TrayMenuEntry::Action action) {
        switch (action) {
        // Start and Restart go through this class, as the buttons do, so the question about stored
        // keys can come up from the tray too.
        case TrayMenuEntry::Action::Start: start_server(); break;
        case TrayMenuEntry::Action::Stop: server_->stop_server(); break;
        case TrayMenuEntry::Action::Restart: restart_server(); break;
        case TrayMenuEntry::Action::OpenFolder: project_folder_->open_project_folder(); break;
        case TrayMenuEntry::Action::OpenInBrowser: open_in_browser(server_->server_url().get()); break;
        case TrayMenuEntry::Action::Quit: quit_application(); break;
        default: break;
        }
    });
    // config.db, then the parts that keep their state in it.
    settings_->init_database(std::move(key));
    place_and_remember(root_, QSize(900, 700), QSize(850, 650),
                       launcher_ini_path(settings_->db_path()),
                       QStringLiteral("main_window"));
    keys_ = new KeyManager(settings_->db_path(), settings_->secure_storage(), sink, this);
    key_list_ = new KeyListView(*keys_, prompts_, sink, root_, this);
    // The keys follow the settings: a reload reads them again and a clear drops them, so the key
    // manager does not hold on to keys from before.
    connect(settings_, &LauncherSettings::reloaded, keys_, &KeyManager::load_api_keys);
    connect(settings_, &LauncherSettings::cleared, keys_, &KeyManager::forget_keys);
    onboarding_ = new Onboarding(sink, *settings_, *keys_, this);
    settings_->setup_variables();
    setup_ui();
    // The key was derived while the window was built; a launcher that cannot have it (no login
    // name) stops here, before anything is read with it.
    settings_->secure_storage().wait_for_key();
    // Relative paths from here on resolve against the installation.
    const QString installation = server_->locate_installation();
    if (QDir(installation) != QDir::current())
        QDir::setCurrent(installation);
    server_version_->read(installation);
    settings_->load_config();
    keys_->load_api_keys();
    // The wizard does not block; the loads run once more while it is open.
    if (onboarding_->check_first_launch()) {
        show_setup_wizard(*onboarding_, prompts_, root_);
        settings_->load_config();
        keys_->load_api_keys();
    }
    // Only now, so the loads above never trigger a save.
    settings_->enable_auto_save();
    server_->start_watchdog();
}

// root_ has no parent and is deleted by hand. That happens before QObject's destructor frees the
// children of `this`, so the objects the window's signals lead to still exist while the widgets
// go. The wheel filter comes off first, so it sees no events during the teardown.
VelmoraLauncher::~VelmoraLauncher()
{
    if (wheel_router_)
        qApp->removeEventFilter(wheel_router_);
    delete root_;
}

// The tab builders connect to the server, tray, settings, key list and onboarding objects, so
// these must exist by now. The call must also come before the constructor changes the working
// folder, because the header looks for its logo there.
void VelmoraLauncher::setup_ui()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    auto* frame = new QWidget(root_);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    layout->addWidget(create_header(frame));

    notebook_ = new QTabWidget(frame);
    notebook_->setObjectName(QStringLiteral("notebook"));
    layout->addWidget(notebook_, 1);
    notebook_->addTab(create_control_tab(), QStringLiteral("🚀 Server Control"));
    notebook_->addTab(create_config_tab(), QStringLiteral("⚙️ Configuration"));
    notebook_->addTab(create_logs_tab(), QStringLiteral("📝 Logs"));
    root_->setCentralWidget(frame);
}

QWidget* VelmoraLauncher::create_header(QWidget* parent)
{
    // Looked up in the folder the launcher was started from, before it moves to the
    // installation folder.
    return build_header(parent, QDir::current().filePath(QStringLiteral("logo.png")));
}

QWidget* VelmoraLauncher::create_control_tab()
{
    const ControlTab tab = build_control_tab(notebook_);
    // Kept as members so that show_server_state can change them after `tab` is gone.
    status_label_ = tab.status_label;
    url_label_ = tab.url_label;
    start_button_ = tab.start_button;
    stop_button_ = tab.stop_button;
    restart_button_ = tab.restart_button;

    // No signal announces the state the server is already in, so both labels are filled once by
    // hand; status_changed and the URL's written signal update them afterwards.
    status_label_->setText(server_status_text(server_->status(), server_->exit_code()));
    show_server_url(tab, server_->server_url().get());
    connect(&server_->server_url(), &ObservableText::written, url_label_,
            [tab](const QString& url) { show_server_url(tab, url); });

    // Off unless the user turned it on; kept beside config.db with the other start-up choices.
    const QString preferences = launcher_ini_path(settings_->db_path());
    restarter_->set_enabled(LauncherPreferences(preferences).restart_after_crash());
    // Set before the signal is connected, so showing the stored choice does not write it back.
    tab.restart_after_crash_box->setChecked(restarter_->enabled());
    connect(tab.restart_after_crash_box, &QCheckBox::toggled, this, [this, preferences](bool on) {
        // The choice takes effect before it is saved, so it holds for this session even when
        // saving fails; the failure is only logged.
        restarter_->set_enabled(on);
        try {
            LauncherPreferences(preferences).set_restart_after_crash(on);
            log(on ? QStringLiteral("Restart after a crash: on") : QStringLiteral("Restart after a crash: off"),
                LogLevel::Success);
        } catch (const std::exception& e) {
            log(QStringLiteral("Error saving the restart setting: ") + message_of(e), LogLevel::Error);
        }
    });
    connect(start_button_, &QPushButton::clicked, this, &VelmoraLauncher::start_server);
    connect(stop_button_, &QPushButton::clicked, server_, [this] { server_->stop_server(); });
    connect(restart_button_, &QPushButton::clicked, this, &VelmoraLauncher::restart_server);
    connect(tab.tray_button, &QPushButton::clicked, tray_, &TrayController::show_in_tray);
    connect(tab.open_folder_button, &QPushButton::clicked, project_folder_,
            &ProjectFolder::open_project_folder);
    connect(tab.system_info_button, &QPushButton::clicked, this,
            &VelmoraLauncher::show_system_info);
    connect(server_version_, &ServerVersion::known, tab.version_label,
            [label = tab.version_label](const QString& version) { label->setText(u"Server version: "_qs + version); });
    // It only tells what an update would change; updating stays the installer's, on request.
    connect(tab.check_updates_button, &QPushButton::clicked, this, [this, button = tab.check_updates_button] {
        // Stays off while a check is under way, so a second one cannot be started from here. Both
        // the report and the failure handler below must enable it again, or it would stay off
        // until the launcher is restarted.
        button->setEnabled(false);
        log(QStringLiteral("Checking for updates..."));
        server_version_->check_for_updates(server_->installation_dir());
    });
    connect(server_version_, &ServerVersion::update_report, this, [this, button = tab.check_updates_button](const QString& report) {
        button->setEnabled(true);
        log(QStringLiteral("Update check done"), LogLevel::Success);
        prompts_.show_info(QStringLiteral("Check for updates"), report);
    });
    connect(server_version_, &ServerVersion::update_check_failed, this,
            [this, button = tab.check_updates_button](const QString& error) {
                button->setEnabled(true);
                log(QStringLiteral("Could not check for updates: ") + error, LogLevel::Warning);
                prompts_.show_error(QStringLiteral("Check for updates"), QStringLiteral("Could not check for updates:\n") + error);
            });
    return tab.page;
}

QWidget* VelmoraLauncher::create_logs_tab()
{
    const LogsTab tab = build_logs_tab(notebook_);
    // From here on the log keeps its lines for the console.
    log_->keep_lines();
    console_ = new LogView(*log_, prompts_, this);
    console_->attach(tab.console, tab.auto_scroll);
    connect(tab.clear_button, &QPushButton::clicked, console_, &LogView::clear_logs);
    connect(tab.save_button, &QPushButton::clicked, console_, &LogView::save_logs);
    return tab.page;
}

QWidget* VelmoraLauncher::create_config_tab()
{
    const ConfigTab tab = build_config_tab(notebook_, hf_endpoint());
    hf_token_entry_ = tab.hf_token_entry;
    hf_show_button_ = tab.hf_show_button;
    wire_config_tab(tab, *settings_, *key_list_, *onboarding_, prompts_);
    wire_settings_commands(tab, *settings_dialogs_);
    wire_startup_options(tab, launcher_ini_path(settings_->db_path()), [this](const QString& m, LogLevel l) { log(m, l); },
                         prompts_);
    connect(tab.hf_show_button, &QPushButton::clicked, this, &VelmoraLauncher::toggle_token_visibility);
    wheel_router_ = new WheelRouter(tab.canvas, tab.api_keys_listbox, this);
    // Wheel events go first to the widget under the pointer, such as a combo box in the tab. Only
    // a filter on the application sees them before that widget does, without being installed on
    // each one.
    qApp->installEventFilter(wheel_router_);
    return tab.page;
}

// hf_show_token_ is the one record of the state, and the echo mode and caption both follow from
// it. From false, one press gives true, readable text and a button that offers to hide it.
void VelmoraLauncher::toggle_token_visibility()
{
    hf_show_token_ = !hf_show_token_;
    show_masked_text(hf_token_entry_, hf_show_button_, hf_show_token_);
}

void VelmoraLauncher::log(const QString& message, LogLevel level)
{
    log_->log(message, level);
}

void VelmoraLauncher::start_server()
{
    // The question comes after the start's checks and before the process: a start that is
    // refused asks nothing.
    const std::optional<ServerSupervisor::StartPlan> plan = server_->prepare_start();
    if (!plan)
        return;
    // The && keeps the question from being asked in any mode but AskUser. In the other modes the
    // flag is simply false and the plan's own mode goes on to start_server unchanged.
    const bool use_stored_keys = plan->auth == AuthMode::AskUser && ask_use_stored_keys(prompts_);
    server_->start_server(*plan, use_stored_keys);
}

void VelmoraLauncher::restart_server()
{
    // The start is handed over as a callback, so a restart runs through the same checks and the
    // same key question as a first start.
    server_->restart_server([this] { start_server(); });
}

int VelmoraLauncher::run()
{
    // Set before the window is shown, so even an early close goes through on_closing.
    root_->set_close_handler([this] { on_closing(); });
    // A termination request from outside ends the launcher the way "Quit" does: its server
    // never outlives it.
    auto* exit_signals = new ExitSignals(this);
    connect(exit_signals, &ExitSignals::received, this, &VelmoraLauncher::quit_application);
    root_->show();
    log(QStringLiteral("Velmora Launcher started"));
    log(QStringLiteral("Configure your settings and click 'Start Server' to begin"));
    // The zero timer puts the start off until exec() is handling events. By then the window is
    // shown, and a question or an error box from the start appears over a working launcher.
    if (LauncherPreferences(launcher_ini_path(settings_->db_path())).start_server_at_launch())
        QTimer::singleShot(0, this, &VelmoraLauncher::start_server);
    return QApplication::exec();
}

void VelmoraLauncher::show_system_info()
{
    // Qt does not support exceptions that leave a slot, so a failure has to end here, as an error
    // box.
    try {
        const SystemInfoFacts facts = collect_system_info_facts(settings_->db_path());
        prompts_.show_info(QStringLiteral("System Information"), format_system_info(facts));
    } catch (const std::exception& e) {
        const QString error = message_of(e);
        prompts_.show_error(QStringLiteral("Error"),
                            QStringLiteral("Could not get system info: ") + error);
    }
}

// Any status but Running counts as not running: Start is enabled, Stop and Restart are disabled
// and the label takes the error style. The checks on the widgets cover a change that arrives
// before the control tab is built, since the server is connected earlier in the constructor. tray_
// has no such check and must exist by the first change.
void VelmoraLauncher::show_server_state(ServerSupervisor::Status status)
{
    const bool running = status == ServerSupervisor::Status::Running;
    if (status_label_) {
        status_label_->setText(server_status_text(status, server_->exit_code()));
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

// The restarter is asked first because the wording depends on what it decided. Exit code 1 and a
// wait of 1500 ms give "The server crashed (exit code 1) and restarts in 1.5 s."
void VelmoraLauncher::show_crash(int exit_code)
{
    // Hidden in the tray, the user would otherwise learn of it only by looking.
    const CrashRestarter::Outcome outcome = restarter_->after_crash();
    QString message = QStringLiteral("The server crashed (exit code ") + QString::number(exit_code) + u')';
    switch (outcome.kind) {
    case CrashRestarter::Outcome::Kind::Restarting:
        // Dividing by 1000.0 keeps the fraction; an integer division would turn 1500 ms into 1 s.
        message += QStringLiteral(" and restarts in %1 s.").arg(QString::number(outcome.wait_ms / 1000.0));
        break;
    case CrashRestarter::Outcome::Kind::GivenUp:
        message += QStringLiteral(", %1 times within %2 minutes: it is not restarted again. Its last lines "
                                  "are in the Logs tab.")
                       .arg(outcome.crashes)
                       .arg(restarter_->budget().window_ms() / 60000);
        break;
    case CrashRestarter::Outcome::Kind::Off:
        message += QStringLiteral(". Its last lines are in the Logs tab.");
        break;
    }
    // The window's taskbar alert is the fallback for when notify returns false, so the user does
    // not get both.
    if (!tray_->notify(message) && root_)
        QApplication::alert(root_);
}

// Handles a second start of the launcher in the instance already running. A window in the tray is
// brought back by tray_, which also put it there and answers is_in_tray; otherwise the window is
// raised directly.
void VelmoraLauncher::bring_to_front(const QStringList& arguments)
{
    if (tray_->is_in_tray()) {
        tray_->show_window();
    } else if (root_) {
        root_->show();
        // Only the minimized bit is cleared, so a window that was maximized before it was
        // minimized comes back maximized.
        root_->setWindowState((root_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        root_->raise();
        root_->activateWindow();
    }
    log(QStringLiteral("Another start of the launcher brought this window to the front"));
    if (!arguments.isEmpty())
        log(QStringLiteral("Arguments passed by the other start: ['") + arguments.join(QStringLiteral("', '"))
            + QStringLiteral("']"));
}

// Called when the user closes the window. Without a running server the loop ends at once; with
// one, the user is asked first, and declining leaves both server and loop as they are.
void VelmoraLauncher::on_closing()
{
    if (!server_->is_server_running()) {
        end_main_loop();
        return;
    }
    if (!prompts_.ask_ok_cancel(QStringLiteral("Quit"), QStringLiteral("Server is running. Stop it and quit?")))
        return;
    // The loop is ended from the callback, after a further quit_pause_ms, so the launcher goes on
    // handling events in the meantime.
    server_->stop_server([this] { QTimer::singleShot(quit_pause_ms, this, &VelmoraLauncher::end_main_loop); });
}

void VelmoraLauncher::end_main_loop()
{
    // Sent while the loop still runs, so directly connected listeners finish before exit(0) makes
    // run() return 0.
    emit main_loop_ended();
    // Not quit(): that first asks every window to close, and an open window (the setup
    // wizard, the main window's own close handler) may refuse.
    QCoreApplication::exit(0);
}

// Serves the tray's Quit and the termination signals, so unlike on_closing it asks nothing: a
// termination request may have nobody there to answer. It also removes the tray icon before the
// loop ends.
void VelmoraLauncher::quit_application()
{
    // Captured by value below, because the callback and its timer can run after this function has
    // returned.
    auto finish = [this] {
        tray_->drop_tray_icon();
        end_main_loop();
    };
    if (server_->is_server_running())
        server_->stop_server([this, finish] { QTimer::singleShot(quit_pause_ms, this, finish); });
    else
        finish();
}
