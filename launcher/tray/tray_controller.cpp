/*
 * Moves a window into the system tray and back, and keeps the icon, tooltip and menu in step with
 * a server it sees only through callbacks. show_in_tray() builds the icon, hides the window and
 * starts a watch timer; show_window() reverses all of it, also when the icon fails to appear or
 * the tray vanishes. update_tray_menu() compares a text key of the server's state with the one
 * saved at the last build and rebuilds only on a difference. Menu clicks are queued, then either
 * handled here or emitted as command().
 */
#include "launcher/tray/tray_controller.h"

#include "launcher/tray/tray_icon_image.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

// running and url are called without a check, so both must be set; crash_exit_code may be left
// empty and then means no crash. The watch timer is connected here but idle until show_in_tray()
// starts it.
TrayController::TrayController(QWidget* window, LogSink log, ServerFacts server, QObject* parent)
    : QObject(parent), window_(window), log_(std::move(log)), server_(std::move(server))
{
    connect(&tray_watch_, &QTimer::timeout, this, &TrayController::check_tray);
}

void TrayController::show_in_tray()
{
    // Only the signal goes out; the window, the flag and any existing icon stay as they were.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        emit tray_unavailable();
        return;
    }
    if (!setup_tray_icon())
        return;
    window_->hide();
    is_in_tray_ = true;
    tray_watch_.start(tray_watch_interval_ms);
    // By the time this fires the window may be back and the icon gone, so both are checked again.
    // If the tray refuses the icon, the window returns, since nothing else would lead back to it.
    QTimer::singleShot(tray_start_delay_ms, this, [this] {
        if (!tray_icon_ || !is_in_tray_)
            return;
        tray_icon_->show();
        if (!tray_icon_->isVisible()) {
            log_(QStringLiteral("Error starting tray icon: the tray did not accept the icon"), LogLevel::Error);
            show_window();
        }
    });
    log_(QStringLiteral("Application minimized to system tray"), LogLevel::Success);
}

bool TrayController::setup_tray_icon()
{
    const QImage image = draw_tray_icon_image();
    if (image.isNull()) {
        log_(QStringLiteral("Error setting up tray icon: the icon image could not be drawn"), LogLevel::Error);
        return false;
    }
    // Comes after the image check, so a failed drawing keeps the previous icon and its menu.
    drop_tray_icon();
    tray_icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image)), this);
    tray_icon_->setObjectName(QStringLiteral("velmora"));
    tray_icon_->setContextMenu(create_tray_menu());
    // Needs tray_icon_ to be set, otherwise it returns at once. It replaces the plain image with
    // the one for the current state, red after a crash, before the icon is first shown.
    show_state();
    log_(QStringLiteral("Tray icon configured with green triangle ✅"), LogLevel::Info);
    return true;
}

// Joins all that the menu, icon and tooltip depend on. A running server gives "1- " and the URL,
// one that crashed with code 3 gives "03 " and the URL. The space keeps the exit code's digits
// apart from the URL.
QString TrayController::state_key() const
{
    const std::optional<int> crash = server_.crash_exit_code ? server_.crash_exit_code() : std::nullopt;
    return QString::number(server_.running()) + (crash ? QString::number(*crash) : QStringLiteral("-"))
           + u' ' + server_.url();
}

void TrayController::show_state()
{
    if (!tray_icon_)
        return;
    const std::optional<int> crash = server_.crash_exit_code ? server_.crash_exit_code() : std::nullopt;
    tray_icon_->setToolTip(crash ? QStringLiteral("Velmora Server: ") + crashed_text(*crash)
                                 : QStringLiteral("Velmora Server"));
    tray_icon_->setIcon(QIcon(QPixmap::fromImage(draw_tray_icon_image(crash.has_value()))));
}

QMenu* TrayController::create_tray_menu()
{
    const bool running = server_.running();
    const QString url = server_.url();
    // Saved with each build; update_tray_menu() compares against it, so a new input to the menu
    // must also enter state_key().
    tray_menu_key_ = state_key();
    auto* menu = new QMenu(window_);
    menu->setObjectName(QStringLiteral("tray_menu"));
    const std::optional<int> crash = server_.crash_exit_code ? server_.crash_exit_code() : std::nullopt;
    for (const TrayMenuEntry& entry : tray_menu_entries(running, url, crash)) {
        if (entry.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // Copied by value, because the entry list no longer exists when the action is triggered.
        const TrayMenuEntry::Action what = entry.action;
        if (what == TrayMenuEntry::Action::None)
            continue;
        // Performed after the menu has closed, on the UI thread, like any other click.
        connect(action, &QAction::triggered, this, [this, what] {
            QMetaObject::invokeMethod(this, [this, what] {
                switch (what) {
                case TrayMenuEntry::Action::CopyUrl: copy_server_url(); break;
                case TrayMenuEntry::Action::ShowWindow: show_window(); break;
                case TrayMenuEntry::Action::None: break;
                // Everything but copying the URL and showing the window leaves as a signal, so an
                // action added to the enum is forwarded without a change here.
                default: emit command(what); break;
                }
            }, Qt::QueuedConnection);
        });
    }
    return menu;
}

void TrayController::update_tray_menu()
{
    if (!tray_icon_ || !is_in_tray_)
        return;
    // An unchanged menu stays as it is, so one the user holds open does not vanish.
    if (state_key() == tray_menu_key_)
        return;
    // Attach first, delete later: the icon does not own its menu and must not be left pointing at
    // a deleted one.
    QMenu* old = tray_icon_->contextMenu();
    tray_icon_->setContextMenu(create_tray_menu());
    if (old)
        old->deleteLater();
    show_state();
}

// Returns false without emitting when the window is not hidden in the tray, so the caller can show
// the message another way. True means the message was handed to the tray icon, not that the
// desktop displayed it.
bool TrayController::notify(const QString& message)
{
    if (!tray_icon_ || !is_in_tray_)
        return false;
    tray_icon_->showMessage(QStringLiteral("Velmora Server"), message, QSystemTrayIcon::Critical);
    emit notified(message);
    return true;
}

// Deletes the menu explicitly because its parent is the window, which outlives the icon. The
// pointer is cleared at once, while the objects wait for the event loop.
void TrayController::drop_tray_icon()
{
    if (!tray_icon_)
        return;
    tray_icon_->hide();
    if (QMenu* menu = tray_icon_->contextMenu())
        menu->deleteLater();
    tray_icon_->deleteLater();
    tray_icon_ = nullptr;
}

// Runs on each tick of the watch timer. show_window() stops that timer, so one loss of the tray is
// reported once.
void TrayController::check_tray()
{
    if (!is_in_tray_ || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The tray host went away (a panel restart, a crash): without the window the user would
    // have no way back to the launcher.
    show_window();
    log_(QStringLiteral("Tray icon stopped: the system tray went away"), LogLevel::Error);
}

// Also works when the window was never hidden: it then only raises and activates it, and logs the
// same line.
void TrayController::show_window()
{
    tray_watch_.stop();
    if (is_in_tray_ && tray_icon_)
        drop_tray_icon();
    is_in_tray_ = false;
    window_->show();
    window_->raise();
    window_->activateWindow();
    log_(QStringLiteral("Window restored from system tray"), LogLevel::Info);
}

void TrayController::copy_server_url()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(server_.url());
        log_(QStringLiteral("Server URL copied to clipboard"), LogLevel::Success);
    }
}
