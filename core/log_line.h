#pragma once

#include <QString>
#include <QTime>

#include <functional>

enum class LogLevel { Info, Success, Warning, Error };

// Where a part sends its log lines: the window's console, a log file, a terminal or a test.
using LogSink = std::function<void(const QString& message, LogLevel level)>;

// Where text without a level goes: a terminal, the echo of a console's lines, a test's capture.
using TextSink = std::function<void(const QString& text)>;

// The launcher's symbols carry a blank after INFO and WARNING; the installer's do not.
enum class LogForm { Launcher, Installer };

QString log_symbol(LogLevel level, LogForm form);

// "INFO", "SUCCESS", "WARNING", "ERROR"; any other text counts as INFO.
LogLevel log_level_from_name(const QString& name);
// The level's name, as log_level_from_name reads it.
QString log_level_name(LogLevel level);

// "[HH:MM:SS] {symbol} {message}" without the trailing line feed.
QString format_log_line(const QTime& time, LogLevel level, const QString& message, LogForm form);
