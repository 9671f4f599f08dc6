#pragma once

#include "launcher/settings/setting_table.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the first-launch wizard asks for: the settings, and a first API key with its name.
struct WizardValues {
    SettingValues settings;
    QString key_name;
    QString api_key;
};

// Every problem of the wizard's values, in the order the user reads them.
QStringList wizard_problems(const WizardValues& values, const std::function<bool(const QString&)>& exists);
