/*
 * Opens or creates the database file; a missing parent folder makes the open throw.
 */
#include "launcher/settings/database.h"

SQLite::Database open_database(const QString& path)
{
    return SQLite::Database(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                            database_busy_timeout_ms);
}
