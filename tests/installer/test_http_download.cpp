// Downloads to a file against the local file host: redirects, a token kept to its own host,
// resuming, and error answers that never reach the file.
#include "core/http_download.h"
#include "tests/support/local_world.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <memory>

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

    // A cancel ends the request within a second whatever the connection is doing: waiting
    // for a host that accepted and says nothing, or reading a body that barely moves.
    void cancel_ends_any_request_within_a_second_data()
    {
        QTest::addColumn<bool>("silent_host");
        QTest::newRow("no answer yet") << true;
        QTest::newRow("a body that trickles") << false;
    }
    void cancel_ends_any_request_within_a_second()
    {
        QFETCH(bool, silent_host);
        QTcpServer silent;  // accepts (the system does) and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        std::unique_ptr<LocalWorld> world;
        DownloadRequest request;
        if (silent_host) {
            request.url = u"http://127.0.0.1:%1/model.gguf"_qs.arg(silent.serverPort());
        } else {
            world = std::make_unique<LocalWorld>(QStringList{u"--hf-rate"_qs, u"20"_qs});
            QVERIFY2(world->is_ready(), qPrintable(world->error()));
            request.url = world->model_url();
        }
        QElapsedTimer timer;
        timer.start();
        std::atomic<qint64> cancelled_at{-1};
        request.cancelled = [&] {
            if (timer.elapsed() < 1500)
                return false;
            qint64 unset = -1;
            cancelled_at.compare_exchange_strong(unset, timer.elapsed());
            return true;
        };
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled, http_download(request, out, [](qint64, qint64) { return true; }));
        QVERIFY(cancelled_at.load() >= 1500);
        QVERIFY2(timer.elapsed() - 1500 < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestHttpDownload)
#include "test_http_download.moc"
