// Downloads to a file against the local file host: redirects, a token kept to its own host,
// resuming, and error answers that never reach the file.
#include "core/http_download.h"
#include "tests/support/local_world.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QTest>

class TestHttpDownload : public QObject {
    Q_OBJECT
private slots:
    void follows_the_redirect_and_keeps_the_token_home()
    {
        LocalWorld world({u"--hf-token"_qs, u"secret"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        request.origin_headers = {{"Authorization", "Bearer secret"}};
        qint64 last_reported = 0;
        const DownloadResult result = http_download(request, out, [&](qint64 received, qint64) {
            last_reported = received;
            return true;
        });
        QCOMPARE(result.status, 200);
        QCOMPARE(out.data().size(), world.model_size());
        QCOMPARE(last_reported, world.model_size());
        QCOMPARE(QCryptographicHash::hash(out.data(), QCryptographicHash::Sha256).toHex(),
                 world.model_sha256().toLatin1());
        QCOMPARE(result.header("x-linked-etag").replace('"', ""), world.model_sha256().toLatin1());
        QCOMPARE(world.requests(u"hf"_qs).last().value(u"authorization"_qs).toBool(), true);
        QCOMPARE(world.requests(u"cdn"_qs).last().value(u"authorization"_qs).toBool(), false);
        // A stop asked for by the caller.
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled,
                                 http_download(request, out, [](qint64, qint64) { return false; }));
    }

    void resumes_from_the_kept_bytes()
    {
        LocalWorld world({u"--hf-cut-after"_qs, u"100000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        QVERIFY_THROWS_EXCEPTION(HttpError, http_download(request, out));
        const qint64 kept = out.data().size();
        QVERIFY(kept > 0 && kept < world.model_size());
        request.resume_from = kept;
        const DownloadResult result = http_download(request, out);
        QCOMPARE(result.status, 206);
        QCOMPARE(out.data().size(), world.model_size());
        QCOMPARE(QCryptographicHash::hash(out.data(), QCryptographicHash::Sha256).toHex(),
                 world.model_sha256().toLatin1());
        QCOMPARE(world.requests(u"cdn"_qs).last().value(u"range"_qs).toString(),
                 u"bytes=%1-"_qs.arg(kept));
    }

    void error_answers_never_reach_the_file()
    {
        LocalWorld world({u"--hf-status"_qs, u"404"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        const DownloadResult result = http_download(request, out);
        QCOMPARE(result.status, 404);
        QVERIFY(!result.ok());
        QVERIFY(out.data().isEmpty());
        QVERIFY(!result.error_body.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpDownload)
#include "test_http_download.moc"
