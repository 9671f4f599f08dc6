// A file fetched over several ranged connections from the local file host: the bytes land whole
// and right, the token stays home, and every fault ends either in the right file or in a clear
// error with what was fetched kept for the next run.
#include "core/http_client.h"
#include "core/ranged_download.h"
#include "tests/support/local_world.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// The 64-bit type keeps products such as 24 * mib + 12345 in 64-bit arithmetic when they are
// compared with the byte counts of a result.
constexpr qint64 mib = 1024 * 1024;

// One download into a temporary folder of its own, which goes when the Fetch does. Calling
// ranged_download twice with the same request is how a test plays a second run, because both calls
// find the same part file and state file.
struct Fetch {
    QTemporaryDir dir;
    RangedDownloadRequest request;
    QStringList lines;  // what the download logged

    // Only the address, the two paths, the log and the retry delay are set here. A test adds
    // headers, a progress callback or limits before it calls ranged_download; other settings keep
    // their defaults.
    explicit Fetch(const LocalWorld& world)
    {
        // The callback holds a pointer to this Fetch, so the request must not outlive it, and a
        // copied request would still log into the lines of this one.
        request.log = [this](const QString& line) { lines << line; };
        request.url = world.model_url();
        request.part_path = dir.filePath(u"model.part"_qs);
        request.state_path = dir.filePath(u"model.part.ranges"_qs);
        // A short first wait keeps the tests that provoke retries quick.
        request.first_retry_delay_ms = 50;
    }
    // Adds up the ranges that the state file lists as [from,to] pairs, with the end exclusive:
    // [0,100] and [200,250] give 150. A state file that can't be opened gives -1, which tells it
    // apart from one that lists nothing and gives 0.
    qint64 held_in_state() const
    {
        QFile file(request.state_path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        qint64 held = 0;
        const QRegularExpression pair(u"\\[(\\d+),(\\d+)\\]"_qs);
        // The loop header has no step: it.next() in the body moves the iterator on.
        for (auto it = pair.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
            const auto m = it.next();
            held += m.captured(2).toLongLong() - m.captured(1).toLongLong();
        }
        return held;
    }
};

// Picks the logged requests with exactly this method and keeps their order, so the HEAD requests
// of the probe don't count as downloads.
QList<QJsonObject> with_method(const QList<QJsonObject>& requests, const QString& method)
{
    QList<QJsonObject> out;
    for (const QJsonObject& r : requests)
        if (r.value(u"method"_qs).toString() == method)
            out << r;
    return out;
}

}  // namespace

// Every test that downloads starts a LocalWorld of its own, with the fault chosen by switches, so
// no request log or fault carries over to the next. ranged_download can end in three ways here: a
// result with done set, a result without it, which means the caller should go on as one stream, or
// an exception for a cancel or a failure. The tests then compare that ending with the part file,
// the state file, the log lines and the requests the hosts saw.
class TestRangedDownload : public QObject {
    Q_OBJECT
private slots:
    void fetches_in_ranges_with_the_token_kept_home()
    {
        // The odd 12345 bytes make the size 25178169, no multiple of a MiB, so an error at the
        // uneven end of the file would show in the hash.
        LocalWorld world({u"--model-size"_qs, QString::number(24 * mib + 12345), u"--hf-token"_qs, u"secret"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        fetch.request.origin_headers = {{"Authorization", "Bearer secret"}};
        qint64 last_held = 0;
        // The callback gets the bytes held so far and may stop the download by returning false;
        // here it only remembers the last count, which has to reach the full size.
        fetch.request.progress = [&](qint64 held, qint64) {
            last_held = held;
            return true;
        };
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.size, world.model_size());
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // The hash in the result is the download's own word. Hashing the part file separately
        // proves that the bytes on disk are the same ones.
        QCOMPARE(sha256_of(fetch.request.part_path), world.model_sha256().toLatin1());
        // The header value is the hash in double quotes, which have to go before the comparison.
        QCOMPARE(result.header("x-linked-etag").replace('"', ""), world.model_sha256().toLatin1());
        QCOMPARE(result.fetched, world.model_size());
        QCOMPARE(last_held, world.model_size());
        // The state file only serves a later run, so a finished download must leave none behind.
        QVERIFY(!QFile::exists(fetch.request.state_path));

        // The token went to the origin only; the ranges, each asked with its end, to the file host.
        for (const QJsonObject& r : world.requests(u"hf"_qs))
            QVERIFY(r.value(u"authorization"_qs).toBool());
        const QList<QJsonObject> gets = with_method(world.requests(u"cdn"_qs), u"GET"_qs);
        QVERIFY2(gets.size() >= 8, qPrintable(QString::number(gets.size())));
        qint64 covered = 0;
        // Both ends are required: an open request such as bytes=5- does not match and fails the
        // test.
        const QRegularExpression range(u"^bytes=(\\d+)-(\\d+)$"_qs);
        for (const QJsonObject& r : gets) {
            QVERIFY(!r.value(u"authorization"_qs).toBool());
            QCOMPARE(r.value(u"status"_qs).toInt(), 206);
            const auto m = range.match(r.value(u"range"_qs).toString());
            QVERIFY2(m.hasMatch(), qPrintable(r.value(u"range"_qs).toString()));
            // Both ends of an HTTP range are inclusive, hence the + 1: bytes=0-1048575 asks for
            // 1048576 bytes.
            covered += m.captured(2).toLongLong() - m.captured(1).toLongLong() + 1;
        }
        // This sums what was asked for, so bytes asked twice count twice and the sum may exceed
        // the size. That the parts fit together is shown by the hash above, not by this sum.
        QVERIFY(covered >= world.model_size());
    }

    // Each row is a reason not to split the file. The last one is about size alone: 1000000 bytes
    // from a host with no fault switched on.
    void small_or_rangeless_files_go_as_one_stream_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("no ranges offered") << QStringList{u"--hf-ranges"_qs, u"none"_qs};
        QTest::newRow("no length") << QStringList{u"--hf-no-length"_qs};
        QTest::newRow("too small to split") << QStringList{u"--model-size"_qs, u"1000000"_qs};
    }
    void small_or_rangeless_files_go_as_one_stream()
    {
        QFETCH(QStringList, switches);
        // The row's switches come after the common size, so in the last row --model-size is given
        // twice and that row depends on the later value, 1000000, being the one that counts.
        LocalWorld world(QStringList{u"--model-size"_qs, QString::number(16 * mib)} + switches);
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        // Not being done is an ordinary result here, not an exception: nothing went wrong, the
        // file just isn't fetched in ranges.
        QVERIFY(!result.done);
        QCOMPARE(with_method(world.requests(u"cdn"_qs), u"GET"_qs).size(), 0);  // only asked
        QVERIFY(!QFile::exists(fetch.request.part_path));
    }

    void a_host_that_lies_about_ranges_hands_over_to_one_stream_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("200 to a range") << u"ignored"_qs;
        QTest::newRow("206 with another range") << u"shifted"_qs;
    }
    // Unlike a host that offers no ranges, this one offers them and then answers wrongly, so the
    // fault shows only once a range was requested. The result must hand over without leaving wrong
    // bytes in the part file.
    void a_host_that_lies_about_ranges_hands_over_to_one_stream()
    {
        QFETCH(QString, mode);
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-ranges"_qs, mode});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(!result.done);
        QVERIFY(!QFile::exists(fetch.request.state_path));
        // What stays is a start of the right file, and the ETag that says which file.
        const qint64 kept = QFileInfo(fetch.request.part_path).size();
        // QFileInfo gives size 0 for a file that does not exist, so this holds both when the part
        // file was removed and when a prefix was left. A caller that resumes relies on kept_prefix
        // being the exact length of the file.
        QCOMPARE(kept, result.kept_prefix);
        if (kept > 0) {
            // The validator keeps its double quotes, as an ETag is written, so it is compared with
            // the quoted hash.
            QCOMPARE(result.kept_validator, '"' + world.model_sha256().toLatin1() + '"');
            QFile part(fetch.request.part_path);
            QVERIFY(part.open(QIODevice::ReadOnly));
            QCOMPARE(part.read(4), QByteArray("GGUF"));
        }
        // An answer of 200 to a range request must not contribute a prefix, so nothing at all may
        // be kept in this mode.
        if (mode == u"ignored")
            QCOMPARE(kept, qint64(0));
    }

    void a_cut_connection_is_retried()
    {
        // One answer breaks off after 700000 bytes. Without --hf-cut-always the retry gets
        // through.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-cut-after"_qs, u"700000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // filter() returns the lines that contain the text, so this demands exactly one retry
        // message: none would mean the cut went unnoticed, two that more than the broken part was
        // asked again.
        QCOMPARE(fetch.lines.filter(u"trying that part again"_qs).size(), 1);
    }

    void a_cut_in_every_range_fails_and_keeps_what_came()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-cut-after"_qs, u"100000"_qs,
                          u"--hf-cut-always"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        // Declared outside the try block because the second run below is measured against it.
        qint64 held = 0;
        try {
            ranged_download(fetch.request);
            QFAIL("a host that cuts every answer gave a whole file");
        } catch (const DownloadInterrupted& e) {
            // The cause separates a failing network from other reasons for an interruption.
            QCOMPARE(e.cause(), DownloadInterrupted::Cause::Network);
            held = e.held();
        }
        // The bytes that arrived before a cut count as held, so a single cut answer already gives
        // 100000.
        QVERIFY(held >= 100000);
        // The count reported to the user and the one on disk must agree, or the next run would
        // resume from something other than what was announced.
        QCOMPARE(fetch.held_in_state(), held);

        // The next run fetches only what is missing.
        world.set_switches({{u"hf_cut_after"_qs, QJsonValue()}});
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        // fetched counts the bytes of this run alone. If 800000 of the 16777216 bytes were held,
        // the second run must fetch 15977216.
        QCOMPARE(result.fetched, world.model_size() - held);
        QCOMPARE(sha256_of(fetch.request.part_path), world.model_sha256().toLatin1());
    }

    void a_file_changed_mid_way_starts_over()
    {
        // The rate limit stretches the download, so that the file can change while ranges are
        // still to come.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-rate"_qs, u"2000000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        bool changed = false;
        fetch.request.progress = [&](qint64 held, qint64 size) {
            // A quarter of 16 MiB is 4194304 bytes, so finished parts of the old file exist when
            // the change comes. The flag lets it happen only once; otherwise the download would be
            // upset again after it had started over.
            if (!changed && held > size / 4) {
                changed = true;
                // The new seed gives the file other bytes, and the rate limit is lifted so that
                // the second download is quick.
                world.set_switches({{u"model_seed"_qs, 7}, {u"hf_rate"_qs, QJsonValue()}});
            }
            return true;
        };
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(changed);
        QVERIFY(result.done);
        // model_sha256() stands for the file as it was at the start, so here it must differ. The
        // expected hash of the new file comes from the header of the result instead.
        QVERIFY(result.sha256 != world.model_sha256().toLatin1());
        QCOMPARE(result.sha256, result.header("x-linked-etag").replace('"', ""));
        QCOMPARE(sha256_of(fetch.request.part_path), result.sha256);
        // On a string list contains() compares whole lines, so this message has to match word for
        // word.
        QVERIFY(fetch.lines.contains(u"The file on the server changed: downloading it again from the start"_qs));
    }

    void a_busy_host_gets_fewer_connections()
    {
        // The limit on the rate keeps requests open long enough to overlap; without an overlap the
        // host would have no reason to refuse.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-busy-over"_qs, u"3"_qs,
                          u"--hf-rate"_qs, u"8000000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        const QList<QJsonObject> gets = with_method(world.requests(u"cdn"_qs), u"GET"_qs);
        int refused = 0;
        for (const QJsonObject& r : gets)
            refused += r.value(u"status"_qs).toInt() == 503 ? 1 : 0;
        // Refused at first, then asked less: a client that kept eight connections would be
        // refused on most of its requests all the way through.
        QVERIFY(refused >= 1);
        // The upper bound is what proves the adaptation: one refusal shows that the host was busy,
        // a long row of them that the client did not give way.
        QVERIFY2(refused <= 12, qPrintable(u"%1 of %2 requests refused"_qs.arg(refused).arg(gets.size())));
    }

    void cancel_ends_every_connection_at_once_and_keeps_the_state()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-rate"_qs, u"500000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        // The timer doubles as the cancel flag: isValid() is false until start() was called, so
        // the callback returns true up to 2 MiB and false from then on.
        QElapsedTimer since_cancel;
        fetch.request.progress = [&](qint64 held, qint64) {
            if (held > 2 * mib && !since_cancel.isValid())
                since_cancel.start();
            return !since_cancel.isValid();
        };
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled, ranged_download(fetch.request));
        QVERIFY(since_cancel.isValid());
        // At 500000 bytes a second, 1 MiB on one connection takes about two seconds. A cancel that
        // waited for open ranges to finish would therefore miss this limit.
        QVERIFY2(since_cancel.elapsed() < 1000, qPrintable(QString::number(since_cancel.elapsed())));
        QVERIFY(fetch.held_in_state() > 2 * mib);
        // The part file already has its full length although only some ranges are filled. Its size
        // thus says nothing about progress, and only the state file tells which bytes count.
        QCOMPARE(QFileInfo(fetch.request.part_path).size(), 16 * mib);
    }

    // A host that takes two connections and resets the rest: two it gets, and the file whole.
    void a_host_that_resets_extra_connections_gets_fewer()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-max-connections"_qs, u"2"_qs,
                          u"--hf-rate"_qs, u"4000000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // The text ends at the opening bracket because the reason that follows it is not part of
        // the check.
        QVERIFY2(!fetch.lines.filter(u"The server refused a connection ("_qs).isEmpty(), qPrintable(fetch.lines.join(u'\n')));
    }

    // Signed addresses that expire mid-download: the origin is asked again, with the token, and
    // the ranges already fetched are kept; the signature shows nowhere.
    void an_expired_address_is_resolved_again()
    {
        // At 1000000 bytes a second for each connection, eight connections need about two seconds
        // for 16 MiB, so addresses that last one second expire on the way.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-expire-s"_qs, u"1"_qs,
                          u"--hf-rate"_qs, u"1000000"_qs, u"--hf-token"_qs, u"secret"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        fetch.request.origin_headers = {{"Authorization", "Bearer secret"}};
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // Equal to the size, so the renewal cost no byte twice.
        QCOMPARE(result.fetched, world.model_size());
        const QList<QJsonObject> asked = world.requests(u"hf"_qs);
        QVERIFY2(asked.size() >= 2, qPrintable(QString::number(asked.size())));
        for (const QJsonObject& r : asked)
            QCOMPARE(r.value(u"status"_qs).toInt(), 302);
        const QStringList renewed = fetch.lines.filter(u"was refused: asking "_qs);
        QVERIFY(!renewed.isEmpty());
        // The log names the address without its query, which is where the signature sits. arg()
        // with several values replaces all markers in one pass, so a percent sign inside a value
        // is not taken for a marker.
        QCOMPARE(renewed.first(), u"The download address %1/repos/unsloth/gemma-3-4b-it-GGUF/%2/gemma-3-4b-it-Q4_K_M.gguf "
                                  u"was refused: asking %3 for a new one"_qs
                                      .arg(world.file_host(), world.model_sha256(), world.model_url()));
        for (const QString& line : fetch.lines)
            QVERIFY2(!line.contains(u"sig="_qs) && !line.contains(u"expires="_qs), qPrintable(line));
    }

    // The 12th range of 16 answered with the whole file: that range is asked again, and the 11
    // before it stay.
    void one_odd_answer_late_keeps_the_finished_ranges()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-lie-at"_qs, u"12"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // The bytes of the odd answer are not counted as fetched, and no finished range is counted
        // a second time.
        QCOMPARE(result.fetched, world.model_size());
        QCOMPARE(fetch.lines.filter(u"The server answered a range request with other bytes: asking for that part again"_qs)
                     .size(),
                 1);
    }

    // A host that keeps lying to ranges asked at once: the gaps go over one connection, and
    // the ranges finished before are neither fetched again nor thrown away.
    void a_host_that_keeps_lying_keeps_the_finished_ranges()
    {
        // The lies start at the tenth range and last for three answers, which is enough to use up
        // the patience for ranges asked at once.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-lie-at"_qs, u"10"_qs,
                          u"--hf-lies"_qs, u"3"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        // Here the download finishes the work itself over one connection. In the test with a host
        // that lies from the start the result is not done and the caller has to continue.
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // Every byte came once: a range finished before the hand-over was not asked again.
        QCOMPARE(result.fetched, world.model_size());
        QVERIFY(!QFile::exists(fetch.request.state_path));
        // Three lies give two of these lines: the first two are answered by asking again, the
        // third by the change to one connection, which has its own message.
        QCOMPARE(fetch.lines.filter(u"The server answered a range request with other bytes: asking for that part again"_qs)
                     .size(),
                 2);
        QVERIFY(fetch.lines.contains(u"The server answered range requests with other bytes: fetching the missing parts "
                               u"over one connection"_qs));
    }

    // A 503 whose body never ends: cut at 64 KiB, so the connection is free to try again.
    void an_error_body_without_end_is_cut()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-error-endless"_qs, u"2"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        QElapsedTimer clock;
        clock.start();
        // A guard for the test itself: should the endless body hold the download, the callback
        // cancels it after 60 seconds instead of letting the test hang.
        fetch.request.progress = [&](qint64, qint64) { return clock.elapsed() < 60000; };
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
    }

    // HEAD tells another size than GET: after a second look, one stream, and no sparse file left.
    void a_head_that_disagrees_with_get_hands_over_to_one_stream()
    {
        // HEAD announces 16778216 bytes, 1000 more than the 16777216 that GET delivers.
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-head-size"_qs,
                          QString::number(16 * mib + 1000)});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(!result.done);
        QCOMPARE(result.kept_prefix, qint64(0));
        // A file laid out for the wrong size would look like a long prefix to a later single
        // stream, so none may be left.
        QVERIFY(!QFile::exists(fetch.request.part_path));
        QVERIFY(!QFile::exists(fetch.request.state_path));
        QVERIFY(fetch.lines.contains(u"The server describes the file differently from one request to the next: "
                               u"continuing as one download"_qs));
    }

    // A burst of 503 at the start lowers the count; bytes delivered without a refusal raise it
    // again.
    void the_connection_count_climbs_back_after_a_burst()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-busy-first"_qs, u"8"_qs,
                          u"--hf-rate"_qs, u"2000000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        // 1 MiB is a small part of the 16 MiB, so there is room for several rises before the
        // download ends.
        fetch.request.climb_back_bytes = mib;
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
        // Only answers with 206 count towards the maximum. The refused requests come from the
        // burst itself and would show how many connections were open before the count was lowered.
        int most = 0;
        for (const QJsonObject& r : with_method(world.requests(u"cdn"_qs), u"GET"_qs))
            if (r.value(u"status"_qs).toInt() == 206)
                most = std::max(most, r.value(u"in_flight"_qs).toInt());
        QVERIFY2(most >= 4, qPrintable(QString::number(most)));
    }

    // 200 bytes/s a connection is no download: below the minimum rate over the window, a stall.
    void a_trickle_is_a_stall()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-rate"_qs, u"200"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        fetch.request.connections = 2;
        // A window of one second makes the stall show quickly; the callback below is only a
        // backstop after 60 seconds.
        fetch.request.stall_timeout_s = 1;
        QElapsedTimer clock;
        clock.start();
        fetch.request.progress = [&](qint64, qint64) { return clock.elapsed() < 60000; };
        try {
            ranged_download(fetch.request);
            QFAIL("a trickle gave a whole file");
        } catch (const DownloadInterrupted& e) {
            // Checking the text makes sure that the download ended because of the low rate and not
            // through some other network fault.
            QVERIFY2(e.message().contains(u"Operation too slow"_qs), qPrintable(e.message()));
        }
    }

    // A host that accepts and never answers: the first request ends at its deadline, however
    // many redirects lead there, and a cancel is seen at once.
    void a_silent_host_ends_the_probe_in_time()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-hang"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        fetch.request.probe_deadline_ms = 1500;
        QElapsedTimer clock;
        clock.start();
        try {
            ranged_download(fetch.request);
            QFAIL("a silent host gave a file");
        } catch (const HttpError& e) {
            // The failure comes while the first request is still waiting, so it is an HttpError
            // rather than a DownloadInterrupted, which would report bytes held.
            QCOMPARE(e.kind(), HttpError::Kind::Timeout);
            QCOMPARE(e.message(), u"the server did not answer within 1.5 s"_qs);
        }
        // The deadline of 1500 ms leaves ample slack below this bound on a slow machine.
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));

        // Cancelled 300 ms in: seen within a few tenths, not at the next whole second.
        Fetch cancelled(world);
        clock.restart();
        // The callback has to be called even though no byte arrives, since it is the only way for
        // a cancel to get in. It returns false from 300 ms on, and the exception must be out
        // before 700 ms.
        cancelled.request.progress = [&](qint64, qint64) { return clock.elapsed() < 300; };
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled, ranged_download(cancelled.request));
        QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    }

    // Without an ETag, the date and the size tell the version: the state is kept and the next run
    // fetches only the rest.
    void without_an_etag_the_date_keeps_the_state()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-no-etag"_qs, u"--hf-cut-after"_qs,
                          u"100000"_qs, u"--hf-cut-always"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        qint64 held = 0;
        try {
            ranged_download(fetch.request);
            QFAIL("a host that cuts every answer gave a whole file");
        } catch (const DownloadInterrupted& e) {
            held = e.held();
        }
        QVERIFY(held >= 100000);
        QCOMPARE(fetch.held_in_state(), held);
        world.set_switches({{u"hf_cut_after"_qs, QJsonValue()}});
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        // Had the state been dropped for want of an ETag, the second run would fetch the whole
        // size and this would fail.
        QCOMPARE(result.fetched, world.model_size() - held);
        QCOMPARE(result.sha256, world.model_sha256().toLatin1());
    }

    // Parts that do not say which file they are of are not put together: one stream instead.
    void a_range_without_a_version_hands_over_to_one_stream()
    {
        LocalWorld world({u"--model-size"_qs, QString::number(16 * mib), u"--hf-range-no-etag"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        Fetch fetch(world);
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(!result.done);
        // Without a version nothing already received can be trusted to match the next request, so
        // no prefix is offered for resuming.
        QCOMPARE(result.kept_prefix, qint64(0));
        QVERIFY(fetch.lines.contains(u"The server does not say which version of the file a range is of: continuing as "
                               u"one download"_qs));
    }

    // The setting is free text. The rows cover trimming of spaces, the limits of 1 and 16, and the
    // default of 8 for text that is missing or no number; note that 0 is a number and is raised to
    // 1 instead of falling back to 8.
    void connection_setting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("connections");
        QTest::newRow("unset: eight") << QString() << 8;
        QTest::newRow("one: a single stream") << u"1"_qs << 1;
        QTest::newRow("four") << u" 4 "_qs << 4;
        QTest::newRow("at most sixteen") << u"100"_qs << 16;
        QTest::newRow("at least one") << u"0"_qs << 1;
        QTest::newRow("not a number") << u"many"_qs << 8;
    }
    void connection_setting()
    {
        QFETCH(QString, text);
        QFETCH(int, connections);
        QCOMPARE(download_connections(text), connections);
    }
};

QTEST_GUILESS_MAIN(TestRangedDownload)
#include "test_ranged_download.moc"
