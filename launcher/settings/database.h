#pragma once

#include "core/errors.h"

#include <QString>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

// How long a connection waits on a lock held by another connection (the running server).
constexpr int database_busy_timeout_ms = 5000;

// A fresh read-write connection that creates the file when missing. Every operation on
// config.db opens its own and drops it when done.
SQLite::Database open_database(const QString& path);

// Runs `body`, turning database failures into VelmoraError with SQLite's own description.
template <typename F>
auto with_database(F&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const SQLite::Exception& e) {
        throw VelmoraError(QString::fromUtf8(e.what()));
    }
}

inline void bind_text(SQLite::Statement& statement, int index, const QString& value)
{
    statement.bind(index, value.toStdString());
}

inline QString column_text(const SQLite::Statement& statement, int index)
{
    return QString::fromStdString(statement.getColumn(index).getString());
}
