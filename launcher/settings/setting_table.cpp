/*
 * Holds the one table describing the settings, with helpers that look up a row, fill in defaults
 * and check values against it. setting_problems asks each row's problem(), which passes port text
 * to port_problem and accepts any other type as it stands. The table is built on the first call
 * rather than at program start, so static initializers in other files can already use setting_row.
 */
#include "launcher/settings/setting_table.h"

#include "launcher/settings/setting_rules.h"

std::optional<QString> SettingRow::problem(const QString& value) const
{
    if (type == SettingType::Port)
        return port_problem(value);
    return std::nullopt;
}

const std::array<SettingRow, setting_count>& setting_table()
{
    static const QStringList audio_models{QStringLiteral("stabilityai/stable-audio-open-1.0"),
                                          QStringLiteral("stabilityai/stable-audio-open-small")};
    // Rows must stand in SettingId order, because setting_row uses the enum's number as the index:
    // Port is 3, so its row has to be the fourth. A setting_count above the number of rows would
    // leave blank rows at the end.
    static const std::array<SettingRow, setting_count> table{{
        {SettingId::ModelPath, QStringLiteral("model_path"), SettingType::Text, QString(),
         QStringLiteral("LLM Model Path:"), QStringLiteral("Choose your LLM model file (.gguf):"), {}},
        {SettingId::Environment, QStringLiteral("environment"), SettingType::Choice, QStringLiteral("dev"),
         QStringLiteral("Environment:"), QStringLiteral("Environment:"), {QStringLiteral("dev"), QStringLiteral("prod")}},
        {SettingId::Host, QStringLiteral("host"), SettingType::Text, QStringLiteral("127.0.0.1"),
         QStringLiteral("Host:"), QStringLiteral("Host:"), {}},
        {SettingId::Port, QStringLiteral("port"), SettingType::Port, QStringLiteral("8000"),
         QStringLiteral("Port:"), QStringLiteral("Port:"), {}},
        {SettingId::AudioModel, QStringLiteral("audio_model"), SettingType::Choice, audio_models.first(),
         QStringLiteral("Audio Model:"), QStringLiteral("Audio Model:"), audio_models},
        {SettingId::HfToken, QStringLiteral("hf_token"), SettingType::Secret, QString(),
         QStringLiteral("Access Token (for Stable Audio model):"), QStringLiteral("HF Token:"), {}},
    }};
    return table;
}

const SettingRow& setting_row(SettingId id)
{
    return setting_table()[std::size_t(id)];
}

SettingValues SettingValues::defaults()
{
    SettingValues values;
    for (const SettingRow& row : setting_table())
        values[row.id] = row.default_value;
    return values;
}

QStringList setting_problems(const SettingValues& values)
{
    QStringList problems;
    // With port "70000" and the rest at their defaults, the list holds one entry: "Port must be
    // between 1 and 65535".
    for (const SettingRow& row : setting_table())
        if (const std::optional<QString> problem = row.problem(values[row.id]))
            problems << *problem;
    return problems;
}
