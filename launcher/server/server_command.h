#pragma once

#include "core/log_line.h"
#include "core/os.h"

#include <QString>
#include <QTime>
#include <QStringList>

#include <functional>
#include <optional>

// The interpreter of the installation's virtual environment: the first of the system's
// candidates that exists, else the first of its names found on the search path; empty if none.
QString find_interpreter(Os os, const QString& installation_dir,
                         const std::function<bool(const QString&)>& exists,
                         const std::function<QString(const QString&)>& find_on_path);

struct ServerSettings {
    QString host;
    QString port;
    QString model_path;
    QString environment;
    QString audio_model;
};

// interpreter main.py --host … --port … --model-path … --environment … --audio-model …
// [--use-stored-keys]; the settings go as they stand, untrimmed.
QStringList server_command_line(const QString& interpreter, const QString& main_py,
                                const ServerSettings& settings, bool use_stored_keys);

// How the server is asked to authenticate clients.
enum class AuthMode { StoredKeysProduction, AskUser, Bypass };
AuthMode auth_mode(const QString& environment, bool have_keys);

// A server output line as it goes to the log, or nothing for a blank line.
struct ServerLogLine {
    QString message;
    LogLevel level;
    QTime time;  // when the line arrived from the server
};
std::optional<ServerLogLine> classify_server_line(const QString& raw);
