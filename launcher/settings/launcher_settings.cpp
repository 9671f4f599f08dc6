// The launcher's settings: config.db at start-up, load and save, the debounced auto-save and
// the maintenance commands of the configuration tab.
#include "core/errors.h"
#include "core/os.h"
#include "launcher/settings/config_location.h"
#include "launcher/settings/private_paths.h"
#include "launcher/settings/launcher_settings.h"

#include <QDir>

namespace {

const QString hf_token_key = setting_row(SettingId::HfToken).key;

}  // namespace

LauncherSettings::LauncherSettings(LogSink log, QObject* parent)
    : QObject(parent), log_(std::move(log))
{
    save_timer_.setSingleShot(true);
    connect(&save_timer_, &QTimer::timeout, this, &LauncherSettings::save_config);
    hf_save_timer_.setSingleShot(true);
    connect(&hf_save_timer_, &QTimer::timeout, this, &LauncherSettings::save_hf_token);
}

void LauncherSettings::init_database(std::optional<StorageKeyDerivation> key)
{
    const QString folder =
        config_folder(current_os(), QProcessEnvironment::systemEnvironment(), QDir::homePath());
    db_path_ = QDir(folder).filePath(QStringLiteral("config.db"));
    for (const QString& path : make_private(folder, db_path_))
        log(QStringLiteral("Permissions tightened to owner only: ") + path, LogLevel::Warning);
    log(QStringLiteral("Config database: ") + db_path_);

    secure_storage_ = std::make_unique<SecureStorage>(db_path_, key ? std::move(*key) : StorageKeyDerivation::start());
    config_store_.emplace(db_path_);
    try {
        config_store_->initialize(*secure_storage_, [this](const QString& message, LogLevel level) {
            log(message, level);
        });
    } catch (const VelmoraError& e) {
        throw VelmoraError(QStringLiteral("cannot open the configuration database ") + db_path_
                           + QStringLiteral(": ") + e.message());
    }
    log(QStringLiteral("Secure database initialized at: ") + db_path_);
}

void LauncherSettings::setup_variables()
{
    for (const SettingRow& row : setting_table())
        value(row.id).set(row.default_value);
}

SettingValues LauncherSettings::values() const
{
    SettingValues values;
    for (const SettingRow& row : setting_table())
        values[row.id] = value(row.id).get();
    return values;
}

void LauncherSettings::load_config()
{
    ++load_suspensions_;
    // Lifted 1000 ms after the load whether or not it worked: a failed read must not leave
    // auto-save off for the rest of the run.
    QTimer::singleShot(load_suspension_ms, this, [this] {
        --load_suspensions_;
        log(QStringLiteral("Auto-save re-enabled after config load"));
    });
    try {
        const QList<ConfigRow> rows = config_store_->read_config();
        for (const ConfigRow& row : rows) {
            if (!row.is_encrypted)
                stored_rows_.insert(row.key, row.value);
            // A secret is taken only from an encrypted row, any other setting only from a plain one.
            for (const SettingRow& setting : setting_table()) {
                if (setting.key != row.key || row.is_encrypted != (setting.type == SettingType::Secret))
                    continue;
                value(setting.id).set(row.is_encrypted ? secure_storage_->decrypt(row.value) : row.value);
            }
        }
        log(QStringLiteral("Configuration loaded with encryption support"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error loading configuration: ") + message_of(e), LogLevel::Warning);
    }
}

bool LauncherSettings::save_config()
{
    // A port the server cannot bind would only fail later, inside the server: nothing is
    // written while it is wrong, the token included, so what is stored stays one whole set.
    if (const QStringList problems = setting_problems(values()); !problems.isEmpty()) {
        log(QStringLiteral("Settings not saved: ") + problems.first(), LogLevel::Warning);
        return false;
    }
    if (!hf_token_var().get().trimmed().isEmpty())
        save_hf_token();
    return write_settings_rows();
}

bool LauncherSettings::write_settings_rows()
{
    QList<std::pair<QString, QString>> rows;
    for (const SettingRow& row : setting_table())
        if (row.type != SettingType::Secret)
            rows.append({row.key, value(row.id).get()});
    try {
        config_store_->write_plain(rows);
        // Names what this save changed, so a save is never mistaken for another (the token
        // logs its own line).
        QStringList changed;
        for (const auto& [key, value] : rows) {
            const auto stored = stored_rows_.constFind(key);
            if (stored == stored_rows_.cend() || *stored != value)
                changed << u'\'' + key + u'\'';
            stored_rows_.insert(key, value);
        }
        if (!changed.isEmpty())
            log(QStringLiteral("Settings saved: [") + changed.join(QStringLiteral(", ")) + u']',
                LogLevel::Success);
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error saving configuration: ") + message_of(e), LogLevel::Error);
        return false;
    }
}

bool LauncherSettings::save_hf_token()
{
    try {
        store_hf_token();
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error saving HF token: ") + message_of(e), LogLevel::Error);
        return false;
    }
}

void LauncherSettings::store_hf_token()
{
    // The token stays out of the launcher's own environment, where every child it starts would
    // inherit it: the server gets it in the environment its start builds.
    const QString token = hf_token_var().get().trimmed();
    if (!token.isEmpty()) {
        config_store_->write_encrypted(hf_token_key, secure_storage_->encrypt(token));
        log(QStringLiteral("Hugging Face token saved and set in environment"), LogLevel::Success);
    } else {
        config_store_->remove(hf_token_key);
        // Nor does a removed token live on there when the launcher was started with one.
        qunsetenv("HF_TOKEN");
        log(QStringLiteral("Hugging Face token removed"), LogLevel::Success);
    }
}

void LauncherSettings::take_setup(const SettingValues& values)
{
    // Everything set here is written by the two halves; a debounced save would only write it again.
    ++load_suspensions_;
    for (const SettingRow& row : setting_table())
        value(row.id).set(row.type == SettingType::Secret ? values[row.id].trimmed() : values[row.id]);
    --load_suspensions_;
    store_hf_token();
}

void LauncherSettings::enable_auto_save()
{
    if (auto_save_enabled_)
        return;
    auto_save_enabled_ = true;
    for (ObservableText& variable : values_)
        connect(&variable, &ObservableText::written, this, &LauncherSettings::auto_save_config);
}

void LauncherSettings::auto_save_config()
{
    if (auto_save_active())
        save_timer_.start(settings_save_delay_ms);
}

void LauncherSettings::schedule_token_save()
{
    if (auto_save_active())
        hf_save_timer_.start(token_save_delay_ms);
}

void LauncherSettings::reload_config()
{
    load_config();
    emit reloaded();
}

void LauncherSettings::clear_all_data()
{
    config_store_->clear_all();
    stored_rows_.clear();
    emit cleared();
}

void LauncherSettings::reset_to_defaults()
{
    for (const SettingRow& row : setting_table())
        if (row.type != SettingType::Secret)
            value(row.id).set(row.default_value);
    log(QStringLiteral("Configuration reset to defaults"));
    save_config();
}

QString LauncherSettings::stored_hf_token() const
{
    const std::optional<QString> stored = config_store_->encrypted_value(hf_token_key);
    return stored ? secure_storage_->decrypt(*stored) : QString();
}
