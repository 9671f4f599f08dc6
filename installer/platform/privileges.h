#pragma once

#include <QString>
#include <QStringList>

// Whether the installer runs with administrator rights (root outside Windows).
bool check_admin();

// What became of an elevation request.
struct ElevationOutcome {
    bool exit_requested = false;  // the installer should now end with exit_status
    int exit_status = 0;
};

// Asks the system to start `program` again with `arguments` and administrator rights.
// Linux: replaces the running process with sudo and returns only when that failed.
// macOS: waits for osascript. Windows: ShellExecuteW with the "runas" verb.
ElevationOutcome request_elevation(const QString& program, const QStringList& arguments);

// The macOS way, usable on any system that has an `osascript` on its search path: runs it
// directly and waits. Not starting it at all gives no exit request.
ElevationOutcome run_osascript_elevation(const QString& program, const QStringList& arguments);

// One argument quoted so that the Windows C runtime (CommandLineToArgvW rules) reads it
// back unchanged.
QString windows_quote_argument(const QString& argument);
// The parameter string of ShellExecuteW: every argument quoted, joined by blanks.
QString windows_parameter_string(const QStringList& arguments);

// One word in single quotes for a POSIX shell.
QString shell_quote(const QString& word);
// The body of an AppleScript string literal holding `text`.
QString applescript_string_escape(const QString& text);
// do shell script "sudo 'program' 'arg'..." with administrator privileges
QString macos_elevation_script(const QString& program, const QStringList& arguments);
