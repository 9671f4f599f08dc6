#pragma once

#include <QList>
#include <QString>

// One line of the tray menu as the state dictates it.
struct TrayMenuEntry {
    enum class Action { None, CopyUrl, OpenInBrowser, Start, Stop, Restart, ShowWindow, OpenFolder, Quit };
    QString text;  // empty: a separator
    bool enabled = false;
    Action action = Action::None;
};

QList<TrayMenuEntry> tray_menu_entries(bool server_running, const QString& server_url);
