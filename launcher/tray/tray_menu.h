#pragma once

#include <QList>
#include <QString>

#include <optional>

// One line of the tray menu as the state dictates it.
struct TrayMenuEntry {
    enum class Action { None, CopyUrl, OpenInBrowser, Start, Stop, Restart, ShowWindow, OpenFolder, Quit };
    QString text;  // empty: a separator
    bool enabled = false;
    Action action = Action::None;
};

// The server's state in words, for the tray menu and the control tab alike.
QString running_status_text();
QString stopped_status_text();
// "Crashed (exit code N)", and with the state's sign in front.
QString crashed_text(int exit_code);
QString crashed_status_text(int exit_code);

// `crash_exit_code`: set while the server stands crashed.
QList<TrayMenuEntry> tray_menu_entries(bool server_running, const QString& server_url,
                                       std::optional<int> crash_exit_code = std::nullopt);
