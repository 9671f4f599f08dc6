/*
 * Works out the user's configuration folder from the system, environment and home passed in,
 * without touching the disk.
 */
#include "launcher/settings/config_location.h"

#include <QDir>

QString config_folder(Os os, const QProcessEnvironment& environment, const QString& home)
{
    const QDir home_dir(home);
    switch (os) {
    case Os::Windows: {
        const QString appdata = environment.value(QStringLiteral("APPDATA"));
        // With APPDATA unset or empty, home C:/Users/a gives C:/Users/a/AppData/Roaming/Velmora.
        const QString base =
            appdata.isEmpty() ? home_dir.filePath(QStringLiteral("AppData/Roaming")) : appdata;
        return QDir(base).filePath(QStringLiteral("Velmora"));
    }
    case Os::MacOs:
        return home_dir.filePath(QStringLiteral("Library/Application Support/Velmora"));
    case Os::Linux:
    case Os::Other:
        break;
    }
    const QString xdg = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // A relative value is invalid by the XDG rules, and would move with the working folder.
    const QString base = xdg.isEmpty() || QDir::isRelativePath(xdg) ? home_dir.filePath(QStringLiteral(".config")) : xdg;
    // Lower case here, unlike the other systems; the difference matters on case-sensitive file
    // systems. Home /home/a without XDG_CONFIG_HOME gives /home/a/.config/velmora.
    return QDir(base).filePath(QStringLiteral("velmora"));
}
