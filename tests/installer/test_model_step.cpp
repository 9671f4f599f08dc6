// The model step against the local Hugging Face-like host: the file arrives whole and checked
// under its final name, or not at all; a broken download resumes; errors say what happened.
#include "step_context.h"

#include "core/http_download.h"
#include "core/ranged_download_state.h"
#include "installer/steps/model.h"
#include "installer/steps/model_download_rules.h"
#include "tests/support/local_world.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Runs download_model against a LocalWorld whose switches make the host misbehave in one chosen
// way, then checks the error text, the log, the files in models/ and the requests the host saw.
// ModelRun ties a temporary folder, a recording context and the world's environment together, so
// calling run() twice on one object plays a failed installation followed by the next one. The
// partial file and its range list in that folder are the state carried between such runs. Small
// models come as a single stream, while the 16 MiB ones are fetched in ranges unless one
// connection is asked for. Two tests cover the progress and ETag rules without any host.
struct ModelRun {
    QTemporaryDir dir;
    // Shared with the context, so a test can read the lines and progress of a run afterwards, or
    // clear the lines between two runs.
    std::shared_ptr<StepRecord> record = std::make_shared<StepRecord>();
    std::shared_ptr<InstallContext> context;
    QString error;

    // The extra variables are inserted after the world's own and win where both set the same name.
    ModelRun(const LocalWorld& world, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment environment = world.environment();
        environment.insert(extra);
        context = step_context(record, Os::Linux, dir.path(), environment);
        // Made up front because some tests put a model or a mounted volume there before the step
        // runs.
        QDir(dir.path()).mkpath(u"models"_qs);
    }
    // Runs the step; the error's message, empty on success.
    QString run()
    {
        // Only VelmoraError becomes text; an exception of an unrelated type passes through to the
        // test.
        try {
            download_model(*context, dir.path());
            return {};
        } catch (const VelmoraError& e) {
            return e.message();
        }
    }
    QString model() const { return dir.filePath(u"models/gemma-3-4b-it.gguf"_qs); }
    // The partial file lies beside the final name. A download in ranges adds a second file, this
    // name with .ranges at the end, that lists the finished pieces.
    QString part() const { return model() + u".part"_qs; }
    // Hidden files are not listed, so the checksum record, whose name starts with a dot, does not
    // appear, while a leftover .part or .part.ranges would.
    QStringList models_folder() const { return QDir(dir.filePath(u"models"_qs)).entryList(QDir::Files); }
};

}  // namespace

// A world and a folder belong to one test row, so no switch, request or partial file passes from
// one row to the next.
class TestModelStep : public QObject {
    Q_OBJECT
private slots:
    void progress_rule_data()
    {
        constexpr qint64 m = 1024 * 1024;
        QTest::addColumn<QList<qint64>>("at_ms");
        QTest::addColumn<QList<qint64>>("fetched");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QStringList>("statuses");
        // At 100 ms neither a whole percent nor a second has passed, so nothing is shown. At 500
        // ms 10 MB make 20 MB/s, and the remaining 90 MB need 4.5 s, rounded up to 5. At 600 ms it
        // is still 10 percent. At 1600 ms a full second has gone by since the last status: 10.9 MB
        // in 1.6 s is 6.8 MB/s, and 89.1 MB at that speed rounds up to 14 s.
        QTest::newRow("first at once, then whole percents or a second gone by")
            << QList<qint64>{0, 100, 500, 600, 1600} << QList<qint64>{0, m / 2, 10 * m, 10 * m + m / 2, 10 * m + 9 * m / 10}
            << qint64(100 * m)
            << QStringList{u"Download model: 0.0% — measuring the speed"_qs,
                           u"Download model: 10.0% — 20.0 MB/s, 5 s left"_qs,
                           u"Download model: 10.9% — 6.8 MB/s, 14 s left"_qs};
        // 99 MB left at 1 MB/s are 99 s, shown as 1 min 39 s.
        QTest::newRow("minutes") << QList<qint64>{0, 1000} << QList<qint64>{0, m} << qint64(100 * m)
                                 << QStringList{u"Download model: 0.0% — measuring the speed"_qs,
                                                u"Download model: 1.0% — 1.0 MB/s, 1 min 39 s left"_qs};
        // One MB of 10240 is still 0.0 percent, so the second gone by is what brings the new
        // status. The 10239 s left are 2 h 50 min 39 s, and the seconds are dropped.
        QTest::newRow("hours") << QList<qint64>{0, 1000} << QList<qint64>{0, m} << qint64(10240 * m)
                               << QStringList{u"Download model: 0.0% — measuring the speed"_qs,
                                              u"Download model: 0.0% — 1.0 MB/s, 2 h 50 min left"_qs};
        // 200 of 100 bytes is held at 100 percent. The 300 that follow 10 ms later change no
        // percent and give no second status.
        QTest::newRow("more than announced stays at 100")
            << QList<qint64>{0, 10} << QList<qint64>{200, 300} << qint64(100)
            << QStringList{u"Download model: 100.0% — done"_qs};
        // A total of -1 means the host announced no length; without it there is no percentage,
        // even after two seconds.
        QTest::newRow("unknown size shows nothing")
            << QList<qint64>{0, 2000} << QList<qint64>{0, 50} << qint64(-1) << QStringList{};
    }
    void progress_rule()
    {
        QFETCH(QList<qint64>, at_ms);
        QFETCH(QList<qint64>, fetched);
        QFETCH(qint64, total);
        QFETCH(QStringList, statuses);
        ModelDownloadProgress progress;
        QStringList got;
        for (qsizetype i = 0; i < fetched.size(); ++i)
            if (const auto r = progress.next(fetched[i], total, at_ms[i])) {
                got << r->status;
                // The download fills the bar from 0 to 70, so the bar value is not the percentage
                // in the text.
                QVERIFY(r->value >= 0.0 && r->value <= 70.0);
                QVERIFY(r->line.startsWith(u"Download model: "_qs));
            }
        QCOMPARE(got, statuses);
    }

    void linked_etag_rule()
    {
        const QByteArray hex(64, 'a');
        // The quotes go and the digits become lower case, which matches the form that the hash
        // computed from the file has.
        QCOMPARE(sha256_from_linked_etag('"' + hex.toUpper() + '"'), hex);
        QCOMPARE(sha256_from_linked_etag(hex), hex);
        QVERIFY(sha256_from_linked_etag("\"abc\"").isEmpty());  // a plain ETag, no hash
        // Sixty-three digits and a g have the right length, but g is no hex digit, so length alone
        // does not make a hash.
        QVERIFY(sha256_from_linked_etag('"' + QByteArray(63, 'a') + "g\"").isEmpty());
    }

    void downloads_with_the_token_kept_home_then_skips()
    {
        // This host wants the token, so the run succeeds only if the step sends it.
        LocalWorld world({u"--hf-token"_qs, u"sesame"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QProcessEnvironment token;
        token.insert(u"HF_TOKEN"_qs, u"sesame"_qs);
        ModelRun run(world, token);
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        QCOMPARE(run.models_folder(), QStringList{u"gemma-3-4b-it.gguf"_qs});  // no leftovers
        const QStringList lines = run.record->all_lines();
        // The size in this line is fixed text; the world serves just 262144 bytes here.
        QCOMPARE(lines.first(), u"INFO Download the Gemma-3-4B model (2.49 GB)..."_qs);
        QCOMPARE(lines.last(), u"INFO ✅ Model downloaded successfully."_qs);
        for (const QString& line : lines)
            QVERIFY2(!line.contains(u"sesame"_qs), qPrintable(line));
        // Coalesced to whole percents, ending at 70 % of the bar.
        const auto progress = run.record->progress;
        // 101 is one report for each whole percent from 0 to 100.
        QVERIFY(!progress.isEmpty() && progress.size() <= 101);
        QCOMPARE(progress.last().first, 70.0);
        QVERIFY2(progress.last().second.startsWith(u"Download model: 100.0% — "_qs), qPrintable(progress.last().second));
        // The token goes to the host that was asked for the model and must not follow the redirect
        // to the file host.
        QCOMPARE(world.requests(u"hf"_qs).last().value(u"authorization"_qs).toBool(), true);
        QCOMPARE(world.requests(u"cdn"_qs).last().value(u"authorization"_qs).toBool(), false);

        // Present: not fetched again, whatever it holds.
        const qsizetype requests = world.requests().size();
        run.record->lines.clear();
        QCOMPARE(run.run(), QString());
        QCOMPARE(run.record->all_lines(), QStringList{u"INFO Model already uploaded, ignored"_qs});
        // No request at all, so the second run did not even ask the host for the size or the hash.
        QCOMPARE(world.requests().size(), requests);
    }

    void broken_download_resumes_with_only_the_rest()
    {
        // A single stream at this size: the partial file is the plain beginning of the model, and
        // its length tells where to go on.
        LocalWorld world({u"--model-size"_qs, u"1000000"_qs, u"--hf-cut-after"_qs, u"400000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString error = run.run();
        QVERIFY2(error.contains(u"broke off after"_qs), qPrintable(error));
        QVERIFY(!QFile::exists(run.model()));
        const qint64 kept = QFileInfo(run.part()).size();
        // The host cuts after 400000 bytes, but some of those may not have reached the disk, so
        // the exact amount is read from the file.
        QVERIFY2(kept > 0 && kept <= 400000, qPrintable(QString::number(kept)));

        // The cut strikes once. The remaining 600000 bytes or more would run into it again if it
        // applied to the second request too.
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        const QJsonObject last = world.requests(u"cdn"_qs).last();
        // The range starts at the first byte not yet held and is open at the end, so nothing is
        // fetched twice.
        QCOMPARE(last.value(u"range"_qs).toString(), u"bytes=%1-"_qs.arg(kept));
        // If-Range makes the host send the whole file when its version has changed, instead of a
        // rest that does not fit the bytes on disk.
        QVERIFY(!last.value(u"if_range"_qs).toString().isEmpty());
        QCOMPARE(last.value(u"status"_qs).toInt(), 206);
        QCOMPARE(run.models_folder(), QStringList{u"gemma-3-4b-it.gguf"_qs});
    }

    void a_changed_file_starts_over()
    {
        LocalWorld world({u"--model-size"_qs, u"1000000"_qs, u"--hf-cut-after"_qs, u"300000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        QVERIFY(!run.run().isEmpty());
        QVERIFY(QFileInfo(run.part()).size() > 0);
        // The new seed changes the content while the old bytes still lie in the partial file; the
        // null takes the cut away so the second run can finish.
        world.set_switches({{u"model_seed"_qs, 7}, {u"hf_cut_after"_qs, QJsonValue()}});
        QCOMPARE(run.run(), QString());
        // The whole new file (a 200 to the If-Range), checked against the new X-Linked-Etag.
        QCOMPARE(world.requests(u"cdn"_qs).last().value(u"status"_qs).toInt(), 200);
        // Exactly one file's length: the old beginning was dropped and the new body was not
        // appended to it.
        QCOMPARE(QFileInfo(run.model()).size(), qint64(1000000));
        // model_sha256() still names the content the world started with, so a difference shows
        // that the new content was installed.
        QVERIFY(sha256_of(run.model()) != world.model_sha256().toLatin1());
    }

    void bad_answers_fail_and_leave_nothing_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QStringList>("message_parts");
        // The length is right, so only the hash can tell that the content is wrong.
        QTest::newRow("wrong bytes under the right length")
            << QStringList{u"--hf-wrong-bytes"_qs} << QStringList{u"SHA-256"_qs, u"damaged"_qs};
        // The status says success, so the content has to be looked at; the message quotes the
        // page, hence the "<".
        QTest::newRow("HTML page with 200")
            << QStringList{u"--hf-html"_qs} << QStringList{u"not a GGUF model"_qs, u"<"_qs};
        // The token hint must stay the last part, because the test reads the last entry to decide
        // whether a hint is allowed.
        QTest::newRow("401 without a token")
            << QStringList{u"--hf-status"_qs, u"401"_qs}
            << QStringList{u"HTTP 401 from http://127.0.0.1:"_qs, u"/resolve/main/gemma-3-4b-it-Q4_K_M.gguf"_qs,
                           u"may need a Hugging Face token"_qs};
        QTest::newRow("404") << QStringList{u"--hf-status"_qs, u"404"_qs}
                             << QStringList{u"HTTP 404 from http://127.0.0.1:"_qs};
        QTest::newRow("500") << QStringList{u"--hf-status"_qs, u"500"_qs}
                             << QStringList{u"HTTP 500 from http://127.0.0.1:"_qs};
    }
    void bad_answers_fail_and_leave_nothing()
    {
        QFETCH(QStringList, switches);
        QFETCH(QStringList, message_parts);
        LocalWorld world(switches);
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString error = run.run();
        for (const QString& part : message_parts)
            QVERIFY2(error.contains(part), qPrintable(error));
        // Without this a 404 or 500 could suggest a token too; the hint passes only in the row
        // that lists it last.
        QVERIFY2(!error.contains(u"may need"_qs) || message_parts.last().contains(u"may need"_qs),
                 qPrintable(error));
        // Neither the model nor a partial file stays, so the next run cannot resume from bad
        // bytes.
        QCOMPARE(run.models_folder(), QStringList());
    }

    // Without a hash from the host, the size and the GGUF header decide; every accepted model
    // gets its record (hash and size) beside it.
    void model_without_a_hash_is_checked_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::newRow("sound header and size") << QStringList{u"--hf-no-hash"_qs} << QString();
        // The body is complete with its 262144 bytes, but the host announced 1004, and without a
        // hash the announced size is what it is held to.
        QTest::newRow("size other than announced")
            << QStringList{u"--hf-no-hash"_qs, u"--hf-linked-size"_qs, u"1004"_qs}
            << u"The downloaded model has 262144 bytes, the server announced 1004; the download was removed. "
               u"Run the installation again."_qs;
        // The count is 2 to the power of 40. That many tensors cannot be described in 262144
        // bytes, so the header is refused by comparing it with the file size.
        QTest::newRow("header beyond the file")
            << QStringList{u"--hf-no-hash"_qs, u"--hf-gguf-tensors"_qs, u"1099511627776"_qs}
            << u"The downloaded file is not a GGUF model (its GGUF header announces 1099511627776 tensors and "
               u"0 entries, more than 262144 bytes can hold); the download was removed."_qs;
        // "GGUF", version 3, then zeros: a header, yet no model.
        QTest::newRow("no tensor")
            << QStringList{u"--hf-no-hash"_qs, u"--model-size"_qs, u"1004"_qs, u"--hf-gguf-tensors"_qs, u"0"_qs}
            << u"The downloaded file is not a GGUF model (it holds no tensor); the download was removed."_qs;
    }
    void model_without_a_hash_is_checked()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, error);
        LocalWorld world(switches);
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        // The whole message is compared, and an empty one means success, so one check serves the
        // accepted and the refused rows.
        QCOMPARE(run.run(), error);
        if (!error.isEmpty()) {
            QCOMPARE(run.models_folder(), QStringList());
            return;
        }
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        QFile record(run.dir.filePath(u"models/.gemma-3-4b-it.gguf.sha256"_qs));
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The first line is the hash, two spaces and the file name, as sha256sum writes it; the
        // second is the size in bytes.
        QCOMPARE(record.readAll(), world.model_sha256().toLatin1() + "  gemma-3-4b-it.gguf\n262144\n");
    }

    // A model in place without a record, or whose size left its record, is checked once against
    // what the host announces; a wrong one is replaced, a right one kept without a download.
    void model_in_place_is_checked_data()
    {
        QTest::addColumn<QString>("in_place");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("tiny GGUF file") << u"tiny"_qs << true;
        // The record's hash and size both fit the tiny file, yet it must be replaced: a fitting
        // record alone does not keep a model.
        QTest::newRow("tiny GGUF file an earlier run recorded") << u"tiny recorded"_qs << true;
        QTest::newRow("no GGUF at all") << u"text"_qs << true;
        QTest::newRow("grown past its record") << u"grown"_qs << true;
        QTest::newRow("right model, record lost") << u"unrecorded"_qs << false;
    }
    void model_in_place_is_checked()
    {
        QFETCH(QString, in_place);
        QFETCH(bool, replaced);
        LocalWorld world;
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString record = run.dir.filePath(u"models/.gemma-3-4b-it.gguf.sha256"_qs);
        QFile model(run.model());
        if (in_place.startsWith(u"tiny"_qs) || in_place == u"text"_qs) {
            // Eight bytes of header and 996 zeros make 1004 bytes, the size written into the
            // record below. The zeros also make the tensor count zero.
            const QByteArray tiny = QByteArray("GGUF\x03\0\0\0", 8) + QByteArray(996, '\0');
            QVERIFY(model.open(QIODevice::WriteOnly));
            model.write(in_place == u"text"_qs ? QByteArray("hello\n") : tiny);
            model.close();
            if (in_place == u"tiny recorded"_qs) {
                QFile recorded(record);
                QVERIFY(recorded.open(QIODevice::WriteOnly));
                recorded.write(QCryptographicHash::hash(tiny, QCryptographicHash::Sha256).toHex()
                               + "  gemma-3-4b-it.gguf\n1004\n");
            }
        } else {
            // The other rows start from a real download, so model and record agree until one of
            // them is spoiled below.
            QCOMPARE(run.run(), QString());
            if (in_place == u"grown"_qs) {
                // Four bytes more make the size 262148 against the 262144 in the record, which is
                // how the change is noticed.
                QVERIFY(model.open(QIODevice::Append));
                model.write("more");
                model.close();
            } else {
                // The model itself stays right; only the proof of it is gone.
                QVERIFY(QFile::remove(record));
            }
        }
        // The download above may already have made requests to the file host, so they are counted
        // here and skipped later.
        const qsizetype downloads_before = world.requests(u"cdn"_qs).size();
        run.record->lines.clear();
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        QVERIFY(QFile::exists(record));
        const QStringList lines = run.record->all_lines();
        // The warning appears once when the model is replaced and not at all when it is kept.
        QCOMPARE(lines.filter(u"WARNING The model in place is not the expected one ("_qs).size(), replaced ? 1 : 0);
        QCOMPARE(lines.contains(u"INFO ✅ Model downloaded successfully."_qs), replaced);
        if (!replaced) {
            QCOMPARE(lines, QStringList{u"INFO Model already uploaded, ignored"_qs});
            // Asked past the end: no byte of the body came again.
            const QList<QJsonObject> asked = world.requests(u"cdn"_qs).mid(downloads_before);
            QCOMPARE(asked.size(), 1);
            // 416 is HTTP's answer to a range that starts beyond the last byte, so it carries no
            // part of the model.
            QCOMPARE(asked.first().value(u"status"_qs).toInt(), 416);
        }
        // With its record, the next run looks at the size alone.
        const qsizetype requests = world.requests().size();
        run.record->lines.clear();
        QCOMPARE(run.run(), QString());
        QCOMPARE(run.record->all_lines(), QStringList{u"INFO Model already uploaded, ignored"_qs});
        QCOMPARE(world.requests().size(), requests);
    }

    void no_room_fails_before_any_byte()
    {
        LocalWorld world({u"--model-size"_qs, u"1048576"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        QString asked;
        // Stands in for the question about free space: it answers 50 MB and notes the folder it
        // was asked about.
        const auto small_volume = [&asked](const QString& folder) {
            asked = folder;
            return qint64(50) * 1024 * 1024;
        };
        QString error;
        try {
            download_model(*run.context, run.dir.path(), small_volume);
        } catch (const VelmoraError& e) {
            error = e.message();
        }
        // The models folder itself is asked about, since it can lie on another volume than the
        // folder above it.
        QCOMPARE(asked, run.dir.filePath(u"models"_qs));
        // The 1048576 bytes are 1.0 MB; with the 100 MB to spare that makes 101.0, more than the
        // 50.0 free.
        QCOMPARE(error, u"Not enough disk space for the model: 101.0 MB needed (1.0 MB to download and "
                        u"100 MB to spare), but only 50.0 MB free in "_qs + asked);
        // The check comes before the partial file is created, so nothing has to be removed.
        QCOMPARE(run.models_folder(), QStringList());
    }

    void unknown_size_logs_the_amount_once()
    {
        LocalWorld world({u"--hf-no-length"_qs, u"--model-size"_qs, u"524288"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        // No length means no percentage, so the bar gets no value and the log line below is the
        // only sign of progress.
        QVERIFY(run.record->progress.isEmpty());
        // 524288 bytes are 0.5 MB. A list of exactly one entry shows that the amount is not logged
        // repeatedly.
        QCOMPARE(run.record->all_lines().filter(u"MB fetched"_qs),
                 QStringList{u"INFO Model download: 0.5 MB fetched"_qs});
    }

    // A full disk (here a file-size limit, which fails the write alike) while no length was
    // announced: nothing could be checked before the body, so the message says what was kept.
    void full_disk_without_a_length_says_what_was_kept()
    {
        LocalWorld world({u"--hf-no-length"_qs, u"--model-size"_qs, u"1048576"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        // A write over the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the step can report.
        const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        // Only the soft limit is lowered. The hard one stays, so the old value can be set again
        // without privileges.
        rlimit small = old_limit;
        // 307200 bytes, less than a third of the 1048576 to come, so the write fails in
        // mid-download.
        small.rlim_cur = 300 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // Limit and handler are put back right after the run, before a failing check could leave
        // the function and pass them on to later tests.
        const QString error = run.run();
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        const qint64 kept = QFileInfo(run.part()).size();
        QVERIFY2(kept > 0, qPrintable(error));
        // The amount in the message is built from the file's real size, so it must name what is on
        // disk and not what was received.
        QVERIFY2(error.contains(u"A partial file of %1 MB was kept in models/"_qs.arg(megabytes(kept))),
                 qPrintable(error));
        QVERIFY(!QFile::exists(run.model()));
    }

    void lying_hosts_still_give_the_right_bytes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no ranges") << u"none"_qs;
        // The whole file comes where a piece was asked for; stored at the piece's offset it would
        // spoil the model.
        QTest::newRow("200 to a range") << u"ignored"_qs;
        // The status looks right, but the bytes belong elsewhere, so the range named in the answer
        // counts, not the one requested.
        QTest::newRow("206 with another range") << u"shifted"_qs;
    }
    void lying_hosts_still_give_the_right_bytes()
    {
        QFETCH(QString, mode);
        LocalWorld world({u"--model-size"_qs, u"16777216"_qs, u"--hf-ranges"_qs, mode});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        // Both the partial file and its list of ranges must be gone once the model is in place.
        QCOMPARE(run.models_folder(), QStringList{u"gemma-3-4b-it.gguf"_qs});
    }

    void ranged_download_broken_everywhere_continues_next_run()
    {
        // Every answer breaks off after 100000 bytes, so repeating a request within the run does
        // not get the 16 MiB through.
        LocalWorld world({u"--model-size"_qs, u"16777216"_qs, u"--hf-cut-after"_qs, u"100000"_qs,
                          u"--hf-cut-always"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString error = run.run();
        QVERIFY2(error.startsWith(u"Model download broke off after "_qs)
                     && error.endsWith(u". The next installation continues from there."_qs),
                 qPrintable(error));
        QVERIFY(QFile::exists(run.part() + u".ranges"_qs));
        QVERIFY(!QFile::exists(run.model()));
        // Saving the list of finished ranges needs room too: on a loaded machine the disk may
        // fill before a first list was saved, and then there is nothing to resume from.
        RangedDownloadState kept;
        // The list must be readable even if it holds no finished range yet.
        QVERIFY(kept.load(run.part() + u".ranges"_qs));
        // The resume line is expected only when something was held; with nothing held, the next
        // run starts afresh and does not log one.
        const qsizetype resumes = kept.held() > 0 ? 1 : 0;
        const qsizetype asked = world.requests(u"cdn"_qs).size();

        // Null takes the cut away; the partial file and its list stay as the first run left them.
        world.set_switches({{u"hf_cut_after"_qs, QJsonValue()}});
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        QCOMPARE(run.models_folder(), QStringList{u"gemma-3-4b-it.gguf"_qs});
        QVERIFY(run.record->all_lines().filter(u"Resuming the model download after"_qs).size() == resumes);
        // Only the missing ranges: far fewer requests than the file has pieces.
        QVERIFY(world.requests(u"cdn"_qs).size() - asked < 40);
    }

    void one_connection_is_the_single_stream()
    {
        LocalWorld world({u"--model-size"_qs, u"16777216"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QProcessEnvironment one;
        // 16 MiB would otherwise be fetched in ranges; the variable limits the download to one
        // connection.
        one.insert(u"VELMORA_DOWNLOAD_CONNECTIONS"_qs, u"1"_qs);
        ModelRun run(world, one);
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        const QList<QJsonObject> cdn = world.requests(u"cdn"_qs);
        // A single GET: no separate request goes to the file host beforehand to learn the size.
        QCOMPARE(cdn.size(), 1);
        QCOMPARE(cdn.first().value(u"method"_qs).toString(), u"GET"_qs);
        // The host logs a missing Range header as null. A key missing from the log would be
        // undefined, for which isNull() is false.
        QVERIFY(cdn.first().value(u"range"_qs).isNull());
    }

    void disk_full_keeps_what_came()
    {
        // A small volume of its own: a tmpfs in a mount namespace this test re-runs itself in.
        if (qEnvironmentVariableIsEmpty("VELMORA_SMALL_VOLUME")) {
            // The marker tells the second process that it is the inner one, so it runs the real
            // test instead of starting another.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"VELMORA_SMALL_VOLUME"_qs, u"1"_qs);
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // A user namespace with a mapped root may mount a tmpfs without real privileges, and
            // the mount namespace keeps that mount out of the rest of the system. The last
            // argument makes the test program run this one function.
            child.start(u"unshare"_qs, {u"--user"_qs, u"--map-root-user"_qs, u"--mount"_qs,
                                        QCoreApplication::applicationFilePath(), u"disk_full_keeps_what_came"_qs});
            if (!child.waitForStarted())
                QSKIP("unshare is not available");
            QVERIFY(child.waitForFinished(120000));
            const QString output = QString::fromUtf8(child.readAll());
            // unshare puts its own name before its errors, which tells a refused namespace from a
            // failure of the test inside it.
            if (output.contains(u"unshare:"_qs))
                QSKIP(qPrintable(u"no mount namespace here: "_qs + output.trimmed()));
            // A skipped test also exits with 0, so the PASS line is required as well.
            QVERIFY2(child.exitCode() == 0 && output.contains(u"PASS   : TestModelStep::disk_full_keeps_what_came"_qs),
                     qPrintable(output));
            return;
        }
        LocalWorld world({u"--model-size"_qs, u"16777216"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString models = run.dir.filePath(u"models"_qs);
        // Returns mount's exit code, or a negative number if mount could not run. The folder stays
        // the same, so the call with "remount" changes the volume that is already there.
        const auto mount = [&](const QString& options) {
            return QProcess::execute(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, options, u"tmpfs"_qs, models});
        };
        // 6 MiB cannot hold the 16 MiB model, so the volume fills in mid-download.
        if (mount(u"size=6m"_qs) != 0)
            QSKIP("cannot mount a small volume");
        // -1 means the free space is unknown. A true figure would stop the step before the first
        // byte, and the full disk would never be met.
        const auto unknown_space = [](const QString&) { return qint64(-1); };
        QString error;
        try {
            download_model(*run.context, run.dir.path(), unknown_space);
        } catch (const VelmoraError& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(u"Model download stopped after "_qs) && error.contains(u"No space left on device"_qs)
                     && error.endsWith(u"What was fetched is kept: make room and run the installation again to "
                                       u"continue from there."_qs),
                 qPrintable(error));
        QVERIFY(QFile::exists(run.part() + u".ranges"_qs));
        QVERIFY(!QFile::exists(run.model()));
        // Saving the list of finished ranges needs room too: on a loaded machine the disk may
        // fill before a first list was saved, and then there is nothing to resume from.
        RangedDownloadState kept;
        QVERIFY(kept.load(run.part() + u".ranges"_qs));
        const qsizetype resumes = kept.held() > 0 ? 1 : 0;

        // A remount enlarges the tmpfs and keeps its files, so the partial file and its list are
        // there for the next run.
        QCOMPARE(mount(u"remount,size=64m"_qs), 0);
        run.record->lines.clear();
        download_model(*run.context, run.dir.path(), unknown_space);
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        QVERIFY2(run.record->all_lines().filter(u"Resuming the model download after"_qs).size() == resumes,
                 qPrintable(run.record->all_lines().join(u'\n')));
        // A folder with a volume mounted on it cannot be removed, so this must come before the
        // temporary folder is cleaned up.
        QProcess::execute(u"umount"_qs, {models});
    }

    // A body without length or version: held to the room there is, and a partial file no later
    // run could continue is not left behind (neither when the cap ends it nor when the disk does).
    void a_body_no_run_can_continue_is_not_kept_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("message");
        // The reserve is taken off the free space, which leaves 8 MiB, the 8388608 bytes named in
        // the message.
        QTest::newRow("capped at the free space")
            << model_space_reserve + 8 * 1024 * 1024
            << u"^Model download broke off after [0-9.]+ MB: the server sent more than 8388608 bytes without "
               u"announcing a length\\. The server gives no version of the file to continue it by: the next "
               u"installation downloads it again\\.$"_qs;
        // With the free space unknown there is no cap, and the body grows until the file-size
        // limit stops the write.
        QTest::newRow("the disk full first")
            << qint64(-1)
            << u"^Cannot write the download: .+\\. The partial file of [0-9.]+ MB was removed: the server "
               u"gives no version of the file to continue it by\\.$"_qs;
    }
    void a_body_no_run_can_continue_is_not_kept()
    {
        QFETCH(qint64, free);
        QFETCH(QString, message);
        LocalWorld world({u"--hf-endless"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        // The disk: a file-size limit, which fails the write as a full disk does.
        const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit small = old_limit;
        // 32 MiB lies well above the 8 MiB cap, so the first row ends at the cap and only the
        // second reaches this limit.
        small.rlim_cur = 32 * 1024 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        try {
            download_model(*run.context, run.dir.path(), [free](const QString&) { return free; });
        } catch (const VelmoraError& e) {
            error = e.message();
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
        // The amount varies from run to run and is matched as a pattern, while the anchors hold
        // the rest of the message to the exact wording.
        QVERIFY2(QRegularExpression(message).match(error).hasMatch(), qPrintable(error));
        // Kept bytes would be of no use, since no later request could ask for the rest of the same
        // version.
        QCOMPARE(run.models_folder(), QStringList());
    }

    // Without an ETag the date is the version: the single stream resumes by it.
    void without_an_etag_the_stream_resumes_by_the_date()
    {
        LocalWorld world({u"--model-size"_qs, u"1000000"_qs, u"--hf-cut-after"_qs, u"400000"_qs, u"--hf-no-etag"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        const QString error = run.run();
        QVERIFY2(error.endsWith(u". The next installation continues from there."_qs), qPrintable(error));
        const qint64 kept = QFileInfo(run.part()).size();
        QVERIFY2(kept > 0, qPrintable(error));
        QCOMPARE(run.run(), QString());
        QCOMPARE(sha256_of(run.model()), world.model_sha256().toLatin1());
        const QJsonObject last = world.requests(u"cdn"_qs).last();
        // The date serves as well as an ETag would: only the rest is requested, from the first
        // missing byte.
        QCOMPARE(last.value(u"range"_qs).toString(), u"bytes=%1-"_qs.arg(kept));
        // If-Range may carry an HTTP date in place of an ETag, and the host then compares it with
        // the date of its file.
        QCOMPARE(last.value(u"if_range"_qs).toString(), u"Wed, 01 Jan 2025 12:01:00 GMT"_qs);
        QCOMPARE(last.value(u"status"_qs).toInt(), 206);
    }

    // A signed address refused: the message shows where, never the signature.
    void a_refused_signed_address_is_shown_without_its_signature()
    {
        // A lifetime of -1 second means the signed address has already run out when it is handed
        // out, so the file host answers 403.
        LocalWorld world({u"--hf-expire-s"_qs, u"-1"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        // The address is shown up to the end of its path. The hash is part of that path; the
        // signature follows in the query, which is left out.
        QCOMPARE(run.run(), u"Model download failed: HTTP 403 from %1/repos/unsloth/gemma-3-4b-it-GGUF/%2/"
                            u"gemma-3-4b-it-Q4_K_M.gguf"_qs
                                .arg(world.file_host(), world.model_sha256()));
        // The log is held to the same rule as the error message.
        for (const QString& line : run.record->all_lines())
            QVERIFY2(!line.contains(u"sig="_qs), qPrintable(line));
    }

    void cancel_keeps_the_bytes_for_later()
    {
        // At 2000000 bytes a second the model takes about two seconds, which leaves time to cancel
        // before it is complete.
        LocalWorld world({u"--model-size"_qs, u"4000000"_qs, u"--hf-rate"_qs, u"2000000"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        ModelRun run(world);
        auto cancellation = run.context->cancellation;
        // Replaces the context's own sink, so the cancellation comes from inside a progress
        // report, while the download is running.
        run.context->progress_sink = [cancellation](double value, const QString&) {
            // 7 is a tenth of the 70 points the download fills: some bytes have come, and most are
            // still missing.
            if (value > 7.0)
                cancellation->cancel();
        };
        // Called directly because the exact exception type matters: a cancelled step must not look
        // like a failed one.
        QVERIFY_THROWS_EXCEPTION(InstallationCancelled, download_model(*run.context, run.dir.path()));
        QVERIFY(!QFile::exists(run.model()));
        // The partial file stays after a cancellation, just as it does after a broken connection,
        // so a later run has something to continue from.
        QVERIFY(QFileInfo(run.part()).size() > 0);
    }
};

// The generated main accepts function names as arguments, which disk_full_keeps_what_came relies
// on when it starts this program again.
QTEST_GUILESS_MAIN(TestModelStep)
#include "test_model_step.moc"
