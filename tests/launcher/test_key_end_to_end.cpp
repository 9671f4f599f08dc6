/*
 * Runs one launcher installation from key creation to HTTP answers: keys are saved through the
 * launcher, its server is started, and requests carrying those keys are posted to it. The same
 * keys are then checked from two sides, by the status codes the server returns and by the text in
 * the launcher's key list. Order matters, because each stage relies on the credits and marks left
 * by the one before.
 */
#include "installation_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Answer {
    // Stays 0 when no HTTP status arrived, for example after a timeout, so a comparison with 200
    // or 402 fails.
    int status = 0;
    QByteArray body;
};

// One authenticated generation request to the running server.
Answer generate(const QString& url, const QString& key)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(url + u"/generate"_qs));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_qs);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkReply* reply = network.post(request, QByteArray(R"({"prompt":"calm piano"})"));
    // Creating the spy after the post loses nothing: the reply finishes through the event loop,
    // which first runs again inside wait().
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

QString line_of(VelmoraLauncher& l, const QString& name)
{
    // Matches the bracketed name at the start of the item and returns the first hit. With no match
    // the result is empty, so the suffix checks below fail.
    for (int i = 0; i < l.key_list().list_box()->count(); ++i)
        if (l.key_list().list_box()->item(i)->text().startsWith(u'[' + name + u']'))
            return l.key_list().list_box()->item(i)->text();
    return {};
}

}  // namespace

class TestKeyEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // A limited key with 2 credits serves two requests and is refused on the third; an
    // unlimited key keeps working; an expired mark makes the server refuse a key.
    void server_honours_stored_keys()
    {
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        const QString limited = l.keys().generate_unique_api_key();
        QVERIFY(l.keys().save_api_key_advanced(limited, u"Two Credits"_qs, true, 2, QString()));
        const QString unlimited = l.keys().generate_unique_api_key();
        QVERIFY(l.keys().save_api_key_advanced(unlimited, u"Studio"_qs, false, 0));
        l.keys().load_api_keys();
        QCOMPARE(line_of(l, u"Two Credits"_qs), u"[Two Credits] "_qs + limited.left(8) + u"..."_qs
                                                    + limited.right(4) + u" ⚠️ 2 left"_qs);

        l.settings().environment().set(u"prod"_qs);
        // The spy must exist before the start call, or an early signal would be missed and the
        // wait would time out.
        QSignalSpy reachable(&l.server(), &ServerSupervisor::server_reachable);
        l.server().start_server();
        QVERIFY(reachable.wait(15000));
        const QString url = l.server().server_url().get();

        // Credits go 2, 1, 0 over these calls, so the third request gets 402, while an unknown key
        // gets 401.
        QCOMPARE(generate(url, limited).status, 200);
        QCOMPARE(generate(url, limited).status, 200);
        const Answer refused = generate(url, limited);
        QCOMPARE(refused.status, 402);
        QVERIFY2(refused.body.contains("No credits left"), refused.body.constData());
        QCOMPARE(generate(url, u"not-a-stored-key"_qs).status, 401);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(generate(url, unlimited).status, 200);

        // The credits were spent by requests to the server, so the list is reloaded before its
        // text is compared.
        l.settings().reload_config();
        QVERIFY2(line_of(l, u"Two Credits"_qs).endsWith(u" ❌ NO CREDITS"_qs), qPrintable(line_of(l, u"Two Credits"_qs)));
        QVERIFY(line_of(l, u"Studio"_qs).endsWith(u" 🔓 UNLIMITED"_qs));

        // The user marks the unlimited key expired; the running server refuses it from then on.
        const int line = l.keys().api_keys_list().indexOf(unlimited);
        // The index found in the key list is used on rows(), so both must keep the same order.
        std::optional<ApiKeyRow> row = l.keys().key_store().read(l.keys().rows()[line].id);
        QVERIFY(row);
        row->is_expired = true;
        // Written straight to the store with no server restart, so the 403 shows that the mark is
        // noticed while running.
        QVERIFY(l.keys().key_store().update(*row));
        const Answer expired = generate(url, unlimited);
        QCOMPARE(expired.status, 403);
        QVERIFY2(expired.body.contains("expired"), expired.body.constData());

        // No full key reached the log or standard output.
        for (const QString& echoed : fx.echo_lines())
            QVERIFY2(!echoed.contains(limited) && !echoed.contains(unlimited), qPrintable(echoed));
    }
};

QTEST_MAIN(TestKeyEndToEnd)
#include "test_key_end_to_end.moc"
