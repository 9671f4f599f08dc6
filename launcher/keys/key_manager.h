#pragma once

#include "core/log_line.h"
#include "core/user_prompts.h"
#include "launcher/keys/key_store.h"

#include <QList>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class SecureStorage;

// The API keys: the rows of config.db decrypted into the in-memory list and the list box,
// and the operations on them, including the dialogs they open. Keys are written encrypted
// through the secure storage it is given.
class KeyManager : public QObject {
    Q_OBJECT
public:
    KeyManager(const QString& db_path, const SecureStorage& storage, UserPrompts& prompts, LogSink log,
               QWidget* dialog_parent, QObject* parent = nullptr);

    // The list box the keys are drawn in, once the window has one.
    void set_list_box(QListWidget* list_box) { api_keys_listbox_ = list_box; }

    QString generate_unique_api_key(int length = 32);
    bool api_key_exists(const QString& key) const;
    bool save_api_key_advanced(const QString& key, const std::optional<QString>& name = std::nullopt,
                               bool is_limited = true, qint64 total_credits = 50,
                               const std::optional<QString>& expiration_date = std::nullopt);
    void load_api_keys();
    void update_api_keys_listbox();
    // After the rows were deleted elsewhere: empties the list, then redraws from the store.
    void forget_keys();
    void remove_api_keys();
    void remove_api_key();
    void copy_api_key();
    // The key dialogs; each opens without blocking and works through its own buttons.
    void generate_api_key_with_options();
    void add_custom_api_key();
    void edit_api_key();
    void show_api_key_dialog(const QString& api_key, const QString& title);

    // The row ids behind the list box lines, line by line.
    const QList<qint64>& api_key_row_ids() const { return api_key_row_ids_; }
    // Selected list box lines, top to bottom.
    QList<int> selected_key_lines() const;
    const QStringList& api_keys_list() const { return api_keys_list_; }
    QListWidget* api_keys_listbox() const { return api_keys_listbox_; }
    const KeyStore& key_store() const { return key_store_; }
    UserPrompts& prompts() { return prompts_; }
    void log(const QString& message, LogLevel level = LogLevel::Info) const { log_(message, level); }

private:
    void rebuild_key_list();

    KeyStore key_store_;
    const SecureStorage& storage_;
    UserPrompts& prompts_;
    LogSink log_;
    QPointer<QWidget> dialog_parent_;
    QPointer<QListWidget> api_keys_listbox_;
    QStringList api_keys_list_;
    QList<qint64> api_key_row_ids_;
};
