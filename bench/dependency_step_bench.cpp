// The Python-dependency step on its second run (everything already installed) against the
// local package index: its time, how much of it the pip commands take, and how much of that
// is pip merely starting.
//   dependency_step_bench [runs]
#include "installer/steps/dependencies.h"
#include "installer/steps/dependency_rules.h"
#include "tests/support/local_world.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// at_ns counts from the last start or restart of the clock, so stamps can only be compared within
// one run.
struct Line {
    qint64 at_ns;
    QString text;
};

// Takes its values by copy, so sorting leaves the caller's order alone. An empty list gives 0, and
// an even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Time from a line that starts a command to the line that reports its end.
bool starts_command(const QString& text)
{
    // The "additional libraries" line has the same shape as a command line but is left out, so the
    // time after it is not counted as a command. The completion line is let in by its exact text,
    // and whatever passes before the line that follows it counts as command time.
    return (text.startsWith(u"Installing "_qs) && text.endsWith(u"..."_qs)
            && text != u"Installing additional libraries..."_qs)
           || text == u"All Python dependencies installation completed"_qs;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 1, so the medians have at least
    // one run behind them.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    LocalWorld world;
    if (!world.is_ready()) {
        std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
        return 1;
    }
    // A figure from a set-up that failed would be nonsense: the bench stops with the reason.
    QTemporaryDir root;
    const QString install_dir = root.filePath(u"install"_qs);
    if (!root.isValid() || !QDir().mkpath(install_dir)) {
        std::fprintf(stderr, "dependency_step_bench: no scratch folder; no figures\n");
        return 1;
    }
    const QProcessEnvironment env = world.environment();
    QProcess venv;
    venv.setProcessEnvironment(env);
    venv.start(u"python3"_qs, {u"-m"_qs, u"venv"_qs, QDir(install_dir).filePath(u"env"_qs)});
    // The wait has no time limit. A false return covers a python3 that never started, and the exit
    // status is checked beside the exit code because a crashed process has no meaningful code.
    if (!venv.waitForFinished(-1) || venv.exitStatus() != QProcess::NormalExit || venv.exitCode() != 0) {
        std::fprintf(stderr, "dependency_step_bench: python3 -m venv failed: %s; no figures\n",
                     venv.readAllStandardError().constData());
        return 1;
    }
    const QString python = QDir(install_dir).filePath(u"env/bin/python"_qs);

    std::mutex mutex;
    std::vector<Line> lines;
    QElapsedTimer clock;
    InstallContext context;
    context.os = Os::Linux;
    context.environment = env;
    context.addresses = OutsideAddresses::from_environment(env);
    // The lock lets the sink be called from more than one thread. The time is read while it is
    // held, so the stamps in lines never run backwards, and the subtraction of neighbouring lines
    // below depends on that.
    context.log_sink = [&](const QString& text, LogLevel) {
        std::lock_guard lock(mutex);
        lines.push_back({clock.nsecsElapsed(), text});
    };

    // The sink reads this clock, so it has to be running before the step logs its first line.
    clock.start();
    try {
        install_python_deps(context, install_dir);  // the first run installs
    } catch (const VelmoraError& e) {
        std::fprintf(stderr, "dependency_step_bench: the first run failed: %s; no figures\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("first run (installs everything): %.2f s\n", clock.nsecsElapsed() / 1e9);

    std::vector<double> totals, commands, overheads;
    int command_count = 0;
    for (int run = 0; run < runs; ++run) {
        // Lines and clock are reset together: lines left from the run before would be counted
        // again, with stamps from another time base.
        lines.clear();
        clock.restart();
        install_python_deps(context, install_dir);
        const double total = clock.nsecsElapsed() / 1e9;
        double in_commands = 0;
        command_count = 0;
        // Each command line is paired with the line right after it, whatever that says: a start at
        // 1.2 s followed by a line at 1.9 s adds 0.7 s. The last line has no follower and is
        // skipped. Writing i + 1 < size() also keeps an empty list from wrapping round below zero.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (starts_command(lines[i].text)) {
                in_commands += (lines[i + 1].at_ns - lines[i].at_ns) / 1e9;
                ++command_count;
            }
        }
        totals.push_back(total);
        commands.push_back(in_commands);
        // The difference is taken run by run, so the median overhead need not equal the median
        // total minus the median command time.
        overheads.push_back(total - in_commands);
    }

    std::vector<double> startups;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess pip;
        pip.setProcessEnvironment(env);
        // Asking for the version installs nothing, so this is the cost of starting the interpreter
        // and loading pip, in the same virtual environment and with the same process environment.
        pip.start(python, {u"-m"_qs, u"pip"_qs, u"--version"_qs});
        pip.waitForFinished(-1);
        startups.push_back(t.nsecsElapsed() / 1e9);
    }

    const double total = median(totals);
    const double in_commands = median(commands);
    const double overhead = median(overheads);
    const double startup = median(startups);
    std::printf("second run, median of %d: %.2f s for %d commands\n", runs, total, command_count);
    std::printf("  in the commands: %.3f s; the step itself: %.2f ms = %.3f %% over the commands\n",
                in_commands, overhead * 1000, 100.0 * overhead / in_commands);
    // The share is an estimate that charges one pip start to each counted command: 0.3 s each for
    // 10 commands is 3 s, or 50 % of a 6 s run.
    std::printf("  pip start-up (python -m pip --version): %.3f s each, x %d = %.2f s = %.0f %% of the run\n",
                startup, command_count, startup * command_count, 100.0 * startup * command_count / total);
    return 0;
}
