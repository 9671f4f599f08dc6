// The API key registry: generating, storing, listing, editing and removing keys.
#include "launcher/keys/key_manager.h"

#include "core/errors.h"
#include "core/random_key.h"
#include "core/secure_storage.h"

KeyManager::KeyManager(const QString& db_path, const SecureStorage& storage, LogSink log, QObject* parent)
    : QObject(parent), key_store_(db_path), storage_(storage), log_(std::move(log))
{
}

void KeyManager::forget_keys()
{
    rows_.clear();
    api_keys_list_.clear();
    refresh_rows();
}

QString KeyManager::generate_unique_api_key(int length)
{
    // Uniqueness is judged against api_keys_list_, that is, the keys that decrypted at the last
    // read.
    QString key = random_alphanumeric(length);
    while (api_key_exists(key)) {
        log(QStringLiteral("Generated key collision (rare!), generating new one..."), LogLevel::Warning);
        key = random_alphanumeric(length);
    }
    return key;
}

bool KeyManager::api_key_exists(const QString& key) const
{
    return api_keys_list_.contains(key);
}

bool KeyManager::save_api_key_advanced(const QString& key, const std::optional<QString>& name,
                                       bool is_limited, qint64 total_credits,
                                       const std::optional<QString>& expiration_date)
{
    try {
        // True means the insert did not throw. The lists are not read again here, so the new key
        // appears in them only after refresh_rows() or load_api_keys().
        key_store_.insert(storage_.encrypt(key), name, is_limited, total_credits, expiration_date);
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error saving API key: ") + message_of(e), LogLevel::Error);
        return false;
    }
}

void KeyManager::refresh_rows()
{
    // Failures end in the log, so a caller such as update_key(), whose change is already stored,
    // does not see a failed read as a failed change.
    try {
        rebuild_rows();
    } catch (const std::exception& e) {
        log(QStringLiteral("Error updating listbox: ") + message_of(e), LogLevel::Error);
    }
}

void KeyManager::rebuild_rows()
{
    // Whoever shows the rows lets go of them before the read, which keeps a refresh of
    // thousands of keys from doubling its memory.
    emit rows_about_to_reset();
    rows_.clear();
    api_keys_list_.clear();
    QList<ApiKeyRow> stored;
    try {
        stored = key_store_.read_all();
    } catch (...) {
        // Views let go of their rows at the first signal, so they are told to draw the now empty
        // list before the error goes on to the caller, which logs it.
        emit rows_changed();
        throw;
    }
    for (int position = 0; position < stored.size(); ++position) {
        const ApiKeyRow& row = stored[position];
        const QString key = storage_.decrypt(row.key_value_encrypted);
        // A skipped row still uses up its position. If the second of three unnamed rows does not
        // decrypt, the third sits at index 1 but is still called "Unnamed Key 3".
        if (key.isEmpty())
            continue;
        // Both lists grow together, which keeps an index valid for either of them.
        api_keys_list_.append(key);
        rows_.append(key_row(row, key, position));
    }
    emit rows_changed();
}

void KeyManager::load_api_keys()
{
    try {
        rebuild_rows();
        if (!api_keys_list_.isEmpty())
            log(QStringLiteral("Loaded %1 encrypted API key(s)").arg(api_keys_list_.size()));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error loading API keys: ") + message_of(e), LogLevel::Warning);
    }
}

std::optional<KeyRow> KeyManager::current_row(qint64 id) const
{
    const std::optional<ApiKeyRow> row = key_store_.read(id);
    if (!row)
        return std::nullopt;
    // Unlike in rebuild_rows(), a row whose key decrypts to nothing is still returned, with an
    // empty key.
    return key_row(*row, storage_.decrypt(row->key_value_encrypted), 0);
}

int KeyManager::remove_keys(const QList<qint64>& ids)
{
    const int removed = key_store_.remove(ids);
    // When no id matched, the lists are left as they are and no signal goes out.
    if (removed > 0)
        load_api_keys();
    return removed;
}

void KeyManager::update_key(const KeyRow& row)
{
    // The encrypted key stays unset because KeyStore::update() does not write that column;
    // changing row.key therefore has no effect on the store.
    ApiKeyRow changed;
    changed.id = row.id;
    changed.name = row.name;
    changed.is_limited = row.is_limited;
    changed.is_expired = row.is_expired;
    changed.total_credits = row.total_credits;
    changed.credits_used = row.credits_used;
    changed.date_of_expiration = row.date_of_expiration;
    // A row removed since it was read cannot take the changes; say so rather than report an
    // update that wrote nothing.
    if (!key_store_.update(changed))
        throw VelmoraError(QStringLiteral("the key no longer exists in the database"));
    refresh_rows();
}
