// A step that writes N log lines and N progress reports (pip in verbose mode, a download
// reporting every block): how long until the log box holds them all, whether they arrive
// complete and in order, the longest stall of the window's event loop, and the peak memory.
// Run under a display (xvfb-run) so the log box really paints.
//   installer_flood_bench [lines]
#include "installer/installer_window_link.h"
#include "installer/velmora_installer.h"
#include "tests/support/scripted_prompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>

namespace {

long peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir home;
    InstallerHost host = InstallerHost::current();
    host.home = home.path();
    host.environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    ScriptedPrompts prompts;
    VelmoraInstaller installer(prompts, host, [](const QString&) {});
    const std::unique_ptr<InstallerWindow> window = open_installer_window(installer);
    // The options below are set after the tool rows have had their say.
    if (!installer.prerequisites_known()) {
        QEventLoop detected;
        QObject::connect(&installer, &VelmoraInstaller::prerequisites_detected, &detected, &QEventLoop::quit);
        detected.exec();
    }
    OptionState& options = installer.options();
    options.text(&InstallOptions::install_path).set(home.filePath(QStringLiteral("Velmora")));
    for (const InstallOption& option : install_option_table()) {
        if (option.yes_no)
            options.flag(option.yes_no).set(false);
    }

    StepOperations operations;
    for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i)
        operations.steps[StepId(i)] = [](InstallContext&, const QString&) { return QString(); };
    operations.steps[StepId::DownloadSource] = [lines](InstallContext& context, const QString&) {
        for (int i = 0; i < lines; ++i) {
            context.log(QStringLiteral("flood line %1").arg(i));
            context.update_progress(double(i) * 100.0 / lines, QStringLiteral("Download model: %1%").arg(i * 100 / lines));
        }
        return QString();
    };
    installer.set_step_operations(operations);

    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 longest_stall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest_stall = std::max(longest_stall, now - last_tick);
        last_tick = now;
    });
    qint64 finished_at = -1;
    QObject::connect(&installer, &VelmoraInstaller::installation_finished, [&](bool) {
        finished_at = clock.elapsed();
        QTimer::singleShot(50, &app, &QApplication::quit);
    });
    window->show();
    QTimer::singleShot(300, [&] {
        clock.start();
        last_tick = 0;
        ticker.start();
        installer.start_installation();
    });
    app.exec();

    // Every flood line present once and in order.
    int expected = 0;
    bool in_order = true;
    for (QTextBlock block = window->log_text()->document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const qsizetype at = text.indexOf(QStringLiteral("flood line "));
        if (at < 0)
            continue;
        if (text.mid(at + 11).toInt() != expected)
            in_order = false;
        ++expected;
    }
    std::printf("lines: %d written, %d in the log box, in order: %s\n", lines, expected, in_order ? "yes" : "NO");
    std::printf("run finished after %lld ms; longest event-loop stall %lld ms\n",
                static_cast<long long>(finished_at), static_cast<long long>(longest_stall));
    std::printf("progress at the end: %.1f, status \"%s\"\n", installer.progress_value(),
                qPrintable(installer.status_text()));
    std::printf("peak memory %ld MiB\n", peak_rss_kib() / 1024);
    return in_order && expected == lines ? 0 : 1;
}
