// The Hugging Face token check and the first launch.
#include "launcher/onboarding/onboarding.h"

#include "core/errors.h"
#include "core/hf_endpoint.h"
#include "launcher/keys/key_manager.h"
#include "launcher/settings/launcher_settings.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

// The settings and the key manager are held by reference and must outlive this object.
Onboarding::Onboarding(LogSink log, LauncherSettings& settings, KeyManager& keys, QObject* parent)
    : QObject(parent), log_(std::move(log)), settings_(settings), keys_(keys)
{
}

void Onboarding::start_hf_token_check(const QString& token, HfCheckVersion version,
                                      std::function<void(const HfCheckOutcome&)> done)
{
    // Endpoint and timeouts are read here, before the thread starts, so a later
    // set_hf_check_timeouts() affects the next check and not this one.
    const QString base = hf_endpoint();
    const HfCheckTimeouts timeouts = hf_timeouts_;
    const QPointer<Onboarding> guard(this);
    // A detached thread: it never keeps the program alive, and its answer is dropped when the
    // launcher is gone by then.
    std::thread([=, done = std::move(done)] {
        const LogSink log = [guard](const QString& message, LogLevel level) {
            if (guard)
                guard->log(message, level);
        };
        const HfCheckOutcome outcome = run_hf_token_check(token, version, base, timeouts, &http_request, log);
        // The answer goes through the application's event loop, and the guard is tested there
        // right before `done` runs. Callers can therefore capture `this` of the Onboarding object
        // without checking it themselves.
        QMetaObject::invokeMethod(qApp, [guard, done, outcome] {
            if (guard)
                done(outcome);
        }, Qt::QueuedConnection);
    }).detach();
}

void Onboarding::verify_hf_token_config()
{
    const QString token = settings_.hf_token_var().get().trimmed();
    // A refused form leaves through hf_outcome alone. Neither hf_check_started nor
    // hf_check_finished is emitted, so a window that pairs those two has nothing to undo.
    if (const std::optional<HfCheckOutcome> problem = hf_token_form_problem(token, hf_endpoint())) {
        emit hf_outcome(*problem);
        return;
    }
    log(QStringLiteral("Verifying Hugging Face token..."));
    emit hf_check_started();
    start_hf_token_check(token, HfCheckVersion::Configuration, [this](const HfCheckOutcome& outcome) {
        // Saved once the outcome has been seen.
        emit hf_outcome(outcome);
        if (outcome.confirmed)
            settings_.save_hf_token();
        emit hf_check_finished(outcome.confirmed);
    });
}

bool Onboarding::check_first_launch()
{
    try {
        const auto [config_rows, key_rows] = settings_.config_store().row_counts();
        // No settings rows but one stored key, for example, is not a first launch.
        return config_rows == 0 && key_rows == 0;
    } catch (const VelmoraError& e) {
        log(QStringLiteral("Error checking first launch: ") + e.message(), LogLevel::Warning);
        // An unreadable store is reported as no first launch, with the warning in the log as the
        // only trace.
        return false;
    }
}

// Nothing is rolled back when a step fails: KeyNotSaved leaves the setting variables filled, and
// SettingsNotSaved leaves the key stored as well. A retry therefore runs all steps again and must
// cope with what the last one left behind.
Onboarding::SetupSaved Onboarding::save_setup(const WizardValues& v)
{
    settings_.take_setup(v.settings);
    // A Save after a failed one must not store the key a second time: look first.
    keys_.refresh_rows();
    // The second operand runs only for a key that is not there yet. If a first Save stored the key
    // and then failed on the settings, the next one finds the key, skips this branch and goes
    // straight on to the settings.
    if (!keys_.api_key_exists(v.api_key)
        && !keys_.save_api_key_advanced(v.api_key, v.key_name, false, 0, std::nullopt)) {
        log(QStringLiteral("Initial configuration incomplete: the API key was not saved"), LogLevel::Error);
        return SetupSaved::KeyNotSaved;
    }
    // Read again so that the key manager's rows include a key stored just above, even if writing
    // the settings then fails.
    keys_.refresh_rows();

    if (!settings_.write_settings_rows())
        return SetupSaved::SettingsNotSaved;
    log(QStringLiteral("Initial configuration completed successfully!"), LogLevel::Success);
    return SetupSaved::Saved;
}
