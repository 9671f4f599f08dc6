#pragma once

#include "core/log_line.h"
#include "launcher/keys/key_registry.h"
#include "launcher/keys/key_store.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

class SecureStorage;

// The API keys: the rows of config.db with their keys decrypted, in list order, and the
// operations on them. Keys are written encrypted through the secure storage it is given. It
// knows no widget: whoever shows the keys draws `rows()` again on `rows_changed`.
class KeyManager : public QObject {
    Q_OBJECT
public:
    KeyManager(const QString& db_path, const SecureStorage& storage, LogSink log, QObject* parent = nullptr);

    // Every key that decrypts here, in list order; a row's index is its line in the list.
    const QList<KeyRow>& rows() const { return rows_; }
    // The plain keys of `rows()`, in the same order.
    const QStringList& api_keys_list() const { return api_keys_list_; }
    const KeyStore& key_store() const { return key_store_; }

    QString generate_unique_api_key(int length = 32);
    bool api_key_exists(const QString& key) const;
    bool save_api_key_advanced(const QString& key, const std::optional<QString>& name = std::nullopt,
                               bool is_limited = true, qint64 total_credits = 50,
                               const std::optional<QString>& expiration_date = std::nullopt);
    // Reads the rows again and logs how many keys there are.
    void load_api_keys();
    // Reads the rows again after a change made here.
    void refresh_rows();
    // After the rows were deleted elsewhere: empties the list, then reads the store again.
    void forget_keys();

    // The row as it is stored now (the server may have counted credits since the list was
    // read), its key decrypted; nullopt when it no longer exists. Its list texts count it as
    // the first row. Throws VelmoraError.
    std::optional<KeyRow> current_row(qint64 id) const;
    // Deletes the rows in one transaction and, when any was there, loads the keys again; the
    // number of rows deleted. Throws VelmoraError.
    int remove_keys(const QList<qint64>& ids);
    // Writes every editable value of `row` back, then reads the rows again. Throws VelmoraError,
    // also when the row no longer exists.
    void update_key(const KeyRow& row);

signals:
    // The rows are about to be read again: what shows them should let go of them.
    void rows_about_to_reset();
    // The rows were read again (also when the read failed and left none).
    void rows_changed();

private:
    void log(const QString& message, LogLevel level = LogLevel::Info) const { log_(message, level); }
    void rebuild_rows();

    KeyStore key_store_;
    const SecureStorage& storage_;
    LogSink log_;
    QList<KeyRow> rows_;
    QStringList api_keys_list_;
};
