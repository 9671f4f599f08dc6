#pragma once

#include <QStringList>

#include <optional>

// What `--help` or `--version` prints (desktop programs answer them without opening a
// window), or nothing when the launcher should start. Other arguments are left to Qt, whose
// own options (-platform, -style…) QApplication reads and removes.
std::optional<QString> command_line_answer(const QStringList& arguments, const QString& version);

// The arguments after the first "--", which a later start hands to the launcher already running.
QStringList forwarded_arguments(const QStringList& arguments);
