// The plugin build step on the stand-in plugin against the local world, beside the same
// commands run by hand (plain child processes): a first run (packages through the world's
// recording fakes, clones, configure, build) and a second run (packages, sources kept, build
// folder afresh). Prints medians and the step's extra share.
//   plugin_build_bench [rounds]
#include "installer/steps/plugin_build.h"
#include "installer/steps/plugin_build_rules.h"
#include "tests/support/local_world.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void copy_folder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
}

QString fresh_install(const QTemporaryDir& dir, const QString& name)
{
    const QString install = dir.filePath(name);
    copy_folder(QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/server/vst")),
                QDir(install).filePath(QStringLiteral("vst")));
    return install;
}

// One command as a person would run it: straight, waited for, output kept.
void by_hand(const QStringList& command, const QString& folder, const QProcessEnvironment& environment)
{
    // Looked up on the world's PATH, as a shell with that PATH would: its fakes come first,
    // and this machine's own package manager is never reached.
    const QString program = QStandardPaths::findExecutable(
        command.first(), environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts));
    if (program.isEmpty()) {
        std::fprintf(stderr, "not found on the world's PATH: %s\n", qPrintable(command.first()));
        std::exit(1);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, command.mid(1));
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(command.join(u' ')),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
    process.readAll();
}

void hand_build(const QString& install, const OutsideAddresses& addresses, const QProcessEnvironment& environment,
                int jobs, bool first)
{
    const QString vst = QDir(install).filePath(QStringLiteral("vst"));
    const QString build = QDir(vst).filePath(QStringLiteral("build"));
    // The step asks for the development packages on every build; so does the person typing.
    by_hand(linux_package_command(linux_package_managers().first()), install, environment);
    if (first) {
        by_hand(plugin_clone_command(addresses.juce_url, vst + QStringLiteral("/JUCE")), install, environment);
        by_hand(plugin_clone_command(addresses.soundtouch_url, vst + QStringLiteral("/soundtouch")), install,
                environment);
    }
    QDir(build).removeRecursively();
    QDir().mkpath(build);
    by_hand(cmake_configure_command(Os::Linux), build, environment);
    by_hand(cmake_build_command(Os::Linux, jobs), build, environment);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    LocalWorld world;
    if (!world.is_ready()) {
        std::fprintf(stderr, "local world: %s\n", qPrintable(world.error()));
        return 1;
    }

    InstallContext context;
    context.os = Os::Linux;
    context.environment = world.environment();  // the package managers are its recording fakes
    context.addresses = OutsideAddresses::from_environment(context.environment);
    context.logical_processors = std::max(1, QThread::idealThreadCount());

    std::vector<double> step_first, step_second, hand_first, hand_second;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        const QString by_step = fresh_install(dir, QStringLiteral("step"));
        const QString manual = fresh_install(dir, QStringLiteral("hand"));
        QElapsedTimer timer;
        const auto step = [&](std::vector<double>& into) {
            timer.start();
            build_vst(context, by_step);
            into.push_back(timer.nsecsElapsed() / 1e6);
        };
        const auto hand = [&](std::vector<double>& into, bool first) {
            timer.start();
            hand_build(manual, context.addresses, context.environment, context.logical_processors, first);
            into.push_back(timer.nsecsElapsed() / 1e6);
        };
        // Alternate who goes first, so that a warm cache or a busy neighbour favours neither.
        if (round % 2 == 0) {
            step(step_first), hand(hand_first, true), step(step_second), hand(hand_second, false);
        } else {
            hand(hand_first, true), step(step_first), hand(hand_second, false), step(step_second);
        }
    }

    const auto report = [](const char* what, const std::vector<double>& step, const std::vector<double>& hand) {
        const double s = median(step), h = median(hand);
        std::printf("%-11s step %8.1f ms   by hand %8.1f ms   step adds %+6.1f %%\n", what, s, h, (s - h) / h * 100);
    };
    std::printf("plugin build, %d rounds, %d jobs (medians)\n", rounds, context.logical_processors);
    report("first run", step_first, hand_first);
    report("second run", step_second, hand_second);
    return 0;
}
