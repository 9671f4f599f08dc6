#pragma once

#include <QString>

#include <optional>

// What a port setting must be: a whole decimal number, blanks around it allowed, from 1 to
// 65535. nullopt when it is one, otherwise the problem as the user reads it.
std::optional<QString> port_problem(const QString& text);
