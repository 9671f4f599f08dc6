// The model step's download from the local file host beside `curl -o` of the same file, in
// the same run; the step's peak memory; and how much a resumed download fetches again.
//   model_download_bench [MB] (default 1024)
#include "installer/steps/model.h"
#include "tests/support/local_world.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

qint64 status_kb(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

double seconds_of_curl(const LocalWorld& world, const QString& out)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("-o"), out,
                                         world.model_url()});
    curl.waitForFinished(-1);
    const double s = timer.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0 || QFileInfo(out).size() != world.model_size())
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    QFile::remove(out);
    return s;
}

struct StepRun {
    double seconds = 0;
    int progress_calls = 0;
    qint64 peak_rss_kb = 0;
    QString error;
};

StepRun run_step(const LocalWorld& world, const QString& install_dir)
{
    StepRun r;
    InstallContext context;
    context.os = Os::Linux;
    context.environment = world.environment();
    context.addresses = OutsideAddresses::from_environment(context.environment);
    context.progress_sink = [&r](double, const QString&) {
        ++r.progress_calls;
        r.peak_rss_kb = std::max(r.peak_rss_kb, status_kb("VmRSS:"));
    };
    QElapsedTimer timer;
    timer.start();
    try {
        download_model(context, install_dir);
    } catch (const VelmoraError& e) {
        r.error = e.message();
    }
    r.seconds = timer.nsecsElapsed() / 1e9;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mb * 1024 * 1024;
    LocalWorld world({QStringLiteral("--model-size"), QString::number(size)});
    if (!world.is_ready()) {
        std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
        return 1;
    }
    QTemporaryDir dir(QDir::home().filePath(QStringLiteral(".cache/velmora-bench-XXXXXX")));
    const QString install = dir.filePath(QStringLiteral("install"));
    const QString model = install + QStringLiteral("/models/gemma-3-4b-it.gguf");
    QDir().mkpath(install + QStringLiteral("/models"));
    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB from the local file host (redirect, then the bytes)\n", mib);
    std::printf("memory before: RSS %lld KiB\n", status_kb("VmRSS:"));

    // Alternating rounds; each side's best, so neither gains from the other's cache state.
    double best_curl = 1e9, best_step = 1e9;
    StepRun last;
    for (int round = 0; round < 3; ++round) {
        best_curl = std::min(best_curl, seconds_of_curl(world, dir.filePath(QStringLiteral("curl.out"))));
        last = run_step(world, install);
        if (!last.error.isEmpty()) {
            std::fprintf(stderr, "step failed: %s\n", qPrintable(last.error));
            return 1;
        }
        best_step = std::min(best_step, last.seconds);
        std::printf("round %d: curl %.2f s, step %.2f s (%d progress updates, peak RSS %lld KiB)\n", round + 1,
                    best_curl, last.seconds, last.progress_calls, last.peak_rss_kb);
        QFile::remove(model);
    }
    std::printf("curl -o: %.0f MiB/s; step: %.0f MiB/s; ratio %.2f (step includes SHA-256 and GGUF checks)\n",
                mib / best_curl, mib / best_step, best_curl / best_step);
    std::printf("peak RSS of the whole process (VmHWM): %lld KiB\n", status_kb("VmHWM:"));

    // A download cut at 40 %, then resumed.
    world.set_switches({{QStringLiteral("hf_cut_after"), size * 4 / 10}});
    const StepRun cut = run_step(world, install);
    const qint64 kept = QFileInfo(model + QStringLiteral(".part")).size();
    world.set_switches({});
    const StepRun resumed = run_step(world, install);
    const QJsonObject last_request = world.requests(QStringLiteral("cdn")).last();
    const qint64 range_start =
        last_request.value(QStringLiteral("range")).toString().section(u'=', 1).section(u'-', 0, 0).toLongLong();
    std::printf("cut: \"%s\"\nkept %lld bytes; resumed with Range %s (status %d) in %.2f s: re-fetched %lld bytes "
                "of what it had; %s\n",
                qPrintable(cut.error), kept, qPrintable(last_request.value(QStringLiteral("range")).toString()),
                last_request.value(QStringLiteral("status")).toInt(), resumed.seconds, kept - range_start,
                resumed.error.isEmpty() && QFileInfo(model).size() == size ? "complete" : qPrintable(resumed.error));
    return 0;
}
