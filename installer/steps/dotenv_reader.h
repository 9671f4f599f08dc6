#pragma once

#include <QString>

#include <optional>

// The line (from 1) of the first statement in a .env text that python-dotenv, the server's
// reader, cannot parse (it would skip it with a warning, and the server would miss the value);
// nullopt when it reads every statement.
std::optional<int> dotenv_unparsable_line(const QString& text);
