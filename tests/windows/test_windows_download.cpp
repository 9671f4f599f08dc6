#include "core/ranged_download.h"
#include "tests/support/local_world.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

// The ranged download on Windows, run for real (under Wine on Linux): Windows' curl, sockets and
// file writes against the local world's model host, which runs on Linux (world_session.sh) and
// is reached on 127.0.0.1. The part file is written in place by several connections, and the
// state file beside it replaced as ranges finish.

namespace {

constexpr qint64 mib = 1024 * 1024;

// The world world_session.sh started, as its ready line describes it. Its paths are Linux
// paths: on drive Z: for Wine.
struct World {
    QJsonObject ready;

    World()
    {
        QFile file(qEnvironmentVariable("VELMORA_WORLD_READY"));
        if (file.open(QIODevice::ReadOnly))
            ready = QJsonDocument::fromJson(file.readAll()).object();
    }
    QString text(const char* key) const { return ready.value(QLatin1StringView(key)).toString(); }
    QString path(const char* key) const { return u"Z:"_qs + text(key); }
    QString model_url() const { return text("hf_endpoint") + text("model_path"); }
    qint64 model_size() const { return qint64(ready.value(u"model_size"_qs).toDouble()); }
    QByteArray model_sha256() const { return text("model_sha256").toLatin1(); }

    // Replaces the switches over the ones the world started with ({} for those alone).
    void set_switches(const QJsonObject& switches) const
    {
        QSaveFile file(path("switches_file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(switches).toJson());
        QVERIFY(file.commit());
    }

    // The requests of one of the world's servers ("hf", "cdn") after the first `skip` of all.
    QList<QJsonObject> requests(const QString& server, qsizetype skip = 0) const
    {
        QList<QJsonObject> out;
        QFile file(path("request_log"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = skip; i < lines.size(); ++i) {
            const QJsonObject entry = QJsonDocument::fromJson(lines[i]).object();
            if (entry.value(u"server"_qs).toString() == server)
                out << entry;
        }
        return out;
    }
    qsizetype request_count() const
    {
        QFile file(path("request_log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
};

struct Fetch {
    QTemporaryDir dir;
    RangedDownloadRequest request;
    QStringList lines;

    explicit Fetch(const World& world)
    {
        request.log = [this](const QString& line) { lines << line; };
        request.url = world.model_url();
        request.origin_headers = {{"Authorization", "Bearer secret"}};
        request.part_path = dir.filePath(u"model.part"_qs);
        request.state_path = dir.filePath(u"model.part.ranges"_qs);
        request.first_retry_delay_ms = 50;
    }
    qint64 held_in_state() const
    {
        QFile file(request.state_path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        qint64 held = 0;
        const QRegularExpression pair(u"\\[(\\d+),(\\d+)\\]"_qs);
        for (auto it = pair.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();) {
            const auto m = it.next();
            held += m.captured(2).toLongLong() - m.captured(1).toLongLong();
        }
        return held;
    }
};

}  // namespace

class TestWindowsDownload : public QObject {
    Q_OBJECT
    World world;

private slots:
    void initTestCase()
    {
        QVERIFY2(!world.ready.isEmpty(), "no local world: VELMORA_WORLD_READY names no ready line");
        QVERIFY(world.model_size() > 8 * mib);
    }
    void init() { world.set_switches({}); }

    void fetches_in_ranges_with_the_token_kept_home()
    {
        const qsizetype before = world.request_count();
        Fetch fetch(world);
        qint64 last_held = 0;
        fetch.request.progress = [&](qint64 held, qint64) {
            last_held = held;
            return true;
        };
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.size, world.model_size());
        QCOMPARE(result.sha256, world.model_sha256());
        QCOMPARE(sha256_of(fetch.request.part_path), world.model_sha256());
        QCOMPARE(QFileInfo(fetch.request.part_path).size(), world.model_size());
        QCOMPARE(last_held, world.model_size());
        QVERIFY(!QFile::exists(fetch.request.state_path));

        for (const QJsonObject& r : world.requests(u"hf"_qs, before))
            QVERIFY(r.value(u"authorization"_qs).toBool());
        int gets = 0;
        for (const QJsonObject& r : world.requests(u"cdn"_qs, before)) {
            QVERIFY(!r.value(u"authorization"_qs).toBool());
            if (r.value(u"method"_qs).toString() == u"GET") {
                ++gets;
                QCOMPARE(r.value(u"status"_qs).toInt(), 206);
            }
        }
        QVERIFY2(gets >= 8, qPrintable(QString::number(gets)));
    }

    // Every range cut: what came is kept in the part and its state, and the next run fetches only
    // the rest.
    void a_cut_run_is_continued_by_the_next()
    {
        world.set_switches({{u"hf_cut_after"_qs, 100000}, {u"hf_cut_always"_qs, true}});
        Fetch fetch(world);
        qint64 held = 0;
        try {
            ranged_download(fetch.request);
            QFAIL("a host that cuts every answer gave a whole file");
        } catch (const DownloadInterrupted& e) {
            QCOMPARE(e.cause(), DownloadInterrupted::Cause::Network);
            held = e.held();
        }
        QVERIFY(held >= 100000);
        QCOMPARE(fetch.held_in_state(), held);

        world.set_switches({});
        const RangedDownloadResult result = ranged_download(fetch.request);
        QVERIFY(result.done);
        QCOMPARE(result.fetched, world.model_size() - held);
        QCOMPARE(sha256_of(fetch.request.part_path), world.model_sha256());
        QVERIFY(!QFile::exists(fetch.request.state_path));
    }

    void cancel_keeps_the_state()
    {
        world.set_switches({{u"hf_rate"_qs, 500000}});
        Fetch fetch(world);
        QElapsedTimer since_cancel;
        fetch.request.progress = [&](qint64 held, qint64) {
            if (held > 2 * mib && !since_cancel.isValid())
                since_cancel.start();
            return !since_cancel.isValid();
        };
        QVERIFY_THROWS_EXCEPTION(DownloadCancelled, ranged_download(fetch.request));
        // Every connection ends at once: well under the host's pace for what is left.
        QVERIFY2(since_cancel.elapsed() < 5000, qPrintable(QString::number(since_cancel.elapsed())));
        QVERIFY(fetch.held_in_state() > 2 * mib);
        QCOMPARE(QFileInfo(fetch.request.part_path).size(), world.model_size());
    }

    void cleanupTestCase() { world.set_switches({}); }
};

QTEST_GUILESS_MAIN(TestWindowsDownload)
#include "test_windows_download.moc"
