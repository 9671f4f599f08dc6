// Downloads to a file against the local file host: redirects, a token kept to its own host,
// resuming, and error answers that never reach the file.
#include "core/download_probe.h"
#include "core/http_download.h"
#include "tests/support/local_world.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <memory>

// Each case fills a DownloadRequest, lets http_download write into an in-memory QBuffer, and then
// compares up to three things: the result or the exception, the bytes in the buffer, and the
// requests the local world logged for its hosts. Cases that need start arguments build a
// LocalWorld of their own, while those that need only switches share one through hostile().
// Because that shared world outlives a case, counts of its requests are compared before and after
// the transfer. Some cases hold probe_download, http_request and same_origin to the same rules.
class TestHttpDownload : public QObject {
    Q_OBJECT

    // One world for the hostile hosts, its switches set per case: a start costs seconds.
    std::unique_ptr<LocalWorld> hostile_;

    // Starts the shared world on the first call and only hands it new switches on later ones, so a
    // returned reference stays valid as long as the test object. It does not check that the start
    // worked: QVERIFY2 leaves its function with a plain return, which one that returns a reference
    // cannot do. Each caller therefore checks is_ready() itself.
    const LocalWorld& hostile(const QJsonObject& switches)
    {
        if (!hostile_)
            hostile_ = std::make_unique<LocalWorld>();
        hostile_->set_switches(switches);
        return *hostile_;
    }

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
        // The progress callback decides whether the transfer goes on: true continues, false ends
        // it with DownloadCancelled, as the last check of this case shows. The final call must
        // report the full size, not just the last step before it.
        const DownloadResult result = http_download(request, out, [&](qint64 received, qint64) {
            last_reported = received;
            return true;
        });
        QCOMPARE(result.status, 200);
        QCOMPARE(out.data().size(), world.model_size());
        QCOMPARE(last_reported, world.model_size());
        // The content is checked before the cancelled download below, which is handed the same
        // buffer and may write to it.
        QCOMPARE(QCryptographicHash::hash(out.data(), QCryptographicHash::Sha256).toHex(),
                 world.model_sha256().toLatin1());
        // The header value can come wrapped in double quotes, as ETags do, while model_sha256() is
        // bare hex, so the quotes are removed before comparing.
        QCOMPARE(result.header("x-linked-etag").replace('"', ""), world.model_sha256().toLatin1());
        // The log holds authorization as a flag saying whether the header came. Both halves are
        // needed: true at hf shows the token was sent at all, false at cdn shows it was dropped
        // when the redirect changed the origin.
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
        // Both bounds matter. With 0 bytes kept, resume_from would be 0, which asks for the whole
        // file, and with all bytes kept nothing would be left to ask for; neither would test
        // resuming.
        QVERIFY(kept > 0 && kept < world.model_size());
        request.resume_from = kept;
        // The buffer is still open with its write position behind the kept bytes, so the second
        // answer continues where the first broke off. The hash below then covers the seam: a
        // repeated or missing byte there would change it.
        const DownloadResult result = http_download(request, out);
        QCOMPARE(result.status, 206);
        QCOMPARE(out.data().size(), world.model_size());
        QCOMPARE(QCryptographicHash::hash(out.data(), QCryptographicHash::Sha256).toHex(),
                 world.model_sha256().toLatin1());
        // The range is open-ended and starts at the first byte not yet held: with 100000 bytes
        // kept, offsets 0 to 99999 are there and the header reads "bytes=100000-".
        QCOMPARE(world.requests(u"cdn"_qs).last().value(u"range"_qs).toString(),
                 u"bytes=%1-"_qs.arg(kept));
    }

    // The token belongs to one origin: scheme, host and port.
    void origin_is_scheme_host_and_port_data()
    {
        // Qt Test calls the slot with the _data suffix first and then runs the case once per row.
        // QFETCH finds a column by name and type, so both must stay the same in the two functions.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("same");
        QTest::newRow("same place") << u"https://hf.co/a"_qs << u"https://hf.co/b?x=1"_qs << true;
        // A missing port counts as the default of its scheme, so https without a port equals https
        // with 443 written out.
        QTest::newRow("default port written") << u"https://hf.co/a"_qs << u"https://hf.co:443/b"_qs << true;
        QTest::newRow("host case") << u"http://HF.co/a"_qs << u"http://hf.co/b"_qs << true;
        QTest::newRow("other port") << u"http://127.0.0.1:8000/a"_qs << u"http://127.0.0.1:8001/a"_qs << false;
        QTest::newRow("https to http") << u"https://hf.co/a"_qs << u"http://hf.co/a"_qs << false;
        // Host and port are equal here, 443 on both sides, so only the scheme can tell the two
        // apart. The row above differs in the port as well, 443 against 80, and would pass even if
        // schemes were not compared.
        QTest::newRow("https to http on 443") << u"https://hf.co/a"_qs << u"http://hf.co:443/a"_qs << false;
        // A subdomain is another host; sharing the parent domain is not enough to receive the
        // token.
        QTest::newRow("other host") << u"https://hf.co/a"_qs << u"https://cdn.hf.co/a"_qs << false;
        QTest::newRow("scheme case") << u"HTTPS://hf.co/a"_qs << u"https://hf.co/b"_qs << true;
        // An address without a scheme or a host has no origin to keep a token to: it matches
        // nothing, not even an address just like it.
        QTest::newRow("no scheme on either") << u"hf.co/a"_qs << u"hf.co/b"_qs << false;
        QTest::newRow("two relative paths") << u"/a"_qs << u"/b"_qs << false;
        QTest::newRow("both empty") << QString() << QString() << false;
        // With a single slash the rest is a path, so the address has a scheme but an empty host.
        QTest::newRow("scheme without host") << u"http:/a"_qs << u"http:/b"_qs << false;
        QTest::newRow("same file") << u"file:///a"_qs << u"file:///a"_qs << false;
        // Only http and https have a port of their own.
        QTest::newRow("other scheme, port 80 written") << u"ftp://hf.co/a"_qs << u"ftp://hf.co:80/a"_qs << false;
    }
    void origin_is_scheme_host_and_port()
    {
        QFETCH(QString, first);
        QFETCH(QString, next);
        QFETCH(bool, same);
        QCOMPARE(same_origin(first, next), same);
    }

    void token_stays_on_its_own_port()
    {
        // Same host, another port: another program that must not see the token.
        const LocalWorld& world = hostile({{u"hf_token"_qs, u"secret"_qs}, {u"hf_redirect_to"_qs, u"{index}/simple/"_qs}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        // The shared world may have answered index requests in earlier cases. Counting first lets
        // the check below prove that this download added exactly one; otherwise last() could be an
        // old entry, and its missing token would say nothing about this redirect.
        const qsizetype asked_before = world.requests(u"index"_qs).size();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        request.origin_headers = {{"Authorization", "Bearer secret"}};
        const DownloadResult result = http_download(request, out);
        QCOMPARE(result.status, 200);
        QCOMPARE(world.requests(u"hf"_qs).last().value(u"authorization"_qs).toBool(), true);
        QCOMPARE(world.requests(u"index"_qs).size(), asked_before + 1);
        QCOMPARE(world.requests(u"index"_qs).last().value(u"authorization"_qs).toBool(), false);
    }

    // An address that names no http(s) host is refused before anything is asked, by every one
    // of our transfers alike.
    void addresses_without_a_web_origin_are_refused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << u"/model.gguf"_qs;
        QTest::newRow("no scheme") << u"hf.co/model.gguf"_qs;
        QTest::newRow("no host") << u"http:/model.gguf"_qs;
        QTest::newRow("local file") << u"file:///etc/hostname"_qs;
    }
    void addresses_without_a_web_origin_are_refused()
    {
        QFETCH(QString, url);
        // Turns a call into a string that QCOMPARE can print: empty when it was refused with the
        // expected message, the other message when it failed differently, and "no error" when it
        // returned normally. Exceptions other than HttpError pass through and fail the case.
        const auto refused = [](const auto& call) {
            try {
                call();
            } catch (const HttpError& e) {
                return e.message().startsWith(u"refused the address"_qs) ? QString() : e.message();
            }
            return u"no error"_qs;
        };
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = url;
        QCOMPARE(refused([&] { http_download(request, out); }), QString());
        QCOMPARE(refused([&] { probe_download(url, {}, 1000); }), QString());
        QCOMPARE(refused([&] { http_request({u"GET"_qs, url, {}, 1000, true}); }), QString());
        QVERIFY(out.data().isEmpty());
    }

    // The client of the launcher and the steps follows redirects by the same rule as a download:
    // its headers (a token) stay on the origin of the address they were given for.
    void client_keeps_the_token_on_its_own_port()
    {
        const LocalWorld& world = hostile({{u"hf_token"_qs, u"secret"_qs}, {u"hf_redirect_to"_qs, u"{index}/simple/"_qs}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        const qsizetype asked_before = world.requests(u"index"_qs).size();
        const HttpResponse response =
            http_request({u"GET"_qs, world.model_url(), {{"Authorization", "Bearer secret"}}, 30000, true});
        QCOMPARE(response.status, 200);
        QCOMPARE(world.requests(u"hf"_qs).last().value(u"authorization"_qs).toBool(), true);
        // One new entry shows that http_request followed the redirect to the other port, so the
        // flag checked next belongs to this request.
        QCOMPARE(world.requests(u"index"_qs).size(), asked_before + 1);
        QCOMPARE(world.requests(u"index"_qs).last().value(u"authorization"_qs).toBool(), false);
    }

    // Only http and https, at most 10 redirects; anything else is a clear error, and no byte
    // of what lies behind such an address is read.
    void refused_redirects_data()
    {
        QTest::addColumn<QJsonObject>("switches");
        QTest::addColumn<QString>("error");
        const auto to = [](const QString& url) { return QJsonObject{{u"hf_redirect_to"_qs, url}}; };
        QTest::newRow("local file") << to(u"file:///etc/hostname"_qs) << u"refused a redirect to a file: address"_qs;
        // Read as a local file, this address would never reach an end, so the refusal has to come
        // before any reading starts.
        QTest::newRow("endless local file") << to(u"file:///dev/zero"_qs)
                                            << u"refused a redirect to a file: address"_qs;
        QTest::newRow("ftp") << to(u"ftp://127.0.0.1:21/model.gguf"_qs) << u"refused a redirect to a ftp: address"_qs;
        QTest::newRow("data") << to(u"data:application/octet-stream;base64,R0dVRg=="_qs)
                              << u"refused a redirect to a data: address"_qs;
        QTest::newRow("gopher") << to(u"gopher://127.0.0.1:6379/_FLUSHALL"_qs)
                                << u"refused a redirect to a gopher: address"_qs;
        QTest::newRow("dict") << to(u"dict://127.0.0.1:11211/stats"_qs) << u"refused a redirect to a dict: address"_qs;
        // The hops come before the ordinary redirect from hf to cdn: 10 + 1 = 11, one over the
        // limit.
        QTest::newRow("11 redirects") << QJsonObject{{u"hf_redirect_hops"_qs, 10}}
                                      << u"too many redirects (more than 10)"_qs;
    }
    void refused_redirects()
    {
        QFETCH(QJsonObject, switches);
        QFETCH(QString, error);
        const LocalWorld& world = hostile(switches);
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        // A redirect chain followed to its end would arrive at cdn, so an unchanged count there
        // shows that the download stopped on the way.
        const qsizetype downloads = world.requests(u"cdn"_qs).size();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        try {
            const DownloadResult result = http_download(request, out);
            // QFAIL does not raise an HttpError, so the handler below cannot mistake a missing
            // refusal for the expected one.
            QFAIL(qPrintable(u"no error; HTTP %1 from %2"_qs.arg(result.status).arg(result.final_url)));
        } catch (const HttpError& e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        QVERIFY(out.data().isEmpty());
        QCOMPARE(world.requests(u"cdn"_qs).size(), downloads);
    }

    void ten_redirects_are_followed_and_other_protocols_never_asked()
    {
        // The other side of the limit: 9 hops and the final redirect to cdn make 10, which must
        // still go through.
        const LocalWorld& world = hostile({{u"hf_redirect_hops"_qs, 9}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        QCOMPARE(http_download(request, out).status, 200);
        QCOMPARE(out.data().size(), world.model_size());
        // Not even the first address may be another protocol.
        request.url = u"file:///etc/hostname"_qs;
        // A fresh buffer is needed because the first one already holds the model and could not
        // show that nothing was written.
        QBuffer local;
        local.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(HttpError, http_download(request, local));
        QVERIFY(local.data().isEmpty());
    }

    // A body is held to its announced length, or without one to the limit of its kind.
    void body_never_outgrows_its_length()
    {
        const LocalWorld& world = hostile({{u"hf_overlong"_qs, 100000}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        // Two outcomes are accepted: the transfer ends normally at the announced length, or it
        // fails because more arrived. What must hold in both is checked after the block: the
        // buffer never exceeds the model size.
        try {
            const DownloadResult result = http_download(request, out);
            QCOMPARE(result.status, 200);
        } catch (const HttpError& e) {
            QVERIFY2(e.message().contains(u"more than"_qs), qPrintable(e.message()));
        }
        QVERIFY(out.data().size() <= world.model_size());
    }

    void endless_body_stops_at_the_limit()
    {
        const LocalWorld& world = hostile({{u"hf_endless"_qs, true}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        // 5 * 1024 * 1024 is 5242880, the number the error message below must quote. The limit
        // applies here because the answer announces no length.
        request.body_limit = 5 * 1024 * 1024;
        QElapsedTimer timer;
        timer.start();
        try {
            http_download(request, out);
            QFAIL("no error");
        } catch (const HttpError& e) {
            QCOMPARE(e.message(), u"the server sent more than 5242880 bytes without announcing a length"_qs);
        }
        // Unlike a refused redirect, this failure shows only after bytes have arrived, so the
        // buffer may hold data, but not beyond the limit.
        QVERIFY(out.data().size() <= request.body_limit);
        QVERIFY(timer.elapsed() < 30000);
    }

    // A 206 is stored only when it is the very part asked for.
    void partial_answer_must_be_the_part_asked_for_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("resume_from");
        QTest::addColumn<QString>("error");
        QTest::newRow("206 without a range asked")
            << u"unasked"_qs << qint64(0) << u"when the whole file was asked for"_qs;
        // In this row and the next, asking from byte 1000 makes a 206 the right kind of answer.
        // Only the range it names is wrong, in its end here and in its total below.
        QTest::newRow("another end") << u"half"_qs << qint64(1000) << u"another part of the file"_qs;
        QTest::newRow("another total") << u"total"_qs << qint64(1000) << u"another part of the file"_qs;
    }
    void partial_answer_must_be_the_part_asked_for()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, resume_from);
        QFETCH(QString, error);
        const LocalWorld& world = hostile({{u"hf_false_range"_qs, kind}});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        request.resume_from = resume_from;
        try {
            http_download(request, out);
            QFAIL("no error");
        } catch (const HttpError& e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
        // The mismatch must be found before the first write, since bytes of another part would
        // spoil a file being resumed.
        QVERIFY(out.data().isEmpty());
    }

    void error_answers_never_reach_the_file()
    {
        LocalWorld world({u"--hf-status"_qs, u"404"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        DownloadRequest request;
        request.url = world.model_url();
        // An HTTP error status is returned as a result, not thrown, so a caller has to look at
        // ok(). The body of such an answer goes to error_body instead of the output.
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
        // Port 0 lets the system pick a free port, which serverPort() reads back for the address.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // Declared out here so that the world outlives the download, and left empty in the silent
        // row, which needs no file host.
        std::unique_ptr<LocalWorld> world;
        DownloadRequest request;
        if (silent_host) {
            request.url = u"http://127.0.0.1:%1/model.gguf"_qs.arg(silent.serverPort());
        } else {
            // The rate must keep the body unfinished past 1500 ms, or the download would complete
            // before the cancel and throw nothing.
            world = std::make_unique<LocalWorld>(QStringList{u"--hf-rate"_qs, u"20"_qs});
            QVERIFY2(world->is_ready(), qPrintable(world->error()));
            request.url = world->model_url();
        }
        QElapsedTimer timer;
        timer.start();
        std::atomic<qint64> cancelled_at{-1};
        // Says no for the first 1500 ms, so that the connection is in the state under test when
        // the cancel comes, and yes from then on.
        request.cancelled = [&] {
            if (timer.elapsed() < 1500)
                return false;
            qint64 unset = -1;
            // Stores only the first time the answer was yes. Polled at 1400, 1510 and 1700 ms, it
            // skips the first, stores 1510 and leaves that value at 1700, because the exchange
            // succeeds only while -1 is held. A failed exchange overwrites unset, hence a new one
            // per call.
            cancelled_at.compare_exchange_strong(unset, timer.elapsed());
            return true;
        };
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // The progress callback always agrees to go on, so DownloadCancelled can come only from
        // request.cancelled.
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled, http_download(request, out, [](qint64, qint64) { return true; }));
        QVERIFY(cancelled_at.load() >= 1500);
        // Measured from the moment the cancel falls due, not from when it was noticed, so a slow
        // poll counts too: the whole call must end before 2500 ms.
        QVERIFY2(timer.elapsed() - 1500 < 1000, qPrintable(QString::number(timer.elapsed())));
    }
};

// Runs the cases under a QCoreApplication, so no display is needed. The class has Q_OBJECT inside
// a .cpp file, which is why its moc output must be included after it.
QTEST_GUILESS_MAIN(TestHttpDownload)
#include "test_http_download.moc"
