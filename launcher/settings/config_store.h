#pragma once

#include "core/log_line.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class SecureStorage;

struct ConfigRow {
    QString key;
    QString value;
    bool is_encrypted = false;
};


// The `config` and `api_keys` tables of config.db, as far as settings go. Each call opens its
// own connection and commits before it returns; failures throw VelmoraError.
class ConfigStore {
public:
    explicit ConfigStore(QString db_path) : db_path_(std::move(db_path)) {}

    const QString& db_path() const { return db_path_; }

    // Creates both tables, adds missing credit columns, moves plain-text keys to encrypted
    // storage and adds `is_encrypted` to `config`, in one transaction.
    void initialize(const SecureStorage& storage, const LogSink& log) const;

    QList<ConfigRow> read_config() const;
    // Insert-or-replace of plain rows, in order, in one transaction.
    void write_plain(const QList<std::pair<QString, QString>>& rows) const;
    void write_encrypted(const QString& key, const QString& encrypted) const;
    void remove(const QString& key) const;
    // The value of `key` when its row is marked encrypted.
    std::optional<QString> encrypted_value(const QString& key) const;
    // Every row of `api_keys`, then of `config`.
    void clear_all() const;
    // Rows of `config` and of `api_keys`.
    std::pair<int, int> row_counts() const;

private:
    QString db_path_;
};
