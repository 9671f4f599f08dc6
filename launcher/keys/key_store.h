#pragma once

#include <QList>
#include <QString>

#include <optional>

// One row of `api_keys` as stored (the key still encrypted).
struct ApiKeyRow {
    qint64 id = 0;
    QString key_value_encrypted;
    QString name;  // empty for NULL or ''
    bool is_limited = true;
    bool is_expired = false;
    qint64 total_credits = 0;
    qint64 credits_used = 0;
    std::optional<QString> date_of_expiration;  // nullopt for NULL
};

// The `api_keys` table. Each call opens its own connection; failures throw VelmoraError.
class KeyStore {
public:
    explicit KeyStore(QString db_path) : db_path_(std::move(db_path)) {}

    // Every row, oldest first; rows of the same second by id, so each line keeps its row.
    QList<ApiKeyRow> read_all() const;
    std::optional<ApiKeyRow> read(qint64 id) const;
    // Insert-or-ignore of a new key with nothing used and no expired mark.
    void insert(const QString& encrypted_key, const std::optional<QString>& name, bool is_limited,
                qint64 total_credits, const std::optional<QString>& expiration) const;
    // Deletes the rows in one transaction; the number of rows that were there.
    int remove(const QList<qint64>& ids) const;
    // Writes every editable column of the row; false when it no longer exists.
    bool update(const ApiKeyRow& row) const;

private:
    QString db_path_;
};
