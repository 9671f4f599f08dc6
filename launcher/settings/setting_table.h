#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The launcher's settings, in the order they are stored and logged.
enum class SettingId { ModelPath, Environment, Host, Port, AudioModel, HfToken };
inline constexpr std::size_t setting_count = 6;

enum class SettingType {
    Text,    // typed freely
    Choice,  // one of `choices` offered, another typed value kept
    Port,    // a port the server can bind
    Secret,  // stored encrypted; the user's credential, not a preference: a reset keeps it
};

// One setting: everything the launcher knows about it, in one row that loading, saving,
// resetting, the auto-save and the first-launch wizard all read.
struct SettingRow {
    SettingId id;
    QString key;  // its row in config.db's `config` table: existing files depend on these names
    SettingType type;
    QString default_value;
    QString label;         // the Configuration tab's label
    QString wizard_label;  // the first-launch wizard's
    QStringList choices;   // offered in a list, the default first
    // Why `value` cannot be saved, as the user reads it; nullopt when it can.
    std::optional<QString> problem(const QString& value) const;
};

const std::array<SettingRow, setting_count>& setting_table();
const SettingRow& setting_row(SettingId id);

// One value per setting, as the window, the wizard or config.db hold them.
class SettingValues {
public:
    QString& operator[](SettingId id) { return values_[std::size_t(id)]; }
    const QString& operator[](SettingId id) const { return values_[std::size_t(id)]; }
    // Every setting at its default.
    static SettingValues defaults();
    bool operator==(const SettingValues&) const = default;

private:
    std::array<QString, setting_count> values_;
};

// What each setting of `values` refuses, in the table's order; empty when all can be saved.
QStringList setting_problems(const SettingValues& values);
