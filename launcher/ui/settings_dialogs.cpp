/*
 * Puts questions and message boxes around the settings commands. Each button of the configuration
 * tab is connected to one method here, which asks or checks first where needed, calls
 * LauncherSettings to do the work, and then reports through UserPrompts or the log. The settings
 * and prompts are held by reference and must outlive this object.
 */
#include "launcher/ui/settings_dialogs.h"

#include "core/errors.h"
#include "core/user_prompts.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/settings/setting_table.h"
#include "launcher/ui/config_tab.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

SettingsDialogs::SettingsDialogs(LauncherSettings& settings, UserPrompts& prompts, LogSink log, QObject* parent)
    : QObject(parent), settings_(settings), prompts_(prompts), log_(std::move(log))
{
}

void SettingsDialogs::browse_model_path()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Select LLM Model File");
    request.filters = {{QStringLiteral("GGUF files"), QStringLiteral("*.gguf")},
                       {QStringLiteral("All files"), QStringLiteral("*.*")}};
    const QString current = settings_.model_path().get();
    if (current.isEmpty()) {
        request.initial_dir = QDir::currentPath();
    } else {
        // The dialog opens where the present model is, with its file proposed: /models/a.gguf
        // gives the folder /models and the name a.gguf. A relative path is resolved against the
        // working folder.
        const QFileInfo info(current);
        request.initial_dir = info.absolutePath();
        request.initial_file = info.fileName();
    }
    const QString chosen = prompts_.ask_open_file(request);
    // An empty answer means the dialog was cancelled and keeps the present path. A chosen one is
    // stored as absolute, so it does not depend on the working folder later.
    if (!chosen.isEmpty())
        settings_.model_path().set(QFileInfo(chosen).absoluteFilePath());
}

void SettingsDialogs::manual_save_config()
{
    // Values with a problem are not saved. The box names the first problem only, so the user may
    // meet the next one at the next attempt.
    if (const QStringList problems = setting_problems(settings_.values()); !problems.isEmpty()) {
        prompts_.show_error(QStringLiteral("Configuration Error"), problems.first());
        return;
    }
    // The success box depends on the result; when saving returns false, no box is shown from here.
    if (settings_.save_config())
        prompts_.show_info(QStringLiteral("Saved"), QStringLiteral("Configuration saved successfully!"));
}

void SettingsDialogs::reload_config()
{
    // A failed read is logged by the settings; the box still tells that the reload ran.
    settings_.reload_config();
    prompts_.show_info(QStringLiteral("Reloaded"), QStringLiteral("Configuration reloaded from database!"));
}

void SettingsDialogs::clear_all_data()
{
    if (!prompts_.ask_yes_no(QStringLiteral("Clear All Data"),
                             QStringLiteral("This will delete all API keys and configuration.\nAre you sure?")))
        return;
    try {
        settings_.clear_all_data();
        // This asks its own question, after the data is already gone. Answering no skips just the
        // reset; the log line and the box below follow either way. An exception from either step
        // skips both and goes to the error report.
        reset_to_defaults();
        log_(QStringLiteral("All data cleared from database"), LogLevel::Success);
        prompts_.show_info(QStringLiteral("Cleared"), QStringLiteral("All data has been cleared!"));
    } catch (const std::exception& e) {
        log_(QStringLiteral("Error clearing data: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not clear data: ") + message_of(e));
    }
}

void SettingsDialogs::reset_to_defaults()
{
    if (prompts_.ask_yes_no(QStringLiteral("Reset Configuration"),
                            QStringLiteral("Reset all settings to defaults? (API keys will be kept)")))
        settings_.reset_to_defaults();
}

// Every button in the tab must exist by now. The dialogs object is the receiver, so Qt drops the
// connections when either side is destroyed.
void wire_settings_commands(const ConfigTab& tab, SettingsDialogs& dialogs)
{
    QObject::connect(tab.browse_button, &QPushButton::clicked, &dialogs, &SettingsDialogs::browse_model_path);
    QObject::connect(tab.save_button, &QPushButton::clicked, &dialogs, &SettingsDialogs::manual_save_config);
    QObject::connect(tab.reload_button, &QPushButton::clicked, &dialogs, &SettingsDialogs::reload_config);
    QObject::connect(tab.clear_button, &QPushButton::clicked, &dialogs, &SettingsDialogs::clear_all_data);
    QObject::connect(tab.reset_button, &QPushButton::clicked, &dialogs, &SettingsDialogs::reset_to_defaults);
}
