/*
 * Makes the decisions of a server launch that need no running process: which Python to use, how
 * keys are handled, what the argument list is, and how an output line is labelled. The functions
 * keep no state between calls. A start looks for the interpreter first, then settles the mode, and
 * builds the command from both results.
 */
#include "launcher/server/server_command.h"

#include <QDir>

QString find_interpreter(Os os, const QString& installation_dir,
                         const std::function<bool(const QString&)>& exists,
                         const std::function<QString(const QString&)>& find_on_path)
{
    const bool windows = os == Os::Windows;
    const QStringList relative =
        windows ? QStringList{QStringLiteral("env/Scripts/python.exe"), QStringLiteral("venv/Scripts/python.exe")}
                : QStringList{QStringLiteral("env/bin/python"), QStringLiteral("venv/bin/python"),
                              QStringLiteral("env/bin/python3"), QStringLiteral("venv/bin/python3")};
    const QDir dir(installation_dir);
    // List order is priority: on Unix a folder holding only venv/bin/python3 matches on the fourth
    // try.
    for (const QString& candidate : relative) {
        const QString path = dir.filePath(candidate);
        if (exists(path))
            return path;
    }
    const QStringList names = windows ? QStringList{QStringLiteral("python.exe"), QStringLiteral("python3.exe")}
                                      : QStringList{QStringLiteral("python"), QStringLiteral("python3")};
    for (const QString& name : names) {
        const QString found = find_on_path(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QStringList server_command_line(const QString& interpreter, const QString& main_py,
                                const ServerSettings& s, bool use_stored_keys)
{
    // Each option and its value are separate elements, so a model path with spaces stays one
    // argument without quoting.
    QStringList command{interpreter,
                        main_py,
                        QStringLiteral("--host"),
                        s.host,
                        QStringLiteral("--port"),
                        s.port,
                        QStringLiteral("--model-path"),
                        s.model_path,
                        QStringLiteral("--environment"),
                        s.environment,
                        QStringLiteral("--audio-model"),
                        s.audio_model};
    if (use_stored_keys)
        command << QStringLiteral("--use-stored-keys");
    return command;
}

AuthMode auth_mode(const QString& environment, bool have_keys)
{
    if (environment == u"prod")
        return AuthMode::StoredKeysProduction;
    // Keys count in "dev" alone: ("dev", true) gives AskUser, ("dev", false) gives Bypass.
    if (environment == u"dev" && have_keys)
        return AuthMode::AskUser;
    return AuthMode::Bypass;
}

std::optional<ServerLogLine> classify_server_line(const QString& raw)
{
    QString line = raw;
    // Trailing whitespace goes, leading indentation stays, so "  File x\r\n" becomes "  File x"
    // and tracebacks keep their shape.
    while (!line.isEmpty() && line.back().isSpace())
        line.chop(1);
    if (line.isEmpty())
        return std::nullopt;
    // Tested before the warnings, so a line containing both words is logged as an error.
    if (line.contains(u"ERROR") || line.contains(u"Exception") || line.contains(u"Traceback"))
        return ServerLogLine{QStringLiteral("[SERVER ERROR] ") + line, LogLevel::Error, {}};
    if (line.contains(u"WARNING") || line.contains(QStringLiteral("\u26A0\uFE0F")))
        return ServerLogLine{QStringLiteral("[SERVER] ") + line, LogLevel::Warning, {}};
    return ServerLogLine{QStringLiteral("[SERVER] ") + line, LogLevel::Info, {}};
}
