#pragma once

#include <QString>

// The launcher's own start-up choices, kept beside config.db in a small ini file rather than in
// config.db: the server reads config.db, and a row there would also end the first-launch wizard.
// The ini file beside config.db at `db_path`.
QString launcher_ini_path(const QString& db_path);

class LauncherPreferences {
public:
    // `file`: the ini file, e.g. launcher.ini in config.db's folder.
    explicit LauncherPreferences(QString file);

    // "Start the launcher when I log in"
    bool start_at_login() const;
    void set_start_at_login(bool on);
    // "Start the server when the launcher starts"
    bool start_server_at_launch() const;
    void set_start_server_at_launch(bool on);
    // "Restart the server after a crash"
    bool restart_after_crash() const;
    void set_restart_after_crash(bool on);

    const QString& file() const { return file_; }

private:
    bool value(const QString& key) const;
    void set_value(const QString& key, bool on);

    QString file_;
};
