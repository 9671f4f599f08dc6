#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Whether the installer runs with administrator rights (root outside Windows).
bool check_admin();

// What became of an elevation request.
struct ElevationOutcome {
    bool exit_requested = false;  // the installer should now end with exit_status
    int exit_status = 0;
};

// Whether standard input is a terminal, where `sudo` can ask for a password.
bool standard_input_is_terminal();

// What asks for the administrator password outside Windows and macOS. `sudo` asks on the
// terminal the installer was started from; started from its menu entry there is none, and
// the desktop's own prompt is the way: "pkexec" when standard input is no terminal, a
// graphical session is there (DISPLAY or WAYLAND_DISPLAY) and pkexec is on the search path;
// "sudo" otherwise.
QString password_asker(bool input_is_terminal, const QProcessEnvironment& environment);
// The log line that says a password prompt comes from the desktop, not the terminal.
QString graphical_password_note();

// Asks the system to start `program` again with `arguments` and administrator rights.
// Linux: replaces the running process with sudo (pkexec where password_asker() says so) and
// returns only when that failed.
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
