// The Hugging Face token check and the first-launch wizard.
#include "launcher/onboarding/onboarding.h"

#include "core/errors.h"
#include "core/hf_endpoint.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/ui/setup_wizard.h"

#include <QCoreApplication>

#include <thread>

Onboarding::Onboarding(UserPrompts& prompts, LogSink log, LauncherSettings& settings, KeyManager& keys,
                       QWidget* window, QObject* parent)
    : QObject(parent), prompts_(prompts), log_(std::move(log)), settings_(settings), keys_(keys),
      window_(window)
{
}

void Onboarding::show_hf_outcome(const HfCheckOutcome& outcome)
{
    switch (outcome.box) {
    case HfCheckOutcome::Box::Info:
        prompts_.show_info(outcome.title, outcome.text);
        break;
    case HfCheckOutcome::Box::Warning:
        prompts_.show_warning(outcome.title, outcome.text);
        break;
    case HfCheckOutcome::Box::Error:
        prompts_.show_error(outcome.title, outcome.text);
        break;
    }
}

void Onboarding::start_hf_token_check(const QString& token, HfCheckVersion version,
                                           std::function<void(const HfCheckOutcome&)> done)
{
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
        QMetaObject::invokeMethod(qApp, [guard, done, outcome] {
            if (guard)
                done(outcome);
        }, Qt::QueuedConnection);
    }).detach();
}

void Onboarding::verify_hf_token_config()
{
    const QString token = settings_.hf_token_var().get().trimmed();
    if (const std::optional<HfCheckOutcome> problem = hf_token_form_problem(token, hf_endpoint())) {
        show_hf_outcome(*problem);
        return;
    }
    log(QStringLiteral("Verifying Hugging Face token..."));
    // One check at a time; the window keeps painting while it runs.
    if (hf_verify_button_)
        hf_verify_button_->setEnabled(false);
    start_hf_token_check(token, HfCheckVersion::Configuration, [this](const HfCheckOutcome& outcome) {
        show_hf_outcome(outcome);
        if (outcome.confirmed)
            settings_.save_hf_token();
        if (hf_verify_button_)
            hf_verify_button_->setEnabled(true);
        emit hf_check_finished(outcome.confirmed);
    });
}

bool Onboarding::check_first_launch()
{
    try {
        const auto [config_rows, key_rows] = settings_.config_store().row_counts();
        if (config_rows != 0 || key_rows != 0)
            return false;
    } catch (const VelmoraError& e) {
        log(QStringLiteral("Error checking first launch: ") + e.message(), LogLevel::Warning);
        return false;
    }
    show_setup_wizard();
    return true;
}

void Onboarding::show_setup_wizard()
{
    auto* wizard = new SetupWizard(*this, window_);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
}
