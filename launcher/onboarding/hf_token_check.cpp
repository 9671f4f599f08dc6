/*
 * Checks a Hugging Face token in two stages: a local test of its form, and a blocking run of HTTP
 * requests that ends in a message box description. The run does not repeat the form test, so
 * callers do that first. It asks who the token belongs to and stops there unless the answer is a
 * readable 200; then it probes the audio model until one request answers 200. Exceptions from the
 * HTTP function become outcomes or debug lines and do not reach the caller.
 */
#include "launcher/onboarding/hf_token_check.h"

#include "core/errors.h"
#include "launcher/text_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// `name` is shown to the user in results and log lines; `path` starts with a slash and is appended
// to the base as it is.
struct Probe {
    QString name;
    QString method;
    QString path;
};

// The order counts, since the check stops at the first probe that answers 200.
QList<Probe> probes_for(HfCheckVersion version)
{
    QList<Probe> probes{
        {QStringLiteral("HEAD request"), QStringLiteral("HEAD"), u'/' + hf_audio_model},
        {QStringLiteral("Model info API"), QStringLiteral("GET"), QStringLiteral("/api/models/") + hf_audio_model},
    };
    if (version == HfCheckVersion::Configuration)
        probes.append({QStringLiteral("Files API"), QStringLiteral("GET"),
                       QStringLiteral("/api/models/") + hf_audio_model + QStringLiteral("/tree/main")});
    return probes;
}

// `ok` becomes HfCheckOutcome::confirmed. It defaults to false, so a new outcome does not count as
// confirmed access unless it says so.
HfCheckOutcome box(HfCheckOutcome::Box kind, const QString& title, const QString& text, bool ok = false)
{
    return {kind, title, text, ok};
}

// Shared by both versions: the wizard shows it whenever no probe succeeded, the configuration tab
// when a 403 was among the results.
QString access_text(const QString& user, const QString& base)
{
    return QStringLiteral("✅ Token is valid for user: ") + user
           + QStringLiteral("\n❌ Access to Stable Audio model required\n\nSteps to fix:\n1. Go to: ")
           + hf_model_page(base)
           + QStringLiteral("\n2. Click 'Request access'\n3. Wait for approval (usually instant)\n"
                            "4. Create a NEW token with 'read' permissions");
}

// The identity request's failures that got no HTTP answer, or whose body could not be read.
HfCheckOutcome identity_failure(const HttpError* http_error, const QString& description)
{
    // `http_error` is null when the failure was not an HttpError, for instance an unreadable body;
    // such cases fall through to the general box with the description.
    if (http_error && http_error->kind() == HttpError::Kind::Timeout)
        return box(HfCheckOutcome::Box::Error, QStringLiteral("Timeout"),
                   QStringLiteral("❌ Request timed out. Check your internet connection."));
    if (http_error && http_error->kind() == HttpError::Kind::Connect)
        return box(HfCheckOutcome::Box::Error, QStringLiteral("Connection Error"),
                   QStringLiteral("❌ Could not connect to Hugging Face."));
    return box(HfCheckOutcome::Box::Error, QStringLiteral("Verification Error"),
               QStringLiteral("Could not verify token:\n") + description);
}

}  // namespace

QString hf_token_settings_page(const QString& base)
{
    // The base is expected without a trailing slash, as every path appended to it brings its own.
    return base + QStringLiteral("/settings/tokens");
}

QString hf_model_page(const QString& base)
{
    return base + u'/' + hf_audio_model;
}

std::optional<HfCheckOutcome> hf_token_form_problem(const QString& token, const QString& base)
{
    // An empty token would fail the form test too; it is caught first to get a message of its own.
    if (token.isEmpty())
        return box(HfCheckOutcome::Box::Error, QStringLiteral("Error"),
                   QStringLiteral("Please enter your Hugging Face token"));
    if (!hf_token_has_form(token))
        return box(HfCheckOutcome::Box::Error, QStringLiteral("Invalid Format"), hf_token_form_text(base));
    return std::nullopt;
}

bool hf_token_has_form(const QString& token)
{
    // The prefix counts towards the length: "hf_" with 26 more characters makes 29 and fails, with
    // 27 more it makes 30 and passes. The length named in hf_token_form_text() is a guide for the
    // user, not the limit tested here.
    return token.startsWith(hf_token_prefix) && character_count(token) >= 30;
}

QString hf_token_form_text(const QString& base)
{
    return QStringLiteral("Hugging Face tokens should start with '") + hf_token_prefix
           + QStringLiteral("' and be ~37 characters long.\n\nCreate a token at: ") + hf_token_settings_page(base);
}

HfCheckOutcome run_hf_token_check(const QString& token, HfCheckVersion version, const QString& base,
                                  const HfCheckTimeouts& timeouts, const HttpFunction& http,
                                  const LogSink& log)
{
    const bool config = version == HfCheckVersion::Configuration;
    // The same header goes with the identity request and every probe.
    const QList<std::pair<QByteArray, QByteArray>> auth{{"Authorization", "Bearer " + token.toUtf8()}};

    QString user;
    try {
        const HttpResponse identity =
            http({QStringLiteral("GET"), base + QStringLiteral("/api/whoami-v2"), auth, timeouts.identity_ms, true});
        // 401 is told apart before the general test below, because here the token itself is
        // refused and the user needs the settings page.
        if (identity.status == 401)
            return box(HfCheckOutcome::Box::Error, QStringLiteral("Invalid Token"),
                       QStringLiteral("❌ Token is invalid or expired\n\nPlease check your token at:\n")
                           + hf_token_settings_page(base));
        // Only the first 200 characters of the body are shown, so a long error page does not fill
        // the box.
        if (identity.status != 200)
            return box(HfCheckOutcome::Box::Error, QStringLiteral("Verification Failed"),
                       QStringLiteral("❌ Could not verify token\nHTTP %1: ").arg(identity.status)
                           + first_characters(QString::fromUtf8(identity.body), 200));
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(identity.body, &parse_error);
        // An array or a bare value is valid JSON but has no members to read a name from, so it is
        // refused as well.
        if (parse_error.error != QJsonParseError::NoError || !document.isObject())
            return identity_failure(nullptr, QStringLiteral("the answer is not a JSON object: ")
                                                 + parse_error.errorString());
        const QJsonObject who = document.object();
        // A missing, null or empty name falls back to the full name, then to "Unknown".
        const auto text_of = [&who](QStringView member) {
            // Going through QVariant turns a number into text, so a name of 42 reads as "42";
            // QJsonValue::toString() would give an empty string.
            const QJsonValue value = who.value(member);
            return value.isNull() || value.isUndefined() ? QString() : value.toVariant().toString();
        };
        user = text_of(u"name");
        if (user.isEmpty())
            user = text_of(u"fullname");
        if (user.isEmpty())
            user = QStringLiteral("Unknown");
    } catch (const std::exception& e) {
        // Without an identity there is no user to report, so a failure here ends the check, unlike
        // a failing probe below. The cast gives null for other exception types, which leads to the
        // general box.
        return identity_failure(dynamic_cast<const HttpError*>(&e), message_of(e));
    }
    if (config)
        log(QStringLiteral("Token valid for user: ") + user, LogLevel::Success);

    QStringList results;
    for (const Probe& probe : probes_for(version)) {
        try {
            // An answer to HEAD has no body, so the last field is false for that probe.
            const HttpResponse answer =
                http({probe.method, base + probe.path, auth, timeouts.probe_ms, probe.method != u"HEAD"});
            // Each status is collected as well as logged, since the boxes at the end list them all
            // as debug info.
            if (config) {
                results.append(probe.name + QStringLiteral(": ") + QString::number(answer.status));
                log(probe.name + QStringLiteral(": HTTP ") + QString::number(answer.status), LogLevel::Info);
            }
            // One success is enough. If the HEAD request gives 403 and the model info 200, access
            // is confirmed via "Model info API" and no further probe is sent.
            if (answer.status == 200)
                return box(HfCheckOutcome::Box::Info, QStringLiteral("Token Valid"),
                           QStringLiteral("✅ Token verified!\nUser: ") + user
                               + (config ? QStringLiteral("\n✅ Stable Audio access confirmed via ") + probe.name
                                         : QStringLiteral("\n✅ Stable Audio access confirmed")),
                           true);
        } catch (const std::exception& e) {
            // A probe that throws does not end the check; the next one may still get through.
            if (!config)
                continue;
            const QString error = message_of(e);
            // The box gets the first 50 characters of the error, to keep one short line per probe;
            // the log gets the full text.
            results.append(probe.name + QStringLiteral(": Error - ") + first_characters(error, 50));
            log(probe.name + QStringLiteral(": Error - ") + error, LogLevel::Info);
        }
    }

    // The wizard collects no results, so every run without a 200 ends in this one box.
    if (!config)
        return box(HfCheckOutcome::Box::Warning, QStringLiteral("Access Required"), access_text(user, base));
    const QString debug = QStringLiteral("\n\nDebug info:\n") + results.join(u'\n');
    // Statuses 403, 404 and 404 give "Access Required" with the steps to follow; 404 three times
    // gives "Access Issues" below, as nothing then shows that a request for access would help.
    if (results.join(u'\n').contains(u"403"))
        return box(HfCheckOutcome::Box::Warning, QStringLiteral("Access Required"), access_text(user, base) + debug);
    return box(HfCheckOutcome::Box::Error, QStringLiteral("Access Issues"),
               QStringLiteral("✅ Token is valid for user: ") + user
                   + QStringLiteral("\n❌ Cannot access Stable Audio model") + debug);
}
