#pragma once

#include "core/log_line.h"
#include "core/observable_text.h"
#include "core/secure_storage.h"
#include "launcher/settings/config_store.h"
#include "launcher/settings/setting_table.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The launcher's settings: the setting variables, config.db through the config store, the
// debounced saves (suspended while a load runs) and the configuration tab's maintenance
// commands. What the settings hold for the API keys is the key manager's; the settings only
// announce a reload or a clear. The questions and boxes around the commands are the window's.
class LauncherSettings : public QObject {
    Q_OBJECT
public:
    explicit LauncherSettings(LogSink log, QObject* parent = nullptr);

    // Finds, tightens and opens config.db. The secret store takes `key`, a derivation started
    // earlier, or starts its own; either way its first use waits for the key. Throws
    // VelmoraError when the database is unusable.
    void init_database(std::optional<StorageKeyDerivation> key = std::nullopt);
    // Every setting variable at its default.
    void setup_variables();
    void load_config();
    // False, with nothing written, while the port setting is not a usable port.
    bool save_config();
    bool save_hf_token();
    // The wizard's save comes in two halves, with the first API key stored between them. First:
    // the setting variables take `values` (the token as typed, trimmed) and the token is stored,
    // once, encrypted; setting them schedules none of the debounced saves. Throws VelmoraError
    // when the token cannot be stored.
    void take_setup(const SettingValues& values);
    // Then the settings stored in the clear, written at once; false (logged) when they cannot be.
    bool write_settings_rows();
    void enable_auto_save();
    void auto_save_config();
    // The token's own, slower save besides the settings auto-save.
    void schedule_token_save();
    // Reads config.db again and announces it (reloaded).
    void reload_config();
    // Deletes every row of config.db, API keys included, and announces it (cleared). Throws
    // VelmoraError when the database refuses.
    void clear_all_data();
    // The settings' defaults, saved at once; the API keys stay.
    void reset_to_defaults();
    // The stored token, decrypted; empty when none is stored. Throws VelmoraError.
    QString stored_hf_token() const;
    bool auto_save_active() const { return auto_save_enabled_ && load_suspensions_ == 0; }

    // Intervals of the debounced saves.
    static constexpr int settings_save_delay_ms = 1000;
    static constexpr int load_suspension_ms = 1000;
    static constexpr int token_save_delay_ms = 2000;

    const QString& db_path() const { return db_path_; }
    const SecureStorage& secure_storage() const { return *secure_storage_; }
    const ConfigStore& config_store() const { return *config_store_; }
    ObservableText& value(SettingId id) { return values_[std::size_t(id)]; }
    const ObservableText& value(SettingId id) const { return values_[std::size_t(id)]; }
    // The settings' values as they stand.
    SettingValues values() const;
    ObservableText& model_path() { return value(SettingId::ModelPath); }
    ObservableText& environment() { return value(SettingId::Environment); }
    ObservableText& host() { return value(SettingId::Host); }
    ObservableText& port() { return value(SettingId::Port); }
    ObservableText& audio_model() { return value(SettingId::AudioModel); }
    ObservableText& hf_token_var() { return value(SettingId::HfToken); }

signals:
    // The configuration was read again from config.db; the keys should follow.
    void reloaded();
    // Every row of config.db was deleted, API keys included.
    void cleared();

private:
    // Stores the token setting, or removes the stored token when it is empty. Throws.
    void store_hf_token();
    void log(const QString& message, LogLevel level = LogLevel::Info) { log_(message, level); }

    LogSink log_;
    QString db_path_;
    std::unique_ptr<SecureStorage> secure_storage_;
    std::optional<ConfigStore> config_store_;
    std::array<ObservableText, setting_count> values_;
    // The plain settings rows as config.db last held them, as far as this launcher knows.
    QMap<QString, QString> stored_rows_;
    bool auto_save_enabled_ = false;
    int load_suspensions_ = 0;
    QTimer save_timer_;
    QTimer hf_save_timer_;
};
