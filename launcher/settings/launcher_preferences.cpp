/*
 * Keeps three on/off choices in an ini file. The public getters and setters only pair a fixed key
 * with value() or set_value(), which open the file anew for each call, so the object itself holds
 * nothing but the path. A key that was never written reads as false.
 */
#include "launcher/settings/launcher_preferences.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString login_key = QStringLiteral("startup/start_at_login");
const QString server_key = QStringLiteral("startup/start_server_at_launch");
const QString restart_key = QStringLiteral("server/restart_after_crash");

}  // namespace

QString launcher_ini_path(const QString& db_path)
{
    // Works on the path text alone, so config.db need not exist: /a/config.db gives
    // /a/launcher.ini.
    return QFileInfo(db_path).dir().filePath(QStringLiteral("launcher.ini"));
}

LauncherPreferences::LauncherPreferences(QString file) : file_(std::move(file)) {}

bool LauncherPreferences::start_at_login() const
{
    return value(login_key);
}

void LauncherPreferences::set_start_at_login(bool on)
{
    set_value(login_key, on);
}

bool LauncherPreferences::start_server_at_launch() const
{
    return value(server_key);
}

void LauncherPreferences::set_start_server_at_launch(bool on)
{
    set_value(server_key, on);
}

bool LauncherPreferences::restart_after_crash() const
{
    return value(restart_key);
}

void LauncherPreferences::set_restart_after_crash(bool on)
{
    set_value(restart_key, on);
}

bool LauncherPreferences::value(const QString& key) const
{
    const QSettings settings(file_, QSettings::IniFormat);
    return settings.value(key, false).toBool();
}

void LauncherPreferences::set_value(const QString& key, bool on)
{
    QSettings settings(file_, QSettings::IniFormat);
    settings.setValue(key, on);
    // setValue only changes memory. Writing out here lets status() show a failure that the
    // destructor's own flush would leave unreported.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw VelmoraError(QStringLiteral("cannot write ") + file_);
}
