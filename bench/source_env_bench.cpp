// A second installation run over an existing installation: the source step (local copy of an
// unchanged working copy) and the Python-environment step (a working env) together.
//   source_env_bench [files=5000]
#include "installer/steps/install_context.h"
#include "installer/steps/python_env.h"
#include "installer/steps/source.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// Does not create the parent folder, so make_tree() calls mkpath before writing into one.
void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// A working copy of the repository: a tenth of the files at the top, the rest in folders.
void make_tree(const QString& root, int files)
{
    QDir dir(root);
    // For 5000 files, 500 go to the top: the three named ones and 497 numbered ones. The other
    // 4500 go into folders.
    const int top = files / 10;
    for (const char* folder : {"server", "core", "vst"})
        dir.mkpath(QString::fromLatin1(folder));
    write(dir.filePath(u"main.py"_qs), "print()\n");
    write(dir.filePath(u"install.sh"_qs), "#!/bin/sh\n");
    write(dir.filePath(u"install.bat"_qs), "@echo off\n");
    for (int i = 0; i < top - 3; ++i)
        write(dir.filePath(u"top_%1.py"_qs.arg(i)), QByteArray(200, 'x'));
    const QStringList folders{u"server"_qs, u"core"_qs, u"vst"_qs};
    for (int i = 0; i < files - top; ++i) {
        // As 3 and 40 share no factor, the files spread over 120 folders, 37 or 38 in each for
        // 4500. File 41 becomes vst/d1/f41.py.
        const QString sub = folders[i % 3] + u"/d%1"_qs.arg(i % 40);
        dir.mkpath(sub);
        write(dir.filePath(sub + u"/f%1.py"_qs.arg(i)), QByteArray(200, 'y'));
    }
}

// The mutex lets the log sink be called from more than one thread.
struct Lines {
    std::mutex mutex;
    QStringList lines;
};

std::unique_ptr<InstallContext> context(const std::shared_ptr<Lines>& lines, const QString& own)
{
    auto c = std::make_unique<InstallContext>();
    c->os = current_os();
    c->environment = QProcessEnvironment::systemEnvironment();
    c->program_folder = own;
    // The sink holds its own shared pointer, so the lines live as long as the context that writes
    // to them.
    c->log_sink = [lines](const QString& m, LogLevel) {
        std::lock_guard lock(lines->mutex);
        lines->lines << m;
    };
    return c;
}

struct Timing {
    double source_ms = 0;
    double env_ms = 0;
    int copied_files = 0;
};

Timing run(const QString& own, const QString& install)
{
    auto lines = std::make_shared<Lines>();
    auto c = context(lines, own);
    QElapsedTimer t;
    t.start();
    // The environment step works in the folder this returns, so the order is fixed.
    const QString dir = download_source(*c, install);
    Timing timing;
    timing.source_ms = t.nsecsElapsed() / 1e6;
    // Restarting leaves the source step's time out of the environment's.
    t.restart();
    create_venv(*c, dir);
    timing.env_ms = t.nsecsElapsed() / 1e6;
    for (const QString& l : lines->lines)
        timing.copied_files += l.startsWith(u"Copied file: "_qs);
    return timing;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    QTemporaryDir own, parent;
    make_tree(own.path(), files);
    // This folder does not exist yet, so the first run installs from nothing and the later ones
    // find its result.
    const QString install = QDir(parent.path()).filePath(u"Velmora"_qs);

    const Timing first = run(own.path(), install);
    std::printf("first run:  source %.0f ms (%d top-level files copied), env %.0f ms\n", first.source_ms,
                first.copied_files, first.env_ms);
    // Larger than any real time, so the first repeat replaces it.
    double best = 1e18;
    for (int i = 0; i < 3; ++i) {
        const Timing again = run(own.path(), install);
        const double total = again.source_ms + again.env_ms;
        best = std::min(best, total);
        std::printf("second run: source %.0f ms, env %.0f ms, together %.0f ms; top-level files copied again: %d\n",
                    again.source_ms, again.env_ms, total, again.copied_files);
        // The sources have not changed since the first run, so a single top-level file copied
        // again fails the benchmark. The time target is only printed.
        if (again.copied_files != 0)
            return 1;
    }
    std::printf("%d files: best second run %.0f ms (target under 2000 ms)\n", files, best);
    return 0;
}
