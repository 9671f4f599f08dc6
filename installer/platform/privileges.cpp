/*
 * Chooses the password prompt and builds the quoted command lines used to start the installer
 * again with administrator rights. For Windows, each argument is quoted and the results are joined
 * into one string. For macOS, run_osascript_elevation() runs a script whose words are quoted for
 * the shell first and then escaped for AppleScript, since osascript reads the outer layer before
 * the shell sees the inner one.
 */
#include "installer/platform/privileges.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

QString password_asker(bool input_is_terminal, const QProcessEnvironment& environment)
{
    const bool graphical = !environment.value(QStringLiteral("DISPLAY")).isEmpty()
                           || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (input_is_terminal || !graphical)
        return QStringLiteral("sudo");
    const QStringList path =
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (QStandardPaths::findExecutable(QStringLiteral("pkexec"), path).isEmpty())
        return QStringLiteral("sudo");
    return QStringLiteral("pkexec");
}

QString graphical_password_note()
{
    return QStringLiteral("No terminal to ask for the administrator password on: the desktop asks for it "
                          "(pkexec)");
}

QString windows_quote_argument(const QString& argument)
{
    // An empty argument must be quoted too, or it would vanish from the joined string and shift
    // those after it.
    const bool plain = !argument.isEmpty()
                       && !argument.contains(QRegularExpression(QStringLiteral("[ \\t\\n\\v\"]")));
    if (plain)
        return argument;
    QString quoted = QStringLiteral("\"");
    // Backslashes are held back until the next character is known, because they are special only
    // before a quote. The text a\"b needs 1 * 2 + 1 = 3 backslashes before its quote, while those
    // in C:\my dir stay single.
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are read in pairs; one more escapes the quote.
            quoted += QString(backslashes * 2 + 1, u'\\') + u'"';
        } else {
            quoted += QString(backslashes, u'\\') + c;
        }
        backslashes = 0;
    }
    // Trailing backslashes sit before the closing quote, so they are doubled too.
    quoted += QString(backslashes * 2, u'\\') + u'"';
    return quoted;
}

QString windows_parameter_string(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& a : arguments)
        quoted << windows_quote_argument(a);
    return quoted.join(u' ');
}

QString shell_quote(const QString& word)
{
    QString body = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    body.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + body + u'\'';
}

QString applescript_string_escape(const QString& text)
{
    QString escaped = text;
    // Backslashes go first; done second, this would double the ones added in front of quotes.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return escaped;
}

QString macos_elevation_script(const QString& program, const QStringList& arguments)
{
    QStringList words{QStringLiteral("sudo"), shell_quote(program)};
    for (const QString& a : arguments)
        words << shell_quote(a);
    return QStringLiteral("do shell script \"") + applescript_string_escape(words.join(u' '))
           + QStringLiteral("\" with administrator privileges");
}

ElevationOutcome run_osascript_elevation(const QString& program, const QStringList& arguments)
{
    QProcess osascript;
    // The child's output goes straight to the installer's own output and error streams.
    osascript.setProcessChannelMode(QProcess::ForwardedChannels);
    osascript.start(QStringLiteral("osascript"),
                    {QStringLiteral("-e"), macos_elevation_script(program, arguments)});
    // The default outcome requests no exit, so the caller can tell a missing osascript from a
    // prompt that was shown.
    if (!osascript.waitForStarted(-1))
        return {};
    // Returns when the elevated copy has ended or the password prompt was refused; either
    // way this copy has done its part.
    osascript.waitForFinished(-1);
    // The status is 0 whatever osascript returned; its exit code is not read.
    return {true, 0};
}
