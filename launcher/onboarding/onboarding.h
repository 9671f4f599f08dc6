#pragma once

#include "core/log_line.h"
#include "launcher/onboarding/hf_token_check.h"
#include "launcher/onboarding/wizard_rules.h"

#include <QObject>

#include <functional>

class KeyManager;
class LauncherSettings;

// Getting a user going: the Hugging Face token check (the configuration tab's "🔍 Verify" and
// the wizard's) and the first launch, whose wizard fills the settings and the first key. It
// shows nothing itself: the window shows the outcomes it announces and opens the wizard.
class Onboarding : public QObject {
    Q_OBJECT
public:
    Onboarding(LogSink log, LauncherSettings& settings, KeyManager& keys, QObject* parent = nullptr);

    // The configuration tab's check of the token setting. The requests run on a worker thread;
    // the outcome and the save come back on the UI thread.
    void verify_hf_token_config();
    // Runs the requests of a check off the UI thread and hands the outcome to `done` on it.
    void start_hf_token_check(const QString& trimmed_token, HfCheckVersion version,
                              std::function<void(const HfCheckOutcome&)> done);
    void set_hf_check_timeouts(const HfCheckTimeouts& timeouts) { hf_timeouts_ = timeouts; }

    // True when config.db holds nothing yet: the first launch, for which the setup wizard opens.
    bool check_first_launch();

    enum class SetupSaved { Saved, KeyNotSaved, SettingsNotSaved };
    // The wizard's "💾 Save Configuration" with values that passed wizard_problems: the setting
    // variables and the token, then the first key (stored only when it is not stored yet, so a
    // retry never stores it twice), then the settings. Throws VelmoraError when the token cannot
    // be stored.
    SetupSaved save_setup(const WizardValues& values);

signals:
    // The configuration tab's check has started; one runs at a time.
    void hf_check_started();
    // What the configuration tab's check has to show: a refused form or the check's answer.
    void hf_outcome(const HfCheckOutcome& outcome);
    // A token check of the configuration tab has shown its outcome.
    void hf_check_finished(bool confirmed);

private:
    void log(const QString& message, LogLevel level = LogLevel::Info) const { log_(message, level); }

    LogSink log_;
    LauncherSettings& settings_;
    KeyManager& keys_;
    HfCheckTimeouts hf_timeouts_;
};
