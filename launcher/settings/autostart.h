#pragma once

#include "core/os.h"

#include <QProcessEnvironment>
#include <QString>

// "Start the launcher when I log in": one small entry per system that the desktop session
// reads at login. Linux: an XDG autostart desktop entry; macOS: a per-user LaunchAgent;
// Windows: a value under the user's Run key.
struct AutostartEntry {
    enum class Kind { File, RunKey };
    Kind kind = Kind::File;
    QString location;  // the file, or the registry key that holds the value
    QString name;      // the value's name under the Run key
    QString content;   // the file's text, or the value's data
};

inline const QString windows_run_key =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// The entry that starts `program` at login on `os`. `home` and `environment` locate the user's
// folders (XDG_CONFIG_HOME on Linux).
AutostartEntry autostart_entry(Os os, const QString& program, const QString& home,
                               const QProcessEnvironment& environment);

// The entry made or removed for this system. Throw VelmoraError with the system's reason.
void set_autostart(const AutostartEntry& entry, bool on);
bool autostart_present(const AutostartEntry& entry);

// Shared by the systems whose entry is a file: written whole or removed.
void write_autostart_file(const AutostartEntry& entry, bool on);
