// The tray icon: hiding the window in the system tray, the state-driven menu and its actions.
#include "launcher/tray/tray_icon_image.h"
#include "launcher/tray/tray_menu.h"
#include "launcher/velmora_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

// The window is hidden only after the icon has been built, so a missing tray or a failed drawing
// leaves it on screen.
void VelmoraLauncher::show_in_tray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        prompts_.show_info(QStringLiteral("Not Available"),
                           QStringLiteral("Minimizing to the system tray needs a system tray and image "
                                          "support, and this desktop offers no system tray."));
        return;
    }
    if (!setup_tray_icon())
        return;
    root_->hide();
    is_in_tray_ = true;
    tray_watch_.start(tray_watch_interval_ms);
    // The icon appears only after a delay, in which show_window() may already have dropped it, so
    // both conditions are checked again. Passing this as context cancels the call if the launcher
    // is destroyed first.
    QTimer::singleShot(tray_start_delay_ms, this, [this] {
        if (!tray_icon_ || !is_in_tray_)
            return;
        tray_icon_->show();
        // An icon that did not appear would leave the user with neither window nor menu, so the
        // window comes back.
        if (!tray_icon_->isVisible()) {
            log(QStringLiteral("Error starting tray icon: the tray did not accept the icon"), LogLevel::Error);
            show_window();
        }
    });
    log(QStringLiteral("Application minimized to system tray"), LogLevel::Success);
}

// Draws the image before dropping the old icon, so a failed drawing leaves an existing icon in
// place.
bool VelmoraLauncher::setup_tray_icon()
{
    const QImage image = draw_tray_icon_image();
    if (image.isNull()) {
        log(QStringLiteral("Error setting up tray icon: the icon image could not be drawn"), LogLevel::Error);
        return false;
    }
    drop_tray_icon();
    tray_icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image)), this);
    tray_icon_->setObjectName(QStringLiteral("velmora"));
    tray_icon_->setToolTip(QStringLiteral("Velmora Server"));
    // The tray icon does not take ownership of its menu, which is why update_tray_menu() and
    // drop_tray_icon() delete it themselves.
    tray_icon_->setContextMenu(create_tray_menu());
    log(QStringLiteral("Tray icon configured with green triangle ✅"));
    return true;
}

QMenu* VelmoraLauncher::create_tray_menu()
{
    // "1" or "0" for running, followed by the URL. Recorded at build time so update_tray_menu()
    // can tell whether this menu is out of date.
    tray_menu_key_ = QString::number(is_server_running_) + server_url_.get();
    auto* menu = new QMenu(root_);
    menu->setObjectName(QStringLiteral("tray_menu"));
    for (const TrayMenuEntry& entry : tray_menu_entries(is_server_running_, server_url_.get())) {
        if (entry.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // Copied because the lambdas run long after the temporary entry list is gone.
        const TrayMenuEntry::Action what = entry.action;
        if (what == TrayMenuEntry::Action::None)
            continue;
        // Performed after the menu has closed, on the UI thread, like any other click.
        connect(action, &QAction::triggered, this, [this, what] {
            QMetaObject::invokeMethod(this, [this, what] {
                switch (what) {
                case TrayMenuEntry::Action::CopyUrl: copy_server_url(); break;
                case TrayMenuEntry::Action::Start: start_server(); break;
                case TrayMenuEntry::Action::Stop: stop_server(); break;
                case TrayMenuEntry::Action::Restart: restart_server(); break;
                case TrayMenuEntry::Action::ShowWindow: show_window(); break;
                case TrayMenuEntry::Action::OpenFolder: open_project_folder(); break;
                case TrayMenuEntry::Action::Quit: quit_application(); break;
                case TrayMenuEntry::Action::None: break;
                }
            }, Qt::QueuedConnection);
        });
    }
    return menu;
}

// Does nothing while the window is on screen, because show_in_tray() builds a fresh menu anyway.
void VelmoraLauncher::update_tray_menu()
{
    if (!tray_icon_ || !is_in_tray_)
        return;
    // An unchanged menu stays as it is, so one the user holds open does not vanish.
    const QString key = QString::number(is_server_running_) + server_url_.get();
    if (key == tray_menu_key_)
        return;
    // The new menu is attached before the old one is deleted, so the icon never refers to a dead
    // menu. Deletion waits for the event loop in case the old menu is still handling an event.
    QMenu* old = tray_icon_->contextMenu();
    tray_icon_->setContextMenu(create_tray_menu());
    if (old)
        old->deleteLater();
}

// Can be called with no icon present, as setup_tray_icon() does on first use. The menu is deleted
// separately because its parent is the root window, not the icon.
void VelmoraLauncher::drop_tray_icon()
{
    if (!tray_icon_)
        return;
    tray_icon_->hide();
    if (QMenu* menu = tray_icon_->contextMenu())
        menu->deleteLater();
    tray_icon_->deleteLater();
    // Cleared at once although the object lives until the event loop deletes it, so later checks
    // already see no icon.
    tray_icon_ = nullptr;
}

// Acts only while the window is hidden and the tray is gone. show_window() stops the watch, so the
// loss is handled and logged once.
void VelmoraLauncher::check_tray()
{
    if (!is_in_tray_ || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The tray host went away (a panel restart, a crash): without the window the user would
    // have no way back to the launcher.
    show_window();
    log(QStringLiteral("Tray icon stopped: the system tray went away"), LogLevel::Error);
}

// Undoes show_in_tray(): it stops the watch, drops the icon and clears the flag before showing the
// window. With the window already visible it still raises and activates it.
void VelmoraLauncher::show_window()
{
    tray_watch_.stop();
    if (is_in_tray_ && tray_icon_)
        drop_tray_icon();
    is_in_tray_ = false;
    root_->show();
    root_->raise();
    root_->activateWindow();
    log(QStringLiteral("Window restored from system tray"));
}

void VelmoraLauncher::copy_server_url()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(server_url_.get());
        log(QStringLiteral("Server URL copied to clipboard"), LogLevel::Success);
    }
}

// With a running server, quitting waits: finish is handed to stop_server() inside a callback and
// runs quit_pause_ms after that callback is called. Otherwise it runs immediately.
void VelmoraLauncher::quit_application()
{
    auto finish = [this] {
        // Hides the icon before the main loop ends, so it does not linger in the tray.
        if (is_in_tray_ && tray_icon_)
            drop_tray_icon();
        end_main_loop();
    };
    if (is_server_running_)
        stop_server([this, finish] { QTimer::singleShot(quit_pause_ms, this, finish); });
    else
        finish();
}
