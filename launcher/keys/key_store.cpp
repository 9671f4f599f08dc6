/*
 * Reads and writes the api_keys table, taking and returning keys in encrypted form only. Each
 * operation opens its own connection and drops it at the end, so nothing but the path is shared
 * between calls. Both reads use the same column list and row_from(), while the writes bind their
 * values by placeholder number.
 */
#include "launcher/keys/key_store.h"

#include "launcher/settings/database.h"

#include <SQLiteCpp/Transaction.h>

namespace {

// The order is fixed by the indexes in row_from(): id is 0 and date_of_expiration is 7. A new
// column belongs at the end, or those indexes must move too.
constexpr const char* columns =
    "id, key_value_encrypted, name, is_limited, is_expired, total_credits, credits_used,"
    " date_of_expiration";

// NULL numbers read as the column defaults, as the server reads them.
ApiKeyRow row_from(SQLite::Statement& q)
{
    ApiKeyRow row;
    row.id = q.getColumn(0).getInt64();
    row.key_value_encrypted = column_text(q, 1);
    row.name = column_text(q, 2);
    row.is_limited = q.getColumn(3).isNull() ? true : q.getColumn(3).getInt64() != 0;
    row.is_expired = q.getColumn(4).isNull() ? false : q.getColumn(4).getInt64() != 0;
    row.total_credits = q.getColumn(5).isNull() ? 50 : q.getColumn(5).getInt64();
    // Needs no NULL check, since SQLite reads a NULL as integer 0.
    row.credits_used = q.getColumn(6).getInt64();
    if (!q.getColumn(7).isNull())
        row.date_of_expiration = column_text(q, 7);
    return row;
}

void bind_optional(SQLite::Statement& s, int index, const std::optional<QString>& value)
{
    // Binding an index without a value stores NULL, which row_from() reads back as an absent date.
    if (value)
        bind_text(s, index, *value);
    else
        s.bind(index);
}

}  // namespace

QList<ApiKeyRow> KeyStore::read_all() const
{
    return with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // The id settles ties in created_at, so the order, and with it the numbers in fallback
        // names, stays the same between reads.
        SQLite::Statement q(db, std::string("SELECT ") + columns + " FROM api_keys ORDER BY created_at, id");
        QList<ApiKeyRow> rows;
        while (q.executeStep())
            rows.append(row_from(q));
        return rows;
    });
}

std::optional<ApiKeyRow> KeyStore::read(qint64 id) const
{
    return with_database([&]() -> std::optional<ApiKeyRow> {
        SQLite::Database db = open_database(db_path_);
        SQLite::Statement q(db, std::string("SELECT ") + columns + " FROM api_keys WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        if (!q.executeStep())
            return std::nullopt;
        return row_from(q);
    });
}

void KeyStore::insert(const QString& encrypted_key, const std::optional<QString>& name, bool is_limited,
                      qint64 total_credits, const std::optional<QString>& expiration) const
{
    with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // Two columns are literal zeros, so placeholder 4 is total_credits and 5 the date. OR
        // IGNORE skips a row that breaks a uniqueness constraint instead of throwing.
        SQLite::Statement q(db, "INSERT OR IGNORE INTO api_keys (key_value_encrypted, name, is_limited,"
                                " is_expired, total_credits, credits_used, date_of_expiration)"
                                " VALUES (?, ?, ?, 0, ?, 0, ?)");
        bind_text(q, 1, encrypted_key);
        bind_optional(q, 2, name);
        q.bind(3, is_limited ? 1 : 0);
        q.bind(4, static_cast<int64_t>(total_credits));
        bind_optional(q, 5, expiration);
        q.exec();
    });
}

int KeyStore::remove(const QList<qint64>& ids) const
{
    return with_database([&] {
        SQLite::Database db = open_database(db_path_);
        // Rolls back when destroyed without a commit, so an error halfway through leaves every row
        // in place.
        SQLite::Transaction transaction(db);
        SQLite::Statement q(db, "DELETE FROM api_keys WHERE id = ?");
        int removed = 0;
        for (qint64 id : ids) {
            q.bind(1, static_cast<int64_t>(id));
            // Adds the rows actually deleted: ids 3, 3 and 9, with no row 9, give 1.
            removed += q.exec();
            // SQLite refuses new bindings on a statement that has run until it is reset.
            q.reset();
        }
        transaction.commit();
        return removed;
    });
}

bool KeyStore::update(const ApiKeyRow& row) const
{
    return with_database([&] {
        SQLite::Database db = open_database(db_path_);
        SQLite::Statement q(db, "UPDATE api_keys SET name = ?, is_limited = ?, is_expired = ?,"
                                " total_credits = ?, credits_used = ?, date_of_expiration = ? WHERE id = ?");
        bind_text(q, 1, row.name);
        q.bind(2, row.is_limited ? 1 : 0);
        q.bind(3, row.is_expired ? 1 : 0);
        q.bind(4, static_cast<int64_t>(row.total_credits));
        q.bind(5, static_cast<int64_t>(row.credits_used));
        bind_optional(q, 6, row.date_of_expiration);
        q.bind(7, static_cast<int64_t>(row.id));
        // SQLite counts matched rows even when the values stay the same, so false means that no
        // row has this id.
        return q.exec() > 0;
    });
}
