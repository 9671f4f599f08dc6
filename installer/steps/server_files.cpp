#include "installer/steps/server_files.h"

QString server_executable_name(Os os)
{
    switch (os) {
    case Os::Windows: return QStringLiteral("Velmora-Server.exe");
    case Os::MacOs: return QStringLiteral("Velmora-Server-macos");
    default: return QStringLiteral("Velmora-Server-linux");
    }
}

QString desktop_shortcut_name(Os os)
{
    switch (os) {
    case Os::Windows: return QStringLiteral("Velmora Server.lnk");
    case Os::MacOs: return QStringLiteral("Velmora Server.command");
    default: return QStringLiteral("velmora-server.desktop");
    }
}

namespace {

// Exec= splits its value at blanks and gives meaning to quotes, '$', '%' and a few more, so a
// path holding any of them is quoted the way the desktop entry format asks; a plain path is
// written as it is.
QString desktop_exec_value(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    bool plain = true;
    for (const QChar c : path)
        plain = plain && !reserved.contains(c);
    if (plain)
        return path;
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    // The general string escapes apply before the quoting rule, and '%' starts a field code.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\n', QStringLiteral("\\n"));
    quoted.replace(u'\t', QStringLiteral("\\t"));
    return quoted;
}

// Other values of a desktop entry are strings: a line break in a path must not start a key.
QString desktop_string(const QString& value)
{
    QString s = value;
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'\n', QStringLiteral("\\n"));
    s.replace(u'\r', QStringLiteral("\\r"));
    s.replace(u'\t', QStringLiteral("\\t"));
    return s;
}

// Inside bash double quotes '$', '`', '\' and '"' still act; escaped, the path is only a path.
QString bash_double_quoted(const QString& text)
{
    QString s;
    for (const QChar c : text) {
        if (c == u'$' || c == u'`' || c == u'\\' || c == u'"')
            s += u'\\';
        s += c;
    }
    return u'"' + s + u'"';
}

// Inside PowerShell double quotes '$' expands and '`' escapes, and the typographic double
// quotes end the string as '"' does; each is made literal with a backtick.
QString powershell_double_quoted(const QString& text)
{
    QString s;
    for (const QChar c : text) {
        if (c == u'$' || c == u'`' || c == u'"' || c == QChar(0x201C) || c == QChar(0x201D)
            || c == QChar(0x201E))
            s += u'`';
        s += c;
    }
    return u'"' + s + u'"';
}

// The script runs on Windows whatever machine built it, so the separators are its own.
QString windows_path(QString path)
{
    return path.replace(u'/', u'\\');
}

}  // namespace

QStringList linux_desktop_entry(const QString& executable, const QString& install_dir,
                                const QString& icon)
{
    QStringList lines{QStringLiteral("[Desktop Entry]"), QStringLiteral("Version=1.0"),
                      QStringLiteral("Name=Velmora Server"),
                      QStringLiteral("Comment=AI Music Generation Server"),
                      u"Exec="_qs + desktop_exec_value(executable),
                      u"Path="_qs + desktop_string(install_dir)};
    if (!icon.isEmpty())
        lines << u"Icon="_qs + desktop_string(icon);
    lines << QStringLiteral("Terminal=false") << QStringLiteral("Type=Application")
          << QStringLiteral("Categories=AudioVideo;Audio;");
    return lines;
}

QStringList macos_command_script(const QString& executable, const QString& install_dir)
{
    return {QStringLiteral("#!/bin/bash"), u"cd "_qs + bash_double_quoted(install_dir),
            u"exec "_qs + bash_double_quoted(executable)};
}

QString windows_shortcut_script(const QString& executable, const QString& desktop,
                                const QString& install_dir, const QString& icon)
{
    const QString link = windows_path(desktop + u"/Velmora Server.lnk"_qs);
    QStringList lines{
        QStringLiteral("$WshShell = New-Object -ComObject WScript.Shell"),
        u"$Shortcut = $WshShell.CreateShortcut("_qs + powershell_double_quoted(link) + u')',
        u"$Shortcut.TargetPath = "_qs + powershell_double_quoted(windows_path(executable)),
        u"$Shortcut.WorkingDirectory = "_qs + powershell_double_quoted(windows_path(install_dir)),
        u"$Shortcut.Description = "_qs + powershell_double_quoted(u"Velmora AI Music Generation Server"_qs),
    };
    if (!icon.isEmpty())
        lines << u"$Shortcut.IconLocation = "_qs + powershell_double_quoted(windows_path(icon));
    lines << QStringLiteral("$Shortcut.Save()");
    return lines.join(u'\n');
}

QByteArray text_file_bytes(Os os, const QStringList& lines)
{
    const QString end = os == Os::Windows ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    for (const QString& line : lines)
        text += line + end;
    return text.toLocal8Bit();
}
