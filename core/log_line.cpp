/*
 * Turns a log level into its symbol, its name and the finished line, and a name back into a level.
 * Info is the fallback in both directions.
 */
#include "core/log_line.h"

QString log_symbol(LogLevel level, LogForm form)
{
    const bool launcher = form == LogForm::Launcher;
    switch (level) {
    case LogLevel::Success:
        return QStringLiteral("\u2705");
    case LogLevel::Warning:
        return launcher ? QStringLiteral("\u26A0\uFE0F ") : QStringLiteral("\u26A0\uFE0F");
    case LogLevel::Error:
        return QStringLiteral("\u274C");
    case LogLevel::Info:
        // Info leaves the switch for the return below it, so a value without a case of its own
        // gets the Info symbol too.
        break;
    }
    return launcher ? QStringLiteral("\u2139\uFE0F ") : QStringLiteral("\u2139\uFE0F");
}

// The match is exact and case-sensitive: "warning" gives Info.
LogLevel log_level_from_name(const QString& name)
{
    if (name == u"SUCCESS")
        return LogLevel::Success;
    if (name == u"WARNING")
        return LogLevel::Warning;
    if (name == u"ERROR")
        return LogLevel::Error;
    return LogLevel::Info;
}

QString log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Success:
        return QStringLiteral("SUCCESS");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Info:
        break;
    }
    return QStringLiteral("INFO");
}

QString format_log_line(const QTime& time, LogLevel level, const QString& message, LogForm form)
{
    // A launcher warning ends up with two blanks before its message, one from the symbol and one
    // added here.
    return u'[' + time.toString(QStringLiteral("HH:mm:ss")) + u"] " + log_symbol(level, form) + u' '
           + message;
}
