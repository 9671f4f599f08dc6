// The model step's download against the local file host, beside the tools a user would reach
// for, in the same run:
//   1. every connection held to 2 MB/s: `curl -o` (one stream), `aria2c -x8 -s8`, the step;
//   2. unthrottled loopback: the step (download and SHA-256) beside `curl -o` then `sha256sum`,
//      and the step's peak memory;
//   3. the step killed at 50 % in a child process, then run again: bytes fetched twice.
//   model_download_bench [throttled MB (64)] [unthrottled MB (1024)]
#include "core/ranged_download_state.h"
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
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <sys/types.h>

namespace {

constexpr qint64 mib = 1024 * 1024;
const QString model_name = QStringLiteral("models/gemma-3-4b-it.gguf");

// Finds the line that starts with key and returns the first number after it: "VmRSS:   51200 kB"
// gives 51200. The key must include its colon. The number comes back in the file's own unit, which
// is kB for the status file but bytes for the wchar line of /proc/<pid>/io. A file that cannot be
// opened or a key that is not found gives -1.
qint64 status_kb(const QString& file, const char* key)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A figure from a set-up that failed would be nonsense: the bench stops with the reason instead.
[[noreturn]] void refuse(const QString& reason)
{
    std::fprintf(stderr, "model_download_bench: %s; no figures\n", qPrintable(reason));
    std::exit(1);
}

// The time covers starting the program as well as its work. It returns only after a clean run,
// since any failure ends the bench through refuse. An empty expect_file skips the size check, as
// for sha256sum, which writes no file.
double seconds_of(const QString& program, const QStringList& arguments, const QString& expect_file, qint64 size)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        refuse(program + QStringLiteral(" cannot be started: ") + process.errorString());
    process.waitForFinished(-1);
    const double s = timer.nsecsElapsed() / 1e9;
    // The size check matters beside the exit code: curl without its fail option exits with 0 even
    // when the server answers with an error page, and that would pass as a very fast download.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || (!expect_file.isEmpty() && QFileInfo(expect_file).size() != size))
        refuse(program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return s;
}

struct StepRun {
    double seconds = 0;
    qint64 peak_rss_kb = 0;
    QString error;
};

// Runs the step inside this process, so its memory can be read from /proc/self. A VelmoraError is
// handed back in error with the time still filled in, and callers must look at error before using
// the figures.
StepRun run_step(const QProcessEnvironment& environment, const QString& install_dir,
                 const std::function<void(double)>& on_progress = {})
{
    StepRun r;
    InstallContext context;
    context.os = Os::Linux;
    context.environment = environment;
    context.addresses = OutsideAddresses::from_environment(context.environment);
    context.log_sink = [](const QString& m, LogLevel) { if (qEnvironmentVariableIsSet("BENCH_LOG")) std::fprintf(stderr, "log: %s\n", qPrintable(m)); };
    context.progress_sink = [&r, &on_progress](double value, const QString&) {
        // Memory is sampled at each progress report, so a peak between two reports goes unseen.
        // VmRSS is the present size; the kernel's high-water mark would also take in whatever this
        // process used before the step.
        r.peak_rss_kb = std::max(r.peak_rss_kb, status_kb(QStringLiteral("/proc/self/status"), "VmRSS:"));
        if (on_progress)
            on_progress(value);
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

// The child of part 3: runs the step, printing the bar's value as it goes.
int run_child(const QString& install_dir)
{
    // The parent starts this child with the local world's variables, so the system environment
    // already leads to the local host.
    const StepRun r = run_step(QProcessEnvironment::systemEnvironment(), install_dir, [](double value) {
        std::printf("%.2f\n", value);
        // Output to a pipe is buffered in blocks, so without the flush the parent would see the
        // values too late to stop the child near the middle.
        std::fflush(stdout);
    });
    return r.error.isEmpty() ? 0 : 1;
}

// Removes the model together with any partial download and state beside it, so the next step has
// nothing to find or resume, then makes the empty folder again.
void clean(const QString& install)
{
    QDir(install + QStringLiteral("/models")).removeRecursively();
    QDir().mkpath(install + QStringLiteral("/models"));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Checked before the sizes are parsed, because in child mode the second argument is the
    // install folder and not a number.
    if (argc > 2 && QByteArray(argv[1]) == "--child")
        return run_child(QString::fromLocal8Bit(argv[2]));
    const qint64 throttled = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 64) * mib;
    const qint64 unthrottled = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024) * mib;
    constexpr int connection_rate = 2000000;

    // A new user's home has no ~/.cache yet.
    const QString cache = QDir::home().filePath(QStringLiteral(".cache"));
    if (!QDir().mkpath(cache))
        refuse(QStringLiteral("cannot create ") + cache);
    QTemporaryDir dir(cache + QStringLiteral("/velmora-bench-XXXXXX"));
    if (!dir.isValid())
        refuse(QStringLiteral("cannot create a scratch folder in ") + cache + QStringLiteral(": ") + dir.errorString());
    const QString install = dir.filePath(QStringLiteral("install"));
    const QString model = install + u'/' + model_name;
    const QString other = dir.filePath(QStringLiteral("other.out"));
    clean(install);

    // 1. Every connection held to 2 MB/s.
    {
        // Lives only inside this block, so the throttled world is gone before part 2 makes its
        // own.
        LocalWorld world({QStringLiteral("--model-size"), QString::number(throttled), QStringLiteral("--hf-rate"),
                          QString::number(connection_rate)});
        if (!world.is_ready()) {
            std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
            return 1;
        }
        std::printf("1. %lld MiB, every connection held to %.0f MB/s\n", throttled / mib, connection_rate / 1e6);
        const double curl = seconds_of(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"),
                                                                 QStringLiteral("-o"), other, world.model_url()},
                                       other, throttled);
        // Removed after each tool, so that the next one starts without a file and cannot pass the
        // size check on its predecessor's output.
        QFile::remove(other);
        // aria2c takes -o relative to -d, hence the bare file name. Eight connections at 2 MB/s
        // allow 16 MB/s together: the default 64 MiB needs at least 33.6 s in one stream and about
        // 4.2 s in eight.
        const double aria = seconds_of(
            QStringLiteral("aria2c"),
            {QStringLiteral("-q"), QStringLiteral("-x8"), QStringLiteral("-s8"), QStringLiteral("--allow-overwrite=true"),
             QStringLiteral("--auto-file-renaming=false"), QStringLiteral("-d"), dir.path(), QStringLiteral("-o"),
             QFileInfo(other).fileName(), world.model_url()},
            other, throttled);
        QFile::remove(other);
        const StepRun step = run_step(world.environment(), install);
        if (!step.error.isEmpty()) {
            std::fprintf(stderr, "step failed: %s\n", qPrintable(step.error));
            return 1;
        }
        clean(install);
        // The two ratios point opposite ways. With curl at 33 s, aria2c at 4.0 s and the step at
        // 4.4 s, it prints 7.50x faster than curl and 1.10x aria2c's time, so above 1 is good in
        // the first and slow in the second.
        std::printf("   curl -o %.2f s, aria2c -x8 -s8 %.2f s, step %.2f s: %.2fx faster than curl, "
                    "%.2fx aria2c's time\n",
                    curl, aria, step.seconds, curl / step.seconds, step.seconds / aria);
    }

    // 2. Unthrottled loopback.
    LocalWorld world({QStringLiteral("--model-size"), QString::number(unthrottled)});
    if (!world.is_ready()) {
        std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
        return 1;
    }
    std::printf("2. %lld MiB, unthrottled loopback (best of 2 rounds each)\n", unthrottled / mib);
    // Read before the rounds, as the baseline for the peak: that peak is the size of this whole
    // process and not of the step alone.
    const qint64 rss_before = status_kb(QStringLiteral("/proc/self/status"), "VmRSS:");
    // Both start far above any real time, so the first round always replaces them.
    double best_careful = 1e9, best_step = 1e9;
    qint64 peak = 0;
    for (int round = 0; round < 2; ++round) {
        const double curl = seconds_of(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"),
                                                                 QStringLiteral("-o"), other, world.model_url()},
                                       other, unthrottled);
        const double sum = seconds_of(QStringLiteral("sha256sum"), {other}, QString(), 0);
        QFile::remove(other);
        // Download and checksum are added within a round before the best is kept, so the figure
        // belongs to one real round and is not put together from two.
        best_careful = std::min(best_careful, curl + sum);
        const StepRun step = run_step(world.environment(), install);
        if (!step.error.isEmpty()) {
            std::fprintf(stderr, "step failed: %s\n", qPrintable(step.error));
            return 1;
        }
        clean(install);
        best_step = std::min(best_step, step.seconds);
        peak = std::max(peak, step.peak_rss_kb);
        std::printf("   round %d: curl -o + sha256sum %.2f s (%.2f + %.2f), step %.2f s\n", round + 1, curl + sum,
                    curl, sum, step.seconds);
    }
    // An unreadable status file gives -1, which leaves peak at its starting 0, so both cases are
    // caught here before a meaningless figure is printed.
    if (peak <= 0 || rss_before <= 0)
        refuse(QStringLiteral("the step's memory cannot be read from /proc/self/status"));
    std::printf("   curl -o + sha256sum %.2f s, step (download and check) %.2f s: ratio %.2f; step peak RSS %lld KiB "
                "(%lld KiB before)\n",
                best_careful, best_step, best_careful / best_step, peak, rss_before);

    // 3. Killed at 50 %, then run again; held to 16 MB/s a connection so that the kill lands
    // near the middle even on a small file.
    world.set_switches({{QStringLiteral("hf_rate"), 16000000}});
    QProcess child;
    child.setProcessEnvironment(world.environment());
    // Starts this same program in child mode on the emptied install folder. A separate process is
    // needed because the kill must not take the bench with it.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), install});
    child.waitForStarted();
    qint64 written_before_kill = -1;
    // Ends when the child exits or prints nothing for 30 seconds; written_before_kill then stays
    // at -1.
    while (child.state() == QProcess::Running && child.waitForReadyRead(30000)) {
        bool half = false;
        while (child.canReadLine()) {
            // Every waiting line is read, also after the half one, or the loop would never end.
            const double value = child.readLine().trimmed().toDouble();
            half = half || value >= 35.0;  // the bar's 70 % is the whole model
        }
        if (half) {
            // The child is stopped first so that its write counter stands still while it is read,
            // and the reading must come before the kill, because the /proc entry goes away with
            // the process. SIGKILL leaves the child no chance to save anything more, so the state
            // on disk is what a sudden end leaves behind.
            const QString pid = QString::number(child.processId());
            ::kill(pid_t(child.processId()), SIGSTOP);
            // Every byte the download wrote passed through write(): the file's bytes, and a few
            // hundred for each state save and progress line.
            written_before_kill = status_kb(u"/proc/"_qs + pid + u"/io"_qs, "wchar:");
            ::kill(pid_t(child.processId()), SIGKILL);
            break;
        }
    }
    child.waitForFinished();
    RangedDownloadState state;
    // Read before the rerun, which works on the same download and would change what the killed
    // child left.
    state.load(model + QStringLiteral(".part.ranges"));
    const qint64 kept = state.held();
    // There is no clean before this run, so it starts from the partial file and its saved state.
    const StepRun rerun = run_step(world.environment(), install);
    const bool whole = rerun.error.isEmpty() && QFileInfo(model).size() == unthrottled;
    // With 1024 MiB in all, 520 MiB written and 512 MiB kept, the line reports 512 MiB fetched by
    // the rerun and 8 MiB fetched twice, each printed in bytes. The written count includes the
    // small state and progress writes, so the re-fetched figure is slightly high.
    if (written_before_kill < 0)
        std::printf("3. the download ended before it could be killed at 50 %%\n");
    else
        std::printf("3. killed at 50 %%: %lld bytes written, %lld kept in the state; the rerun fetched %lld bytes in "
                    "%.2f s: re-fetched %lld bytes; %s\n",
                    written_before_kill, kept, unthrottled - kept, rerun.seconds, written_before_kill - kept,
                    whole ? "complete" : qPrintable(rerun.error));
    // Only the rerun decides the exit code: it must end without an error and leave a model of
    // exactly the full size. Slow figures do not fail the bench.
    return whole ? 0 : 1;
}
