/*
 * Stores settings and API keys in two tables of an SQLite file. Each method opens its own
 * connection inside with_database() and closes it on leaving, so no connection or statement
 * outlives a call. initialize() creates the tables or upgrades older ones, and has to run on a new
 * file before the other methods can find them. Config values are stored as given, with
 * is_encrypted recording which kind they are; only the key migration encrypts anything here.
 */
#include "launcher/settings/config_store.h"

#include "core/secure_storage.h"
#include "launcher/settings/database.h"

#include <SQLiteCpp/Transaction.h>

#include <QSet>

namespace {

// IF NOT EXISTS leaves an older table as it is, so a column added here must also be added to
// credit_columns to reach existing files.
const char* const api_keys_table =
    "CREATE TABLE IF NOT EXISTS api_keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key_value_encrypted TEXT UNIQUE NOT NULL,"
    " name TEXT,"
    " is_limited INTEGER DEFAULT 1,"
    " is_expired INTEGER DEFAULT 0,"
    " total_credits INTEGER DEFAULT 50,"
    " credits_used INTEGER DEFAULT 0,"
    " date_of_expiration TEXT,"
    " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    " last_used TIMESTAMP)";

const char* const config_table =
    "CREATE TABLE IF NOT EXISTS config ("
    " key TEXT PRIMARY KEY,"
    " value TEXT,"
    " is_encrypted INTEGER DEFAULT 0)";

// Column 1 of each table_info row is the column's name; a table that does not exist gives an empty
// set. The table name is pasted into the SQL, so pass only fixed names.
QSet<QString> column_names(SQLite::Database& db, const char* table)
{
    QSet<QString> names;
    SQLite::Statement query(db, std::string("PRAGMA table_info(") + table + ")");
    while (query.executeStep())
        names.insert(column_text(query, 1));
    return names;
}

// Columns that older files lack, in the order they are added.
struct AddedColumn {
    const char* name;
    const char* definition;
};
// Keep these definitions equal to those in api_keys_table. Existing rows take the default, and
// SQLite refuses to add a column that is UNIQUE or defaults to CURRENT_TIMESTAMP.
constexpr AddedColumn credit_columns[] = {
    {"is_limited", "INTEGER DEFAULT 1"},
    {"is_expired", "INTEGER DEFAULT 0"},
    {"total_credits", "INTEGER DEFAULT 50"},
    {"credits_used", "INTEGER DEFAULT 0"},
    {"date_of_expiration", "TEXT"},
};

}  // namespace

void ConfigStore::initialize(const SecureStorage& storage, const LogSink& log) const
{
    with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // The whole upgrade is one transaction, rolled back if anything throws before commit().
        // Without it, a failed encryption after the DROP below would lose the keys.
        SQLite::Transaction transaction(db);
        db.exec(api_keys_table);
        db.exec(config_table);

        const QSet<QString> existing = column_names(db, "api_keys");
        for (const AddedColumn& column : credit_columns) {
            if (existing.contains(QLatin1String(column.name)))
                continue;
            db.exec(std::string("ALTER TABLE api_keys ADD COLUMN ") + column.name + ' '
                    + column.definition);
            log(QStringLiteral("Added column ") + QLatin1String(column.name)
                    + QStringLiteral(" to api_keys table"),
                LogLevel::Success);
        }

        // A key_value column marks a table that still holds keys as plain text. The rebuilt table
        // has no such column, so the migration does not run again.
        if (column_names(db, "api_keys").contains(QStringLiteral("key_value"))) {
            log(QStringLiteral("Migrating API keys to encrypted storage..."), LogLevel::Warning);
            QList<std::pair<QString, QString>> pairs;
            // Runs parallel to pairs, index by index, so that a NULL name can be written back as
            // NULL rather than as text.
            QList<bool> name_is_null;
            {
                // The inner block ends the statement before the DROP, because SQLite will not drop
                // a table while a read on it is active.
                SQLite::Statement read(db, "SELECT key_value, name FROM api_keys");
                while (read.executeStep()) {
                    pairs.append({column_text(read, 0), column_text(read, 1)});
                    name_is_null.append(read.getColumn(1).isNull());
                }
            }
            db.exec("DROP TABLE api_keys");
            db.exec(api_keys_table);
            // Only key and name are carried over. Migrated keys get new ids and start as limited,
            // with 50 credits and none used.
            SQLite::Statement insert(
                db, "INSERT INTO api_keys (key_value_encrypted, name, is_limited, total_credits,"
                    " credits_used) VALUES (?, ?, 1, 50, 0)");
            for (qsizetype i = 0; i < pairs.size(); ++i) {
                bind_text(insert, 1, storage.encrypt(pairs[i].first));
                // bind() with an index alone binds NULL.
                if (name_is_null[i])
                    insert.bind(2);
                else
                    bind_text(insert, 2, pairs[i].second);
                insert.exec();
                // A statement that has run must be reset before new values can be bound to it.
                insert.reset();
            }
            log(QStringLiteral("Migrated %1 API keys to encrypted storage with credit system")
                    .arg(pairs.size()),
                LogLevel::Success);
        }

        // Catches a config table from before the flag existed. Its rows take the default 0 and so
        // count as plain.
        if (!column_names(db, "config").contains(QStringLiteral("is_encrypted"))) {
            log(QStringLiteral("Adding encryption support to config table..."), LogLevel::Warning);
            db.exec("ALTER TABLE config ADD COLUMN is_encrypted INTEGER DEFAULT 0");
            log(QStringLiteral("Config table updated with encryption support"), LogLevel::Success);
        }
        transaction.commit();
    });
}

QList<ConfigRow> ConfigStore::read_config() const
{
    return with_database([&] {
        SQLite::Database db = open_database(db_path_);
        SQLite::Statement query(db, "SELECT key, value, is_encrypted FROM config");
        QList<ConfigRow> rows;
        while (query.executeStep())
            rows.append({column_text(query, 0), column_text(query, 1),
                         query.getColumn(2).getInt() != 0});
        return rows;
    });
}

void ConfigStore::write_plain(const QList<std::pair<QString, QString>>& rows) const
{
    with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // Either all rows are stored or none. If a key occurs twice in the list, the later value
        // wins.
        SQLite::Transaction transaction(db);
        // REPLACE swaps the whole row, so a key stored encrypted before becomes plain, with its
        // flag back at 0.
        SQLite::Statement insert(
            db, "INSERT OR REPLACE INTO config (key, value, is_encrypted) VALUES (?, ?, 0)");
        for (const auto& [key, value] : rows) {
            bind_text(insert, 1, key);
            bind_text(insert, 2, value);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    });
}

void ConfigStore::write_encrypted(const QString& key, const QString& encrypted) const
{
    with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // The value must already be encrypted by the caller; this only stores it and sets the
        // flag. A single statement is atomic by itself, so it needs no explicit transaction.
        SQLite::Statement insert(
            db, "INSERT OR REPLACE INTO config (key, value, is_encrypted) VALUES (?, ?, 1)");
        bind_text(insert, 1, key);
        bind_text(insert, 2, encrypted);
        insert.exec();
    });
}

void ConfigStore::remove(const QString& key) const
{
    with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // Deleting a key that is not there changes nothing and is no error.
        SQLite::Statement remove(db, "DELETE FROM config WHERE key = ?");
        bind_text(remove, 1, key);
        remove.exec();
    });
}

std::optional<QString> ConfigStore::encrypted_value(const QString& key) const
{
    return with_database([&]() -> std::optional<QString> {
        SQLite::Database db = open_database(db_path_);
        // A key stored as plain text gives no result, just like an absent one, so callers never
        // get plain text to decrypt.
        SQLite::Statement query(db, "SELECT value FROM config WHERE key = ? AND is_encrypted = 1");
        bind_text(query, 1, key);
        if (!query.executeStep())
            return std::nullopt;
        return column_text(query, 0);
    });
}

void ConfigStore::clear_all() const
{
    with_database([&] {
        // Both tables are emptied together or not at all. The tables themselves stay, so the store
        // remains usable without another initialize().
        SQLite::Database db = open_database(db_path_);
        SQLite::Transaction transaction(db);
        db.exec("DELETE FROM api_keys");
        db.exec("DELETE FROM config");
        transaction.commit();
    });
}

std::pair<int, int> ConfigStore::row_counts() const
{
    return with_database([&] {
        SQLite::Database db = open_database(db_path_);
        SQLite::Statement config(db, "SELECT COUNT(*) FROM config");
        // COUNT(*) yields one row even for an empty table, so the result of the step needs no
        // check.
        config.executeStep();
        SQLite::Statement keys(db, "SELECT COUNT(*) FROM api_keys");
        keys.executeStep();
        // Config rows come first, API keys second; both are ints, so a swap would go unnoticed by
        // the compiler.
        return std::pair<int, int>(config.getColumn(0).getInt(), keys.getColumn(0).getInt());
    });
}
