#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct WizardValues {
    QString model_path;
    QString token;
    QString key_name;
    QString api_key;
    QString host;
    QString port;
    QString environment;
    QString audio_model;
};

// Every problem of the wizard's values, in the order the user reads them.
QStringList wizard_problems(const WizardValues& values, const std::function<bool(const QString&)>& exists);
