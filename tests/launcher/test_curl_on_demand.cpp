#include "core/http_client.h"
#include "tests/launcher/hf_standin.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {
const QByteArray routes = "{\"GET /api/whoami-v2\": {\"status\": 200, \"body\": \"{\\\"name\\\": \\\"alice\\\"}\"},"
                          " \"HEAD /moved\": {\"status\": 302, \"location\": \"/api/whoami-v2\"},"
                          " \"HEAD /api/whoami-v2\": {\"status\": 200}}";
}  // namespace

// The launcher opens libcurl at its first request, not at its start: this program is linked
// the way the launcher is.
class TestCurlOnDemand : public QObject {
    Q_OBJECT

    static bool curl_is_mapped()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            qFatal("cannot read /proc/self/maps");
        return maps.readAll().contains("libcurl");
    }

private slots:
    void the_launcher_program_does_not_need_libcurl_to_start()
    {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), qEnvironmentVariable("VELMORA_LAUNCHER_PROGRAM")});
        QVERIFY(readelf.waitForFinished(30000));
        QCOMPARE(readelf.exitCode(), 0);
        const QByteArray needed = readelf.readAllStandardOutput();
        QVERIFY(needed.contains("libQt6Core"));
        QVERIFY2(!needed.contains("libcurl"), needed.constData());
    }

    void the_first_request_opens_libcurl_and_every_kind_of_option_reaches_it()
    {
        QVERIFY(!curl_is_mapped());
        HfStandin hf(routes);
        // Text and numbers (the address, time-outs), functions (the body's writer) and lists (a
        // header) are all set through libcurl's one variadic call.
        HttpRequest get;
        get.url = hf.base + QStringLiteral("/api/whoami-v2");
        get.headers = {{"Authorization", "Bearer hf_secret"}};
        const HttpResponse answer = http_request(get);
        QVERIFY(curl_is_mapped());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray("{\"name\": \"alice\"}"));
        QCOMPARE(hf.authorizations(), QStringList{QStringLiteral("Bearer hf_secret")});

        HttpRequest head;
        head.method = QStringLiteral("HEAD");
        head.url = hf.base + QStringLiteral("/moved");
        QCOMPARE(http_request(head).status, 200);

        // Errors keep libcurl's own words.
        HttpRequest refused;
        refused.url = QStringLiteral("http://127.0.0.1:1/");
        QVERIFY_THROWS_EXCEPTION(HttpError, http_request(refused));
    }
};

QTEST_GUILESS_MAIN(TestCurlOnDemand)
#include "test_curl_on_demand.moc"
