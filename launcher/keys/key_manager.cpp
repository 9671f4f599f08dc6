// The API key registry: generating, storing, listing, removing and copying keys.
#include "core/errors.h"
#include "core/random_key.h"
#include "launcher/keys/key_registry.h"
#include "launcher/text_rules.h"
#include "launcher/keys/key_manager.h"
#include "core/secure_storage.h"
#include "core/user_prompts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

}  // namespace

KeyManager::KeyManager(const QString& db_path, const SecureStorage& storage, UserPrompts& prompts,
                       LogSink log, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), key_store_(db_path), storage_(storage), prompts_(prompts),
      log_(std::move(log)), dialog_parent_(dialog_parent)
{
}

void KeyManager::forget_keys()
{
    api_keys_list_.clear();
    update_api_keys_listbox();
}

QString KeyManager::generate_unique_api_key(int length)
{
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
        key_store_.insert(storage_.encrypt(key), name, is_limited, total_credits, expiration_date);
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error saving API key: ") + message_of(e), LogLevel::Error);
        return false;
    }
}

void KeyManager::update_api_keys_listbox()
{
    try {
        rebuild_key_list();
    } catch (const std::exception& e) {
        log(QStringLiteral("Error updating listbox: ") + message_of(e), LogLevel::Error);
    }
}

void KeyManager::rebuild_key_list()
{
    if (api_keys_listbox_)
        api_keys_listbox_->clear();
    api_keys_list_.clear();
    api_key_row_ids_.clear();
    const QList<ApiKeyRow> rows = key_store_.read_all();
    QStringList lines;
    for (int position = 0; position < rows.size(); ++position) {
        const ApiKeyRow& row = rows[position];
        const QString key = storage_.decrypt(row.key_value_encrypted);
        if (key.isEmpty())
            continue;
        api_keys_list_.append(key);
        api_key_row_ids_.append(row.id);
        lines.append(key_list_line(row, key, position));
    }
    if (api_keys_listbox_)
        api_keys_listbox_->addItems(lines);
}

void KeyManager::load_api_keys()
{
    try {
        rebuild_key_list();
        if (!api_keys_list_.isEmpty())
            log(QStringLiteral("Loaded %1 encrypted API key(s)").arg(api_keys_list_.size()));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error loading API keys: ") + message_of(e), LogLevel::Warning);
        api_keys_list_.clear();
        api_key_row_ids_.clear();
    }
}

QList<int> KeyManager::selected_key_lines() const
{
    QList<int> lines;
    if (!api_keys_listbox_)
        return lines;
    for (const QModelIndex& index : api_keys_listbox_->selectionModel()->selectedRows())
        lines.append(index.row());
    std::sort(lines.begin(), lines.end());
    return lines;
}

void KeyManager::remove_api_keys()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"),
                              QStringLiteral("Please select one or more API keys to remove"));
        return;
    }
    if (lines.size() == 1) {
        remove_api_key();
        return;
    }
    try {
        QList<qint64> ids;
        QStringList entries;
        for (int line : lines) {
            const std::optional<ApiKeyRow> row = key_store_.read(api_key_row_ids_.value(line, -1));
            if (!row)
                continue;
            const QString key = storage_.decrypt(row->key_value_encrypted);
            ids.append(row->id);
            entries.append(QStringLiteral("• ") + key_display_name(row->name, QStringLiteral("Key "), line)
                           + QStringLiteral(" (") + key_preview(key) + u')');
        }
        if (ids.isEmpty()) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        if (!prompts_.ask_yes_no(QStringLiteral("Confirm Multiple Deletion"),
                                 QStringLiteral("Are you sure you want to delete %1 API keys?\n\n").arg(lines.size())
                                     + entries.join(u'\n')))
            return;
        const int removed = key_store_.remove(ids);
        if (removed > 0) {
            load_api_keys();
            log(QStringLiteral("%1 API key(s) removed successfully").arg(removed), LogLevel::Success);
        } else {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API keys from database"));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Error removing API keys: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API keys: ") + message_of(e));
    }
}

void KeyManager::remove_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty())
        return;
    const int line = lines.first();
    try {
        const std::optional<ApiKeyRow> row = key_store_.read(api_key_row_ids_.value(line, -1));
        if (!row) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        const QString name = key_display_name(row->name, QStringLiteral("Key "), line);
        const QString key = storage_.decrypt(row->key_value_encrypted);
        if (!prompts_.ask_yes_no(QStringLiteral("Confirm Deletion"),
                                 QStringLiteral("Are you sure you want to delete:\n'") + name + QStringLiteral("'\n")
                                     + key_preview(key) + u'?'))
            return;
        if (key_store_.remove({row->id}) > 0) {
            load_api_keys();
            log(QStringLiteral("API key '") + name + QStringLiteral("' removed successfully"), LogLevel::Success);
        } else {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API key from database"));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Error removing API key: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API key: ") + message_of(e));
    }
}

void KeyManager::copy_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"), QStringLiteral("Please select an API key to copy"));
        return;
    }
    const QString key = api_keys_list_.value(lines.first());
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(key);
    log(QStringLiteral("API key copied to clipboard: ") + key_log_prefix(key) + QStringLiteral("..."), LogLevel::Success);
    prompts_.show_info(QStringLiteral("Copied"), QStringLiteral("API key copied to clipboard:\n") + first_characters(key, 16)
                                                     + QStringLiteral("..."));
}
