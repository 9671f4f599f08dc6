#pragma once

#include "core/log_line.h"
#include "core/user_prompts.h"
#include "launcher/onboarding/hf_token_check.h"

#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <functional>

class KeyManager;
class LauncherSettings;

// Getting a user going: the Hugging Face token check (the configuration tab's "🔍 Verify" and
// the wizard's) and the first-launch setup wizard, which fills the settings and the first key.
class Onboarding : public QObject {
    Q_OBJECT
public:
    Onboarding(UserPrompts& prompts, LogSink log, LauncherSettings& settings, KeyManager& keys,
               QWidget* window, QObject* parent = nullptr);

    // The configuration tab's "🔍 Verify", held disabled while a check runs.
    void set_verify_button(QPushButton* button) { hf_verify_button_ = button; }

    // The requests run on a worker thread; the outcome box and the save come back on the UI
    // thread.
    void verify_hf_token_config();
    // Runs the requests of a check off the UI thread and hands the outcome to `done` on it.
    void start_hf_token_check(const QString& trimmed_token, HfCheckVersion version,
                              std::function<void(const HfCheckOutcome&)> done);
    void show_hf_outcome(const HfCheckOutcome& outcome);
    void set_hf_check_timeouts(const HfCheckTimeouts& timeouts) { hf_timeouts_ = timeouts; }

    // First launch: the setup wizard opens when config.db holds nothing yet.
    bool check_first_launch();
    void show_setup_wizard();

    UserPrompts& prompts() { return prompts_; }
    LauncherSettings& settings() { return settings_; }
    KeyManager& keys() { return keys_; }
    void log(const QString& message, LogLevel level = LogLevel::Info) const { log_(message, level); }

signals:
    // A token check of the configuration tab has shown its outcome.
    void hf_check_finished(bool confirmed);

private:
    UserPrompts& prompts_;
    LogSink log_;
    LauncherSettings& settings_;
    KeyManager& keys_;
    QPointer<QWidget> window_;
    QPointer<QPushButton> hf_verify_button_;
    HfCheckTimeouts hf_timeouts_;
};
