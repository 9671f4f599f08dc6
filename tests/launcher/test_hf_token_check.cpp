#include "hf_standin.h"
#include "launcher/onboarding/hf_token_check.h"
#include "tests/support/test_paths.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString token = u"hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345"_qs;
const QString model = u"/stabilityai/stable-audio-open-1.0"_qs;
// A route is written as method, blank and path. The same text is a key of the route table and an
// entry of hf.requests(), so one spelling has to serve both.
const QString whoami = u"GET /api/whoami-v2"_qs;
// Must stay below model: constants of one file are initialised from top to bottom, and this one
// copies the text of model.
const QString head = u"HEAD "_qs + model;
const QString info_api = u"GET /api/models/stabilityai/stable-audio-open-1.0"_qs;
const QString files_api = u"GET /api/models/stabilityai/stable-audio-open-1.0/tree/main"_qs;

// Joins the entries into one JSON object: {{whoami, ok}} becomes {"GET /api/whoami-v2": {"status":
// 200, "body": "{}"}}. Nothing is escaped here, so every answer has to be valid JSON already.
QByteArray routes(const QList<std::pair<QString, QString>>& entries)
{
    QStringList parts;
    for (const auto& [route, answer] : entries)
        parts << u'"' + route + u"\": "_qs + answer;
    return (u'{' + parts.join(u", "_qs) + u'}').toUtf8();
}

QString access_text(const QString& user, const QString& base)
{
    return u"✅ Token is valid for user: "_qs + user
           + u"\n❌ Access to Stable Audio model required\n\nSteps to fix:\n1. Go to: "_qs + base + model
           + u"\n2. Click 'Request access'\n3. Wait for approval (usually instant)\n"
             "4. Create a NEW token with 'read' permissions"_qs;
}

struct Run {
    HfCheckOutcome outcome;
    QStringList logged;
};

// Makes one complete run through the real http_request(), so the requests travel over a socket to
// base. The log level is dropped; only the messages are kept, in the order they came.
Run check(const QString& base, HfCheckVersion version, const QString& t = token)
{
    Run run;
    // The logging function holds a reference to the local run, so it may be called only until
    // run_hf_token_check() returns.
    run.outcome = run_hf_token_check(t, version, base, {400, 300}, &http_request,
                                     [&](const QString& m, LogLevel) { run.logged << m; });
    return run;
}

// The body is JSON inside a JSON string, so its quotes are escaped once for JSON and once more for
// C++. It has both names, and the tests expect "alice": name goes before fullname.
const QString alice = u"{\"status\": 200, \"body\": \"{\\\"name\\\": \\\"alice\\\", \\\"fullname\\\": \\\"Alice A\\\"}\"}"_qs;
const QString ok = u"{\"status\": 200, \"body\": \"{}\"}"_qs;
const QString forbidden = u"{\"status\": 403, \"body\": \"gated\"}"_qs;
const QString hang = u"{\"status\": 200, \"hang\": true}"_qs;

}  // namespace

// Qt Test calls a slot ending in _data first and then runs its partner once for each row. A test
// that needs a server starts its own, so its list of requests begins empty.
class TestHfTokenCheck : public QObject {
    Q_OBJECT
private slots:
    // The length limit is tried from both sides: 3 + 26 = 29 characters are refused, 3 + 27 = 30
    // pass. The row with the other prefix has 37 characters, so length cannot be what refuses it.
    void form_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("title");  // empty: passes
        QTest::newRow("empty") << QString() << u"Error"_qs;
        QTest::newRow("29 characters") << u"hf_"_qs + QString(26, u'a') << u"Invalid Format"_qs;
        QTest::newRow("30 characters") << u"hf_"_qs + QString(27, u'a') << QString();
        QTest::newRow("other prefix") << u"ab_"_qs + QString(34, u'a') << u"Invalid Format"_qs;
    }
    void form()
    {
        QFETCH(QString, token);
        QFETCH(QString, title);
        const auto problem = hf_token_form_problem(token, u"https://hf.example"_qs);
        QCOMPARE(problem ? problem->title : QString(), title);
        // A failed QCOMPARE leaves the function, so from here on a non-empty title means that
        // problem is set and may be dereferenced.
        if (title == u"Invalid Format")
            QCOMPARE(problem->text, u"Hugging Face tokens should start with 'hf_' and be ~37 characters long.\n\n"
                                    "Create a token at: https://hf.example/settings/tokens"_qs);
        if (title == u"Error")
            QCOMPARE(problem->text, u"Please enter your Hugging Face token"_qs);
    }

    void first_probe_confirms_and_stops()
    {
        HfStandin hf(routes({{whoami, alice}, {head, ok}}));
        const Run run = check(hf.base, HfCheckVersion::Configuration);
        QVERIFY(run.outcome.confirmed);
        QCOMPARE(run.outcome.title, u"Token Valid"_qs);
        QCOMPARE(run.outcome.text, u"✅ Token verified!\nUser: alice\n✅ Stable Audio access confirmed via HEAD request"_qs);
        // The HEAD probe was granted, so the model API and the files API are not asked.
        QCOMPARE(hf.requests(), (QStringList{whoami, head}));
        QCOMPARE(hf.authorizations(), QStringList(2, u"Bearer "_qs + token));
        QCOMPARE(run.logged, (QStringList{u"Token valid for user: alice"_qs, u"HEAD request: HTTP 200"_qs}));

        // The second run uses the same server, whose list of requests keeps growing; that is why
        // the list is compared before this line. The wizard leaves out which probe succeeded and
        // logs nothing.
        const Run wizard = check(hf.base, HfCheckVersion::Wizard);
        QCOMPARE(wizard.outcome.text, u"✅ Token verified!\nUser: alice\n✅ Stable Audio access confirmed"_qs);
        QVERIFY(wizard.logged.isEmpty());
    }

    void user_name_falls_back_data()
    {
        // The name is looked for in name, then in fullname, and ends as "Unknown". A JSON null
        // counts as a missing entry.
        QTest::addColumn<QString>("identity_body");
        QTest::addColumn<QString>("user");
        QTest::newRow("fullname") << u"{\\\"fullname\\\": \\\"Bob B\\\"}"_qs << u"Bob B"_qs;
        QTest::newRow("neither") << u"{\\\"type\\\": \\\"user\\\"}"_qs << u"Unknown"_qs;
        QTest::newRow("null name, fullname") << u"{\\\"name\\\": null, \\\"fullname\\\": \\\"Bob B\\\"}"_qs << u"Bob B"_qs;
        QTest::newRow("null name and fullname") << u"{\\\"name\\\": null, \\\"fullname\\\": null}"_qs << u"Unknown"_qs;
    }
    void user_name_falls_back()
    {
        QFETCH(QString, identity_body);
        QFETCH(QString, user);
        // The HEAD probe is redirected (not followed), the model API answers.
        HfStandin hf(routes({{whoami, u"{\"status\": 200, \"body\": \""_qs + identity_body + u"\"}"_qs},
                             {head, u"{\"status\": 302, \"location\": \"/api/whoami-v2\"}"_qs},
                             {info_api, ok}}));
        // A followed redirect would show up as a further request in the list below; a 302 merely
        // counts as a probe that was not granted.
        const Run run = check(hf.base, HfCheckVersion::Configuration);
        QCOMPARE(run.outcome.text, u"✅ Token verified!\nUser: "_qs + user
                                       + u"\n✅ Stable Audio access confirmed via Model info API"_qs);
        // mid(1) leaves out the first line, which names the user and so differs from row to row.
        QCOMPARE(run.logged.mid(1), (QStringList{u"HEAD request: HTTP 302"_qs, u"Model info API: HTTP 200"_qs}));
        QCOMPARE(hf.requests(), (QStringList{whoami, head, info_api}));
    }

    void refused_access_data()
    {
        QTest::addColumn<QString>("probe_answer");
        QTest::addColumn<bool>("forbidden_kind");
        QTest::newRow("403") << forbidden << true;
        QTest::newRow("404") << u"{\"status\": 404, \"body\": \"no\"}"_qs << false;
    }
    void refused_access()
    {
        QFETCH(QString, probe_answer);
        QFETCH(bool, forbidden_kind);
        // All three probes get the same answer, so the outcome depends on that status alone: 403
        // gives a warning with the steps to request access, 404 an error without them.
        HfStandin hf(routes({{whoami, alice}, {head, probe_answer}, {info_api, probe_answer}, {files_api, probe_answer}}));
        const QString code = forbidden_kind ? u"403"_qs : u"404"_qs;
        const QString debug = u"\n\nDebug info:\nHEAD request: "_qs + code + u"\nModel info API: "_qs + code
                              + u"\nFiles API: "_qs + code;
        const Run run = check(hf.base, HfCheckVersion::Configuration);
        QVERIFY(!run.outcome.confirmed);
        if (forbidden_kind) {
            QCOMPARE(run.outcome.box, HfCheckOutcome::Box::Warning);
            QCOMPARE(run.outcome.title, u"Access Required"_qs);
            QCOMPARE(run.outcome.text, access_text(u"alice"_qs, hf.base) + debug);
        } else {
            QCOMPARE(run.outcome.box, HfCheckOutcome::Box::Error);
            QCOMPARE(run.outcome.title, u"Access Issues"_qs);
            QCOMPARE(run.outcome.text, u"✅ Token is valid for user: alice\n❌ Cannot access Stable Audio model"_qs + debug);
        }
        // The wizard asks two probes and always says the same.
        const int before = hf.requests().size();
        const Run wizard = check(hf.base, HfCheckVersion::Wizard);
        QCOMPARE(wizard.outcome.title, u"Access Required"_qs);
        QCOMPARE(wizard.outcome.text, access_text(u"alice"_qs, hf.base));
        // mid(before) drops the requests of the first run. The files API is missing from the rest:
        // the wizard ends after the model API.
        QCOMPARE(hf.requests().mid(before), (QStringList{whoami, head, info_api}));
    }

    // A probe that never answers is cut off by its time-out, recorded, and the next one is sent.
    void hanging_probe_is_recorded_and_passed()
    {
        HfStandin hf(routes({{whoami, alice}, {head, hang}, {info_api, forbidden}, {files_api, forbidden}}));
        QElapsedTimer clock;
        clock.start();
        const Run run = check(hf.base, HfCheckVersion::Configuration);
        QVERIFY(clock.elapsed() < 3000);
        QCOMPARE(hf.requests(), (QStringList{whoami, head, info_api, files_api}));
        QVERIFY2(run.logged[1].startsWith(u"HEAD request: Error - "_qs), qPrintable(run.logged[1]));
        // Takes all that follows the heading and splits it into one line for each probe.
        const QStringList debug = run.outcome.text.section(u"Debug info:\n"_qs, 1).split(u'\n');
        QCOMPARE(debug.size(), 3);
        QVERIFY(debug[0].startsWith(u"HEAD request: Error - "_qs));
        // The error's own words are cut to 50 characters in the box, so this comparison needs an
        // error message at least that long.
        QCOMPARE(debug[0].size(), QString(u"HEAD request: Error - "_qs).size() + 50);
        QCOMPARE(debug[1], u"Model info API: 403"_qs);
        // The probe that timed out does not decide the kind of refusal: the two 403 answers still
        // lead to the steps for requesting access.
        QCOMPARE(run.outcome.title, u"Access Required"_qs);
    }

    void identity_failures_data()
    {
        // The text column holds the beginning of the expected text. {base} stands for the address,
        // known only once the server runs, and a final $ asks for the whole text to be equal.
        QTest::addColumn<QString>("identity");  // empty: nothing listens
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << u"{\"status\": 401, \"body\": \"bad\"}"_qs << u"Invalid Token"_qs
                             << u"❌ Token is invalid or expired\n\nPlease check your token at:\n{base}/settings/tokens"_qs;
        QTest::newRow("500 with a long body") << u"{\"status\": 500, \"body\": \""_qs + QString(300, u'x') + u"\"}"_qs
                                              << u"Verification Failed"_qs
                                              << u"❌ Could not verify token\nHTTP 500: "_qs + QString(200, u'x');
        // The note takes two QString units, so 200 of them are 400 units. The row shows that the
        // cut counts whole characters: one at 200 units would leave 100 notes.
        QTest::newRow("500, body cut at 200 characters") << u"{\"status\": 500, \"body\": \""_qs + QString(u"🎵"_qs).repeated(300) + u"\"}"_qs
                                              << u"Verification Failed"_qs
                                              << u"❌ Could not verify token\nHTTP 500: "_qs + QString(u"🎵"_qs).repeated(200) + u'$';
        QTest::newRow("not json") << u"{\"status\": 200, \"body\": \"<html>hello</html>\"}"_qs
                                  << u"Verification Error"_qs << u"Could not verify token:\n"_qs;
        QTest::newRow("time-out") << hang << u"Timeout"_qs
                                  << u"❌ Request timed out. Check your internet connection."_qs;
        QTest::newRow("refused") << QString() << u"Connection Error"_qs << u"❌ Could not connect to Hugging Face."_qs;
    }
    void identity_failures()
    {
        QFETCH(QString, identity);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // A pointer, because the row "refused" has no server at all.
        std::unique_ptr<HfStandin> hf;
        QString base = u"http://127.0.0.1:9"_qs;  // discard port: nothing listens
        if (!identity.isEmpty()) {
            hf = std::make_unique<HfStandin>(routes({{whoami, identity}}));
            base = hf->base;
        }
        for (HfCheckVersion version : {HfCheckVersion::Configuration, HfCheckVersion::Wizard}) {
            const Run run = check(base, version);
            QCOMPARE(run.outcome.title, title);
            QCOMPARE(run.outcome.box, HfCheckOutcome::Box::Error);
            // replace() changes the string it is called on, so it works on a copy and text keeps
            // its placeholder for the second version.
            const QString expected = QString(text).replace(u"{base}"_qs, base);
            if (expected.endsWith(u'$'))
                QCOMPARE(run.outcome.text, expected.chopped(1));
            else
                QVERIFY2(run.outcome.text.startsWith(expected), qPrintable(run.outcome.text));
            QVERIFY(!run.outcome.text.contains(token));
            // Even the Configuration version, which logs its probes, logs nothing when the
            // identity request fails.
            QVERIFY(run.logged.isEmpty());
        }
        // One identity request for each version and no probe after it.
        if (hf)
            QCOMPARE(hf->requests(), (QStringList{whoami, whoami}));
    }

    // A TLS handshake or a certificate that fails is a connection that could not be made.
    void tls_failures_are_connection_errors_data()
    {
        QTest::addColumn<bool>("untrusted_certificate");
        QTest::newRow("handshake with a plain HTTP server") << false;
        QTest::newRow("self-signed certificate") << true;
    }
    void tls_failures_are_connection_errors()
    {
        QFETCH(bool, untrusted_certificate);
        QTemporaryDir dir;
        std::unique_ptr<HfStandin> plain;
        QProcess tls_server;
        QString base;
        if (!untrusted_certificate) {
            plain = std::make_unique<HfStandin>(routes({{whoami, alice}}));
            base = QString(plain->base).replace(u"http://"_qs, u"https://"_qs);
        } else {
            // Makes a certificate signed with its own key. -nodes leaves the key file without a
            // passphrase, so the server below can load it without asking.
            QProcess openssl;
            openssl.start(u"openssl"_qs, {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                                         u"-subj"_qs, u"/CN=127.0.0.1"_qs, u"-days"_qs, u"1"_qs,
                                         u"-keyout"_qs, dir.filePath(u"k.pem"_qs),
                                         u"-out"_qs, dir.filePath(u"c.pem"_qs)});
            QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
            // Port 0 lets the system pick a free port, which the script prints. The flush is
            // needed because output to a pipe is buffered and the line would not arrive while the
            // server runs. The certificate is the first argument, its key the second.
            tls_server.start(python_program(), {u"-c"_qs, u"import http.server,ssl,sys\n"
                "s=http.server.HTTPServer(('127.0.0.1',0),http.server.BaseHTTPRequestHandler)\n"
                "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER);c.load_cert_chain(sys.argv[1],sys.argv[2])\n"
                "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
                "print(s.server_address[1],flush=True)\ns.serve_forever()\n"_qs,
                dir.filePath(u"c.pem"_qs), dir.filePath(u"k.pem"_qs)});
            QVERIFY(tls_server.waitForReadyRead(10000));
            base = u"https://127.0.0.1:"_qs + QString::fromLatin1(tls_server.readLine().trimmed());
        }
        const Run run = check(base, HfCheckVersion::Configuration);
        QCOMPARE(run.outcome.title, u"Connection Error"_qs);
        QCOMPARE(run.outcome.text, u"❌ Could not connect to Hugging Face."_qs);
        // In the handshake row this process was never started, so there is nothing to stop.
        if (tls_server.state() != QProcess::NotRunning) {
            tls_server.kill();
            tls_server.waitForFinished();
        }
    }
};

QTEST_MAIN(TestHfTokenCheck)
#include "test_hf_token_check.moc"
