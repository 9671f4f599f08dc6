// The model step's download from hosts that behave like real model hosts and their CDNs, each
// beside `curl -L -o` on the same host in the same run (time and bytes moved):
//   1. a host that holds every connection to 2 MB/s and resets any beyond the second;
//   2. a host (2 MB/s a connection) whose signed download addresses expire after 10 s.
//   real_host_download_bench [MB (256)]
#include "installer/steps/model.h"
#include "tests/support/local_world.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The size argument counts in units of 1024 * 1024 bytes, but the connection rate is decimal: 256
// of these units are 268,435,456 bytes, so one connection needs about 134 s and two need about 67
// s.
constexpr qint64 mib = 1024 * 1024;
constexpr int connection_rate = 2000000;

// An empty error means the download succeeded. A failed run still carries its time and bytes, so
// compare() can say how long it took to fail.
struct Run {
    double seconds = 0;
    qint64 bytes = 0;  // body bytes the file host was asked for (ranges, or whole files)
    QString error;
};

// The body bytes the file host was asked for from request `from` on: what moved, or would have.
qint64 asked_bytes(const LocalWorld& world, qsizetype from, qint64 size)
{
    // The world's log keeps growing, so callers note its length before a download and pass it as
    // `from`; requests of earlier downloads are thereby left out.
    const QList<QJsonObject> requests = world.requests(QStringLiteral("cdn"));
    // The second group is empty for an open-ended range such as "bytes=100-".
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    qint64 total = 0;
    for (qsizetype i = from; i < requests.size(); ++i) {
        const QJsonObject& r = requests[i];
        const int status = r.value(QStringLiteral("status")).toInt();
        // Only a GET answered with 200 or 206 has file bytes behind it; HEAD requests, redirects
        // and refusals count for nothing.
        if (r.value(QStringLiteral("method")).toString() != u"GET" || (status != 200 && status != 206))
            continue;
        const auto m = range.match(r.value(QStringLiteral("range")).toString());
        // A 200 sends the whole file even when a range was asked for. Range ends are inclusive,
        // hence the + 1: "bytes=100-199" gives 200 - 100 = 100 bytes, and "bytes=100-" of a
        // 1000-byte file gives 900. A transfer cut off midway still counts in full, so retries can
        // push the total above the file size.
        if (status == 200 || !m.hasMatch())
            total += size;
        else
            total += (m.captured(2).isEmpty() ? size : m.captured(2).toLongLong() + 1) - m.captured(1).toLongLong();
    }
    return total;
}

Run run_curl(const LocalWorld& world, const QString& out, qint64 size)
{
    Run r;
    const qsizetype before = world.requests(QStringLiteral("cdn")).size();
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    // The proxy exemption keeps a proxy set in the environment from standing between curl and the
    // local host. With -sS there is no progress meter, but an error message still reaches stderr
    // for r.error.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--noproxy"),
                                        QStringLiteral("*"), QStringLiteral("-o"), out, world.model_url()});
    // No time limit: at the held rate the default size takes minutes, far beyond QProcess's usual
    // 30 s.
    curl.waitForFinished(-1);
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.bytes = asked_bytes(world, before, size);
    // Without -f curl exits with 0 even when it saved an HTTP error page, so the file size is
    // checked as well.
    if (curl.exitCode() != 0 || QFileInfo(out).size() != size)
        r.error = QString::fromLocal8Bit(curl.readAllStandardError()).trimmed() + u" (exit "_qs
            + QString::number(curl.exitCode()) + u')';
    QFile::remove(out);
    return r;
}

Run run_step(const LocalWorld& world, const QString& install, qint64 size)
{
    Run r;
    // Emptying the models folder first, outside the timer, keeps leftovers of an earlier download
    // from shortening this one.
    QDir(install + QStringLiteral("/models")).removeRecursively();
    if (!QDir().mkpath(install + QStringLiteral("/models"))) {
        r.error = QStringLiteral("cannot make the install folder");
        return r;
    }
    // Taken after curl has finished, so its requests are not charged to the step.
    const qsizetype before = world.requests(QStringLiteral("cdn")).size();
    InstallContext context;
    context.os = Os::Linux;
    context.environment = world.environment();
    context.addresses = OutsideAddresses::from_environment(context.environment);
    context.log_sink = [](const QString& m, LogLevel) {
        if (qEnvironmentVariableIsSet("BENCH_LOG"))
            std::fprintf(stderr, "log: %s\n", qPrintable(m));
    };
    QElapsedTimer timer;
    timer.start();
    // A VelmoraError becomes the run's error text, so the time and bytes up to the failure are
    // still recorded.
    try {
        download_model(context, install);
    } catch (const VelmoraError& e) {
        r.error = e.message();
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    r.bytes = asked_bytes(world, before, size);
    // Checked only when nothing was thrown, so the step's own message is not replaced by this one.
    if (r.error.isEmpty() && QFileInfo(install + QStringLiteral("/models/gemma-3-4b-it.gguf")).size() != size)
        r.error = QStringLiteral("the model has the wrong size");
    return r;
}

// One host: curl, then the step; false when either failed.
bool compare(const char* title, const QStringList& switches, qint64 size, const QString& scratch)
{
    // Each comparison gets a world of its own, with its own switches and request log. Both
    // downloads use it one after the other, so they never compete for the host's connections.
    LocalWorld world(QStringList{QStringLiteral("--model-size"), QString::number(size)} + switches);
    if (!world.is_ready()) {
        std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
        return false;
    }
    const Run curl = run_curl(world, scratch + QStringLiteral("/curl.out"), size);
    const Run step = run_step(world, scratch + QStringLiteral("/install"), size);
    std::printf("%s\n", title);
    std::printf("   curl -L -o: %s\n", curl.error.isEmpty()
                                          ? qPrintable(u"%1 s, %2 MiB asked"_qs.arg(curl.seconds, 0, 'f', 2)
                                                           .arg(curl.bytes / double(mib), 0, 'f', 1))
                                          : qPrintable(u"failed after %1 s: %2"_qs.arg(curl.seconds, 0, 'f', 2)
                                                           .arg(curl.error)));
    // A failed curl does not stop the step from being measured and printed, but either failure
    // makes the comparison return false.
    if (!step.error.isEmpty()) {
        std::printf("   step: failed after %.2f s: %s\n", step.seconds, qPrintable(step.error));
        return false;
    }
    std::printf("   step: %.2f s, %.1f MiB asked", step.seconds, step.bytes / double(mib));
    // The ratio is curl's time over the step's: 134 s against 67 s prints 2.00x. After a failed
    // curl there is nothing to compare with.
    if (curl.error.isEmpty())
        std::printf(": %.2fx faster than curl", curl.seconds / step.seconds);
    std::printf("\n");
    return curl.error.isEmpty();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0, which the check below turns into the usage message.
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * mib;
    if (size <= 0) {
        std::fprintf(stderr, "usage: real_host_download_bench [MB]\n");
        return 2;
    }
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot make a scratch folder: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    const QString rate = QString::number(connection_rate);
    bool fine = compare("1. Two connections at most (the rest reset), 2 MB/s each",
                        {QStringLiteral("--hf-max-connections"), QStringLiteral("2"), QStringLiteral("--hf-rate"), rate},
                        size, scratch.path());
    // compare() stands before `&& fine` so that the second host is measured even when the first
    // failed; the other way round, && would skip it.
    fine = compare("2. Signed addresses that expire after 10 s, 2 MB/s a connection",
                   {QStringLiteral("--hf-expire-s"), QStringLiteral("10"), QStringLiteral("--hf-rate"), rate}, size,
                   scratch.path())
        && fine;
    return fine ? 0 : 1;
}
