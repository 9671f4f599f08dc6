#pragma once

#include "core/log_line.h"
#include "launcher/tray/tray_menu.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// The tray icon: hiding the window in the system tray, the menu, tooltip and icon that follow
// the server's state, a notice while the window is hidden, and giving the window back. It knows
// the server only through the facts it shows; the menu's commands leave as `command` for the
// launcher to carry out.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct ServerFacts {
        std::function<bool()> running;
        std::function<QString()> url;
        // The exit code while the server stands crashed; nothing otherwise.
        std::function<std::optional<int>()> crash_exit_code;
    };
    TrayController(QWidget* window, LogSink log, ServerFacts server, QObject* parent = nullptr);

    void show_in_tray();
    bool setup_tray_icon();
    QMenu* create_tray_menu();
    // Rebuilds the menu, and redraws the icon and tooltip, when the server's state changed
    // since they were made.
    void update_tray_menu();
    // A notice from the tray icon, shown only while the window is hidden in the tray; false
    // when it was not shown.
    bool notify(const QString& message);
    void show_window();
    void copy_server_url();
    // Gives the window back when the tray disappears while the window is hidden in it.
    void check_tray();
    void drop_tray_icon();

    bool is_in_tray() const { return is_in_tray_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }

    static constexpr int tray_start_delay_ms = 100;
    static constexpr int tray_watch_interval_ms = 1000;

signals:
    // A menu entry the launcher carries out (start, stop, restart, open folder, quit).
    void command(TrayMenuEntry::Action action);
    // A notice went out from the tray icon.
    void notified(const QString& message);
    // The window was asked into the tray, but this desktop has no tray: it stays as it is.
    void tray_unavailable();

private:
    QString state_key() const;
    // The icon and tooltip for the server's state.
    void show_state();

    QPointer<QWidget> window_;
    LogSink log_;
    ServerFacts server_;
    bool is_in_tray_ = false;
    QPointer<QSystemTrayIcon> tray_icon_;
    QString tray_menu_key_;  // the state the menu was built from
    QTimer tray_watch_;
};
