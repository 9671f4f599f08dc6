#pragma once

#include "core/log_line.h"

#include <QObject>

struct ConfigTab;
class LauncherSettings;
class UserPrompts;

// The configuration tab's maintenance commands as the user meets them: the question before a
// command, the box after it. The settings carry the commands out.
class SettingsDialogs : public QObject {
    Q_OBJECT
public:
    SettingsDialogs(LauncherSettings& settings, UserPrompts& prompts, LogSink log, QObject* parent = nullptr);

    void browse_model_path();
    void manual_save_config();
    void reload_config();
    // Offers the reset to defaults after clearing, so the user can also keep nothing at all.
    void clear_all_data();
    void reset_to_defaults();

private:
    LauncherSettings& settings_;
    UserPrompts& prompts_;
    LogSink log_;
};

// The configuration tab's browse, save, reload, clear and reset buttons.
void wire_settings_commands(const ConfigTab& tab, SettingsDialogs& dialogs);
