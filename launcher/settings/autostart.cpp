/*
 * Describes how a program is started at login and, where that is a file, writes or removes it.
 * autostart_entry() only builds the description and touches neither disk nor registry;
 * write_autostart_file() then acts on its location and content. The program path is escaped
 * differently for each format, since a raw path could break the entry.
 */
#include "launcher/settings/autostart.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Exec= quoting of the desktop entry format: the path in double quotes with the double quote,
// backquote, dollar and backslash escaped by a backslash; then every backslash doubled again for
// the string value, and every percent sign doubled for the field codes.
QString desktop_exec(const QString& program)
{
    // For /opt/a$b the loop gives /opt/a\$b, and the doubling below gives /opt/a\\$b. One
    // backslash in the path ends up as four.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Has to follow the loop, so that the backslashes added there are doubled as well.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

// Escapes the characters that XML reserves, so a path with an ampersand or angle bracket leaves
// the plist well formed.
QString xml_text(const QString& text)
{
    return text.toHtmlEscaped();
}

}  // namespace

AutostartEntry autostart_entry(Os os, const QString& program, const QString& home,
                               const QProcessEnvironment& environment)
{
    AutostartEntry entry;
    switch (os) {
    case Os::Windows:
        entry.kind = AutostartEntry::Kind::RunKey;
        entry.location = windows_run_key;
        entry.name = QStringLiteral("Velmora Launcher");
        // toNativeSeparators() changes slashes only when running on Windows; the replace gives the
        // same text on other systems. The quotes keep a path such as C:\Program Files\x.exe
        // together as one program.
        entry.content = u'"' + QDir::toNativeSeparators(program).replace(u'/', u'\\') + u'"';
        break;
    case Os::MacOs:
        // kind keeps its default, File, and name stays empty, since only a registry value needs
        // one. The Linux case does the same.
        entry.location = QDir(home).filePath(QStringLiteral("Library/LaunchAgents/org.velmora.launcher.plist"));
        entry.content = QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n<dict>\n"
                            "  <key>Label</key>\n  <string>org.velmora.launcher</string>\n"
                            "  <key>ProgramArguments</key>\n  <array>\n    <string>")
                        + xml_text(program)
                        + QStringLiteral("</string>\n  </array>\n"
                                         "  <key>RunAtLoad</key>\n  <true/>\n"
                                         "  <key>ProcessType</key>\n  <string>Interactive</string>\n"
                                         "</dict>\n</plist>\n");
        break;
    case Os::Linux:
    case Os::Other: {
        const QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
        // An unset, empty or relative XDG_CONFIG_HOME is not absolute, so it falls back to .config
        // under home: /home/a gives /home/a/.config/autostart/velmora-launcher.desktop.
        const QString base = QDir::isAbsolutePath(config) ? config : QDir(home).filePath(QStringLiteral(".config"));
        entry.location = QDir(base).filePath(QStringLiteral("autostart/velmora-launcher.desktop"));
        entry.content = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmora Launcher\n"
                                       "Comment=Control panel of the Velmora music server\nExec=")
                        + desktop_exec(program)
                        + QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        break;
    }
    }
    return entry;
}

void write_autostart_file(const AutostartEntry& entry, bool on)
{
    if (!on) {
        QFile file(entry.location);
        // A file that is already gone counts as removed, so switching off twice is no error.
        if (file.exists() && !file.remove())
            throw VelmoraError(QStringLiteral("cannot remove ") + entry.location + QStringLiteral(": ")
                               + file.errorString());
        return;
    }
    // The autostart folder may not exist yet on a new account; mkpath() creates missing parents
    // and also succeeds when the folder is there.
    const QString folder = QFileInfo(entry.location).absolutePath();
    if (!QDir().mkpath(folder))
        throw VelmoraError(QStringLiteral("cannot create the folder ") + folder);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure leaves
    // an earlier entry untouched. The chain below stops at the first step that fails, and
    // errorString() then tells of that step.
    QSaveFile file(entry.location);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.content.toUtf8()) < 0 || !file.commit())
        throw VelmoraError(QStringLiteral("cannot write ") + entry.location + QStringLiteral(": ")
                           + file.errorString());
}
