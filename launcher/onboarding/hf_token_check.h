#pragma once

#include "core/http_client.h"
#include "core/log_line.h"

#include <QString>
#include <QStringList>

#include <functional>

// Which of the two checks runs: the configuration tab's (logs, three probes, tells a refused
// access apart, saves on success) or the setup wizard's (silent, two probes, saves nothing).
enum class HfCheckVersion { Configuration, Wizard };

struct HfCheckTimeouts {
    int identity_ms = 15000;
    int probe_ms = 10000;
};

struct HfCheckOutcome {
    enum class Box { Info, Warning, Error };
    Box box = Box::Error;
    QString title;
    QString text;
    bool confirmed = false;  // access to the model confirmed
};

inline const QString hf_token_prefix = QStringLiteral("hf_");
inline const QString hf_audio_model = QStringLiteral("stabilityai/stable-audio-open-1.0");

QString hf_token_settings_page(const QString& base);
QString hf_model_page(const QString& base);

// The one rule for the form of a Hugging Face token, trimmed: it begins with the prefix and has
// at least 30 characters.
bool hf_token_has_form(const QString& trimmed_token);
// What the rule says when a token breaks it.
QString hf_token_form_text(const QString& base);

// The form test done before anything is sent: nullopt when the token may be sent, otherwise
// the box to show.
std::optional<HfCheckOutcome> hf_token_form_problem(const QString& trimmed_token, const QString& base);

using HttpFunction = std::function<HttpResponse(const HttpRequest&)>;

// The requests and their reading, from the identity request to the outcome box. Blocking: run
// it off the UI thread. `log` is called only by the configuration version.
HfCheckOutcome run_hf_token_check(const QString& trimmed_token, HfCheckVersion version,
                                  const QString& base, const HfCheckTimeouts& timeouts,
                                  const HttpFunction& http, const LogSink& log);
