// The configuration tab's Hugging Face token check.
#include "core/hf_endpoint.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/velmora_launcher.h"

#include <QCoreApplication>

#include <thread>

// Maps the outcome's box kind to the matching prompt and passes title and text on as they are. The
// launcher's own form check and the network answer both end here.
void VelmoraLauncher::show_hf_outcome(const HfCheckOutcome& outcome)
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

void VelmoraLauncher::start_hf_token_check(const QString& token, HfCheckVersion version,
                                           std::function<void(const HfCheckOutcome&)> done)
{
    // The endpoint and the timeouts are copied on the calling thread, so the worker reads no
    // settings of the launcher while it runs.
    const QString base = hf_endpoint();
    const HfCheckTimeouts timeouts = hf_timeouts_;
    // QPointer turns null once the launcher is destroyed, which is how the queued answer below
    // finds out that nobody waits for it.
    const QPointer<VelmoraLauncher> guard(this);
    // A detached thread: it never keeps the program alive, and its answer is dropped when the
    // launcher is gone by then.
    std::thread([=, done = std::move(done)] {
        const HfLog log = [guard](const QString& message, LogLevel level) {
            if (guard)
                guard->log(message, level);
        };
        const HfCheckOutcome outcome = run_hf_token_check(token, version, base, timeouts, &http_request, log);
        // Queued on the application object, so `done` runs from the event loop of the main thread.
        // The guard is tested there, just before the call, which is why a callback may capture the
        // launcher's `this`.
        QMetaObject::invokeMethod(qApp, [guard, done, outcome] {
            if (guard)
                done(outcome);
        }, Qt::QueuedConnection);
    }).detach();
}

void VelmoraLauncher::verify_hf_token_config()
{
    const QString token = settings_->hf_token_var().get().trimmed();
    // A token refused for its form costs no request: the outcome is shown at once, the button
    // stays as it was and hf_check_finished is not emitted.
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
            settings_->save_hf_token();
        if (hf_verify_button_)
            hf_verify_button_->setEnabled(true);
        // Comes last, so a listener finds a confirmed token already handed to the save and the
        // button enabled again.
        emit hf_check_finished(outcome.confirmed);
    });
}
