// A server that floods 100,000 lines: how long until the console holds them all, whether they
// arrive complete and in order, the longest stall of the event loop meanwhile, and the peak
// memory. Run under a display (xvfb-run) so the console really paints. Results on stderr.
#include "core/user_prompts.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/ui/log_view.h"
#include "launcher/velmora_launcher.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>

#include <cstdio>

namespace {

// Answers each question at once, since a real dialog would wait for a person and hold up the
// measurement. Only errors are printed, so that a failed server start leaves a trace.
struct SilentPrompts : UserPrompts {
    void show_info(const QString&, const QString&) override {}
    void show_warning(const QString&, const QString&) override {}
    void show_error(const QString& t, const QString& m) override
    {
        std::fprintf(stderr, "error box: %s: %s\n", qPrintable(t), qPrintable(m));
    }
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    std::optional<bool> ask_yes_no_cancel(const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(const QString&, const QString&) override { return true; }
    QString ask_open_file(const FileDialogRequest&) override { return {}; }
    QString ask_save_file(const FileDialogRequest&) override { return {}; }
    QString ask_folder(const QString&, const QString&) override { return {}; }
};

// `from` must not end in a slash: its length is cut off each path, and the rest has to keep its
// leading slash. With "/a/b", the file "/a/b/c/d.py" leaves "/c/d.py" to append to the target.
void copy_tree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        // QFile::copy makes no folders, so they are created from their own entries, empty ones
        // included.
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

// Reads the kernel's high-water mark of resident memory: "VmHWM:   123456 kB" gives 123456.
// Without such a line the result is -1.
long peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The second argument is the number of lines; the first, which is required, is the folder
    // copied as the installation.
    const int lines = argc > 2 ? std::atoi(argv[2]) : 100000;
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the launcher is built, so that settings looked up through these variables land in
    // the temporary home and not in the user's own.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    const QString installation = home.filePath(QStringLiteral("Velmora"));
    copy_tree(QString::fromLocal8Bit(argv[1]), installation);
    QDir().mkpath(installation + QStringLiteral("/env/bin"));
    QFile::link(QStringLiteral("/usr/bin/python3"), installation + QStringLiteral("/env/bin/python"));
    QFile model(home.filePath(QStringLiteral("m.gguf")));
    model.open(QIODevice::WriteOnly);
    model.close();
    // Placed in this process's environment, from which a child started later inherits it by
    // default.
    qputenv("VELMORA_STANDIN_FLOOD", QByteArray::number(lines));

    SilentPrompts prompts;
    // Stdout gets the lines the launcher hands over, flushed one by one; the results go to stderr,
    // so the two can be separated.
    VelmoraLauncher launcher(prompts, [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    });
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The probe is closed again so that the server can
    // bind it.
    probe.listen(QHostAddress::LocalHost, 0);
    launcher.settings().port().set(QString::number(probe.serverPort()));
    probe.close();
    launcher.settings().model_path().set(model.fileName());
    launcher.root()->show();
    launcher.notebook()->setCurrentIndex(2);

    QElapsedTimer clock;
    qint64 last_tick = 0;
    qint64 worst_gap = 0;
    QTimer ticker;
    // A blocked event loop shows up as a late tick. The gap includes the timer's own 10 ms, so a
    // 200 ms block reads as up to about 210 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst_gap = std::max(worst_gap, now - last_tick);
        last_tick = now;
    });
    const QString last_line = QStringLiteral("[SERVER] flood line ") + QString::number(lines);
    // Stays -1 if the last line never shows up, which makes the exit code 1.
    qint64 done_at = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The flood is followed by a few start-up lines: look at the last handful.
        QTextBlock block = launcher.console().log_text()->document()->lastBlock();
        // Looking at no more than 30 blocks from the end keeps each check cheap however long the
        // console grows; a walk over the whole text would itself stall the loop being measured.
        for (int i = 0; i < 30 && block.isValid(); ++i, block = block.previous()) {
            if (block.text().endsWith(last_line)) {
                done_at = clock.elapsed();
                watch.stop();
                launcher.quit_application();
                return;
            }
        }
        // Gives up after two minutes, so a flood that never finishes still ends in a report.
        if (clock.elapsed() > 120000) {
            watch.stop();
            launcher.quit_application();
        }
    });
    // Runs once the event loop has started. The clock starts before the ticker, so the first gap
    // is measured from 0.
    QTimer::singleShot(0, [&] {
        clock.start();
        ticker.start(10);
        watch.start(20);
        launcher.server().start_server();
    });
    app.exec();
    ticker.stop();

    // Complete and in order?
    int expected = 1;
    // Walks the console from the top and skips lines without the marker. The marker is 20
    // characters long, so the number begins at `at + 20`. The first number out of turn ends the
    // walk.
    for (QTextBlock b = launcher.console().log_text()->document()->firstBlock(); b.isValid(); b = b.next()) {
        const qsizetype at = b.text().indexOf(QStringLiteral("[SERVER] flood line "));
        if (at < 0)
            continue;
        if (b.text().mid(at + 20).toInt() != expected)
            break;
        ++expected;
    }
    const bool complete = expected == lines + 1;
    std::fprintf(stderr,
                 "flood of %d server lines: all in the console after %lld ms; complete and in order: %s; "
                 "longest event-loop stall %lld ms (target < 250 ms); peak memory %.1f MB (target < 300 MB)\n",
                 lines, static_cast<long long>(done_at), complete ? "yes" : "NO",
                 static_cast<long long>(worst_gap), peak_rss_kib() / 1024.0);
    // Only completeness and arrival decide the exit code; the stall and memory targets are just
    // printed.
    return complete && done_at >= 0 ? 0 : 1;
}
