#pragma once

#include "core/os.h"

#include <QString>
#include <QStringList>

// The server's prebuilt program in bin/ and the Desktop shortcut to it, per system.
QString server_executable_name(Os os);
QString desktop_shortcut_name(Os os);

// The freedesktop entry; `icon` empty leaves the Icon line out.
QStringList linux_desktop_entry(const QString& executable, const QString& install_dir,
                                const QString& icon);
// The double-clickable macOS script: go to the installation, then become the server.
QStringList macos_command_script(const QString& executable, const QString& install_dir);
// The PowerShell script that has WScript.Shell write "Velmora Server.lnk"; `icon` empty sets none.
QString windows_shortcut_script(const QString& executable, const QString& desktop,
                                const QString& install_dir, const QString& icon);

// Lines as a file's bytes: each ended by a line break, CR LF on Windows, in the system's encoding.
QByteArray text_file_bytes(Os os, const QStringList& lines);
