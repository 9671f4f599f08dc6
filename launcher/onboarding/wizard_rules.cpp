/*
 * Checks the wizard's values one field after another and collects a message for each failed check,
 * so the user gets the whole list at once instead of the first problem. The model, token, key name
 * and key add at most one message each, and the general setting checks follow. An empty result
 * means the values can be saved.
 */
#include "launcher/onboarding/wizard_rules.h"

#include "launcher/text_rules.h"

QStringList wizard_problems(const WizardValues& v, const std::function<bool(const QString&)>& exists)
{
    QStringList problems;
    const QString& model_path = v.settings[SettingId::ModelPath];
    // The order matters: `exists` is asked only about a path that is not empty.
    if (model_path.isEmpty())
        problems << QStringLiteral("Please select a model file");
    else if (!exists(model_path))
        problems << QStringLiteral("Model file does not exist");

    // Surrounding blanks do not count: a token of spaces only is reported as missing, and 9
    // characters between blanks are too short while 10 pass.
    const QString token = v.settings[SettingId::HfToken].trimmed();
    if (token.isEmpty())
        problems << QStringLiteral("Please enter your Hugging Face token");
    else if (character_count(token) < 10)
        problems << QStringLiteral("Hugging Face token seems too short");

    if (v.key_name.trimmed().isEmpty())
        problems << QStringLiteral("Please enter a name for your API key");

    // Measured as given, without trimming: 15 characters are refused, 16 pass.
    if (v.api_key.isEmpty())
        problems << QStringLiteral("Please generate an API key");
    else if (character_count(v.api_key) < 16)
        problems << QStringLiteral("API key must be at least 16 characters");

    // What a setting refuses, the Configuration tab refuses too.
    problems << setting_problems(v.settings);
    return problems;
}
