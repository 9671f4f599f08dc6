// The installation pipeline: the step list, the run loop with stand-in steps, cancellation of
// the running command, the window's Install/Cancel handling and unattended mode.
#include "core/log_line.h"
#include "installer_fixture.h"

#include "installer/pipeline/install_pipeline.h"
#include "installer/pipeline/installer_log_file.h"
#include "installer/pipeline/step_list.h"
#include "installer/unattended.h"
#include "installer/pipeline/step_table.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Shared between a test and the sinks and steps of its run. The run may be on a worker thread, so
// the sinks and steps append to the three lists under the mutex. Tests read the lists only once
// the run has ended, which is why their checks take no lock.
struct Recorded {
    std::mutex mutex;
    QStringList lines;                       // "LEVEL message"
    // Values are percentages from 0 to 100. A run whose steps report nothing themselves adds one
    // entry per step and a final one on success, so an index here matches a step's position.
    QList<QPair<double, QString>> progress;  // value, status
    QList<QPair<StepId, QString>> calls;     // step, folder it received
    QString started_in;
};

// The options come in as a function, not as a value, because the pipeline can ask for them again
// during a run. A test can therefore change its answer between two steps.
std::shared_ptr<InstallContext> recording_context(const std::shared_ptr<Recorded>& r,
                                                  std::function<InstallOptions()> options)
{
    auto context = std::make_shared<InstallContext>();
    context->os = Os::Linux;
    // The sinks hold the shared pointer by value, so the recorder lives as long as the context
    // that writes to it.
    context->log_sink = [r](const QString& message, LogLevel level) {
        std::lock_guard lock(r->mutex);
        r->lines << log_level_name(level) + u' ' + message;
    };
    context->progress_sink = [r](double value, const QString& status) {
        std::lock_guard lock(r->mutex);
        r->progress.append({value, status});
    };
    context->option_reader = std::move(options);
    return context;
}

// Every step records its call; `failing` throws its message instead.
StepOperations recording_steps(const std::shared_ptr<Recorded>& r, std::optional<StepId> failing = {},
                               const QString& moved_to = {})
{
    StepOperations ops;
    // Walks the enum by number, so it needs the step ids to be consecutive with InstallPython
    // first and Benchmark last. An id outside that range would get no operation, and a listed step
    // without one ends the run with "not available yet".
    for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i) {
        const StepId id = StepId(i);
        ops.steps[id] = [r, id, failing, moved_to](InstallContext&, const QString& dir) {
            {
                // The call is recorded before the failure is thrown, so a failing step counts too:
                // a failure in the third step leaves three calls.
                std::lock_guard lock(r->mutex);
                r->calls.append({id, dir});
            }
            if (failing && *failing == id)
                throw VelmoraError(u"boom in step"_qs);
            // An empty result leaves the folder as it is, while any other text becomes the folder
            // for the steps that follow. Only the source step can move it here, and by default it
            // does not.
            return id == StepId::DownloadSource ? moved_to : QString();
        };
    }
    ops.start_server = [r](InstallContext&, const QString& dir) { r->started_in = dir; };
    return ops;
}

// Alive and not a zombie waiting for a parent that may never reap it (a container's init).
bool process_alive(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_qs.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The second field of this file is the program name in brackets, and that name may itself hold
    // spaces or brackets, hence the search for the last one. The state letter stands two
    // characters on: in "123 (sleep) S 1" the bracket is at index 10 and the S at 12.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

// A command whose own child (a "grandchild" of the installer) writes its pid to `pid_file`.
QStringList command_with_child(const QString& pid_file)
{
    // The word after the script becomes $0 and the pid file $1, so the path needs no escaping
    // inside the script. The shell waits for a sleep of 60 seconds in the background. Ending only
    // the shell would leave that sleep running, which is what the tests look for.
    return {u"/bin/sh"_qs, u"-c"_qs, u"/bin/sleep 60 & echo $! > \"$1\"; wait"_qs, u"sh"_qs, pid_file};
}

// Gives 0 for a missing file, for one the shell has created but not yet filled, and for text that
// is no number. No child has pid 0, so callers can poll until the result is above 0.
qint64 read_pid(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toLongLong();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, once per row where a slot of the same name
// ending in _data supplies rows. Tests share no members: each builds its own folder, recorder and
// context. Two of them start the real installer and fail if VELMORA_INSTALLER_PROGRAM does not
// hold its path.
class TestPipeline : public QObject {
    Q_OBJECT
private slots:
    void step_list_data()
    {
        QTest::addColumn<InstallOptions>("options");
        QTest::addColumn<QStringList>("names");
        const QStringList always{u"Downloading the source code"_qs, u"Creating the Python Environment"_qs,
                                 u"Installing Python Dependencies"_qs, u"Server setup & desktop shortcut"_qs,
                                 u"AI Model Download (2.49 GB)"_qs, u"VST Setup"_qs,
                                 u"Environment configuration"_qs};
        QTest::newRow("nothing optional: 7") << no_optional_steps(u"x"_qs) << always;
        InstallOptions all;
        // Only the five prerequisites are switched on by hand. The plugin copy and the benchmark
        // are expected as well because they are on by default, which gives 5 + 7 + 2 = 14 steps.
        all.install_python = all.install_cmake = all.install_git = all.install_buildtools =
            all.install_cuda = true;
        QTest::newRow("everything: 14")
            << all
            << (QStringList{u"Installing Python 3.10"_qs, u"Installing CMake"_qs, u"Installing Git"_qs,
                            u"Installing the Build Tools"_qs, u"Installing CUDA Toolkit"_qs}
                + always + QStringList{u"Installing the VST plugin"_qs, u"Performance benchmark"_qs});
        InstallOptions skip;
        // Skipping the build removes the plugin copy although that option is still on by default.
        // The "VST Setup" step stays in the list, so 7 + 1 = 8 steps remain.
        skip.skip_vst_build = true;
        QTest::newRow("skipped build: no plugin copy")
            << skip << (always + QStringList{u"Performance benchmark"_qs});
    }
    void step_list()
    {
        QFETCH(InstallOptions, options);
        QFETCH(QStringList, names);
        QStringList got;
        // Comparing the whole list of names checks the order as well as the choice of steps, and
        // the order matters because later steps work in what earlier ones made.
        for (const PipelineStep& step : build_step_list(options))
            got << step.name;
        QCOMPARE(got, names);
    }

    void seven_steps_run_with_progress_and_lines()
    {
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(u"a/b/Velmora"_qs);  // parents are created
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [dir] { return no_optional_steps(dir); });
        bool succeeded = false;
        // The call returns only when the run is over, so the callback may use local variables by
        // reference and the results can be checked right away.
        const PipelineOutcome outcome =
            install_process(*context, recording_steps(r), [&] { succeeded = true; });
        QVERIFY(outcome.success);
        QVERIFY(succeeded);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(r->calls.size(), 7);
        QCOMPARE(r->progress.first().first, 0.0);
        QCOMPARE(r->progress.first().second, u"Étape 1/7: Downloading the source code"_qs);
        QCOMPARE(r->progress[6].second, u"Étape 7/7: Environment configuration"_qs);
        // Progress is reported before a step starts and counts the finished ones: at step 7 of 7
        // six are done, so the value is 6 * 100 / 7, about 85.7. The comparison allows for
        // floating point rounding.
        QVERIFY(qAbs(r->progress[6].first - 600.0 / 7.0) < 1e-9);
        QCOMPARE(r->progress.last(), qMakePair(100.0, u"Installation completed successfully!"_qs));
        QCOMPARE(r->lines.mid(0, 2), (QStringList{u"INFO Startup: Downloading the source code"_qs,
                                                  u"SUCCESS Finished: Downloading the source code"_qs}));
        QCOMPARE(r->lines.last(), u"SUCCESS 🎉 Velmora installation completed successfully!"_qs);
        // An empty string here means that the server start was not called, since the recording
        // version would have stored the folder.
        QVERIFY(r->started_in.isEmpty());  // start_after_install was off
        const FinalMessage message = final_message(outcome);
        QCOMPARE(message.title, u"Success"_qs);
        QCOMPARE(message.text, u"Installation completed successfully!\n\nCheck the log for configuration details."_qs);
    }

    void failure_in_third_step_stops_the_run()
    {
        QTemporaryDir tmp;
        auto r = std::make_shared<Recorded>();
        InstallOptions o = no_optional_steps(tmp.path());
        // One prerequisite goes in front of the seven fixed steps. The total becomes 8 and the
        // Python environment moves to third place, after Python and the source code.
        o.install_python = true;
        auto context = recording_context(r, [o] { return o; });
        const PipelineOutcome outcome =
            install_process(*context, recording_steps(r, StepId::CreateVenv));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.error, u"boom in step"_qs);
        QCOMPARE(r->calls.size(), 3);
        // Nothing is reported after the failure, so the last status still names the step that
        // broke.
        QCOMPARE(r->progress.last().second, u"Étape 3/8: Creating the Python Environment"_qs);
        // A failure is logged twice on purpose: first with the name of the step, then as the
        // result of the whole run. No "Finished" line comes in between.
        QCOMPARE(r->lines.mid(r->lines.size() - 3),
                 (QStringList{u"INFO Startup: Creating the Python Environment"_qs,
                              u"ERROR Error during Creating the Python Environment: boom in step"_qs,
                              u"ERROR Installation failed: boom in step"_qs}));
        const FinalMessage message = final_message(outcome);
        QVERIFY(message.error);
        QCOMPARE(message.title, u"Error"_qs);
        QCOMPARE(message.text, u"Installation failed:\nboom in step"_qs);
    }

    void folder_that_cannot_be_made_fails_before_any_step_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a file") << u"file"_qs;
        QTest::newRow("under a file") << u"file/inside"_qs;
        QTest::newRow("empty") << QString();
    }
    // Each row gives a path at which no folder can be made: an existing file, a path that runs
    // through that file, and no path at all. The run must end before its first step.
    void folder_that_cannot_be_made_fails_before_any_step()
    {
        QFETCH(QString, relative);
        QTemporaryDir tmp;
        QFile file(tmp.filePath(u"file"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // An empty row has to stay empty. Joined to the temporary folder it would name that
        // folder, which exists, and the run would succeed.
        const QString path = relative.isEmpty() ? QString() : tmp.filePath(relative);
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [path] { return no_optional_steps(path); });
        const PipelineOutcome outcome = install_process(*context, recording_steps(r));
        QVERIFY(!outcome.success);
        QVERIFY(r->calls.isEmpty());
        // A single line means that not even a "Startup" line was written before the failure.
        QCOMPARE(r->lines.size(), 1);
        QVERIFY2(r->lines.first().startsWith(u"ERROR Installation failed: "_qs), qPrintable(r->lines.first()));
    }

    // A control character in a chosen path is refused before anything is made or run.
    void path_with_a_control_character_is_refused_data()
    {
        // The third column holds the path as the message must show it, with the control character
        // written as an escape. {tmp} marks the temporary folder, whose name is not known until
        // the test itself runs.
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("vst");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line feed in the installation path")
            << u"inst\nPORT=1"_qs << QString() << u"{tmp}/inst\\nPORT=1"_qs;
        QTest::newRow("tab in the installation path") << u"a\tb"_qs << QString() << u"{tmp}/a\\tb"_qs;
        // A character without a short escape such as \n or \t is shown by its hexadecimal code. In
        // the literal, the bracket ends the \x1b escape because it is not a hexadecimal digit.
        QTest::newRow("escape in the installation path") << u"a\x1b[2Jb"_qs << QString() << u"{tmp}/a\\x1b[2Jb"_qs;
        QTest::newRow("line feed in the VST path") << u"inst"_qs << u"vst\n3"_qs << u"{tmp}/vst\\n3"_qs;
        QTest::newRow("carriage return in the VST path") << u"inst"_qs << u"vst\r"_qs << u"{tmp}/vst\\r"_qs;
    }
    void path_with_a_control_character_is_refused()
    {
        QFETCH(QString, install);
        QFETCH(QString, vst);
        QFETCH(QString, shown);
        QTemporaryDir tmp;
        InstallOptions options = no_optional_steps(tmp.filePath(install));
        // Set only for rows that give a VST path; the other rows keep the value from
        // no_optional_steps, so the installation path alone is to blame.
        if (!vst.isEmpty())
            options.vst_path = tmp.filePath(vst);
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [options] { return options; });
        const PipelineOutcome outcome = install_process(*context, recording_steps(r));
        QVERIFY(!outcome.success);
        QVERIFY(r->calls.isEmpty());
        // The complete log is compared, so the raw character must not reach it in any line. A raw
        // line feed would let a path add what looks like a line of its own.
        QCOMPARE(r->lines, (QStringList{u"ERROR Installation failed: the path "_qs
                                        + QString(shown).replace(u"{tmp}"_qs, tmp.path())
                                        + u" contains a control character"_qs}));
        // Nothing at all may exist in the temporary folder, so the check has to come before the
        // installation folder is created.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The system's reason is part of the message: a user cannot act on the path alone.
    void folder_that_cannot_be_made_says_why_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("reason");
        QTest::newRow("under a file") << u"file/inside"_qs << u"(Not a directory)"_qs;
        // 300 characters are more than the 255 bytes that common Linux file systems allow for one
        // name. The system therefore gives another reason than in the row above, and the message
        // has to follow it.
        QTest::newRow("a name too long") << QString(300, u'n') << u"(File name too long)"_qs;
    }
    void folder_that_cannot_be_made_says_why()
    {
        QFETCH(QString, relative);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        QFile file(tmp.filePath(u"file"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = tmp.filePath(relative);
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [path] { return no_optional_steps(path); });
        const PipelineOutcome outcome = install_process(*context, recording_steps(r));
        QVERIFY(!outcome.success);
        // The error is compared in full: fixed text, the path as it was given, then the system's
        // reason in brackets.
        QCOMPARE(outcome.error, u"Cannot create the installation folder: "_qs + path + u' ' + reason);
    }

    // CMake reads these characters in a path as separators, escapes, quotes or variables: with
    // the plugin build on, such a folder is refused before anything runs or is made.
    void plugin_build_path_is_refused_before_any_step_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("character");
        QTest::newRow("semicolon") << u"a;b"_qs << u";"_qs;
        QTest::newRow("backslash") << u"a\\b"_qs << u"\\"_qs;
        QTest::newRow("double quote") << u"a\"b"_qs << u"\""_qs;
        QTest::newRow("dollar") << u"a$b"_qs << u"$"_qs;
    }
    void plugin_build_path_is_refused_before_any_step()
    {
        QFETCH(QString, name);
        QFETCH(QString, character);
        QTemporaryDir tmp;
        const QString path = tmp.filePath(name);
        auto r = std::make_shared<Recorded>();
        // The plugin build is on in these options, and that is what makes the four characters
        // matter.
        auto context = recording_context(r, [path] { return no_optional_steps(path); });
        const PipelineOutcome outcome = install_process(*context, recording_steps(r));
        QVERIFY(!outcome.success);
        QVERIFY(r->calls.isEmpty());
        // The message must name the exact character in quotes and, below, the option that avoids
        // the problem, so that the user can either rename the folder or skip the build.
        QVERIFY2(outcome.error.contains(u"'"_qs + character + u"'"_qs), qPrintable(outcome.error));
        QVERIFY2(outcome.error.contains(u"--skip-vst-build=yes"_qs), qPrintable(outcome.error));
        // Hidden entries are listed too, so a leftover file whose name starts with a dot would
        // also fail the test.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        // Without the plugin build the same folder installs.
        auto r2 = std::make_shared<Recorded>();
        // The folder is the same and only the build flag differs, which shows that the refusal
        // belongs to the plugin build and not to the path as such.
        auto context2 = recording_context(r2, [path] {
            InstallOptions o = no_optional_steps(path);
            o.skip_vst_build = true;
            return o;
        });
        QVERIFY(install_process(*context2, recording_steps(r2)).success);
    }

    // A second installer on a folder in use fails at once and touches nothing; the lock of a
    // run that died is taken over.
    void one_run_per_folder()
    {
        // The second installer is the real executable, so the lock is tried between two processes
        // and the exit status and error text are those a user gets.
        const QString program = QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM"));
        QVERIFY(!program.isEmpty());
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"Velmora"_qs);
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [folder] { return no_optional_steps(folder); });
        // The two flags fix the order of events: in_step says that the first run holds the lock
        // and is inside a step, and release lets it go on. Without them the first run could be
        // over before the second one starts.
        std::atomic<bool> in_step = false;
        std::atomic<bool> release = false;
        StepOperations ops = recording_steps(r);
        // The file written here gives the second installer something to disturb. The step then
        // waits, so the folder stays in use for as long as the test needs.
        ops.steps[StepId::DownloadSource] = [&](InstallContext&, const QString& dir) {
            QFile kept(QDir(dir).filePath(u"kept.txt"_qs));
            kept.open(QIODevice::WriteOnly);
            kept.write("first run");
            kept.close();
            in_step = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return QString();
        };
        PipelineOutcome first;
        std::thread worker([&] { first = install_process(*context, ops); });
        QTRY_VERIFY_WITH_TIMEOUT(in_step.load(), 10000);
        // Takes down every entry below the temporary folder with its size and its modification
        // time in milliseconds, so that even a rewrite with the same content shows. The entries
        // are sorted because the iterator promises no order.
        const auto listing = [&] {
            QStringList entries;
            QDirIterator it(tmp.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info = it.nextFileInfo();
                entries << info.filePath() + u' ' + QString::number(info.size())
                               + u' ' + QString::number(info.lastModified().toMSecsSinceEpoch());
            }
            entries.sort();
            return entries;
        };
        const QStringList before = listing();

        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The home lies outside the listed folder, so files the second installer writes under its
        // home do not count as changes to the installation.
        env.insert(u"HOME"_qs, home.path());
        env.remove(u"DISPLAY"_qs);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, {u"--unattended"_qs, u"--install-path="_qs + folder, u"--install-python=no"_qs,
                               u"--install-cmake=no"_qs, u"--install-git=no"_qs, u"--run-benchmark=no"_qs});
        const bool ended = second.waitForFinished(60000);
        const QStringList after = listing();
        // The output is collected and the worker released and joined before anything is checked. A
        // failed check returns from the test at once, and destroying a thread that has not been
        // joined ends the whole program.
        release = true;
        worker.join();
        QVERIFY(ended);
        const QString err = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(second.exitCode(), 1);
        // The first run lives in a thread of this test, so the process named as the holder is the
        // test program itself.
        QCOMPARE(err.trimmed(), u"Error: Installation failed:\nAnother installation is running in %1 (process %2)"_qs
                                    .arg(folder)
                                    .arg(QCoreApplication::applicationPid()));
        QVERIFY(!QString::fromUtf8(second.readAllStandardOutput()).contains(u"Startup:"_qs));
        QCOMPARE(after, before);
        QVERIFY2(first.success, qPrintable(first.error));

        // A lock left by a process that died holding it.
        const pid_t child = ::fork();
        // The child leaves through _exit, which runs no destructors, so the QLockFile object never
        // removes its file. What remains is a lock naming a process that is gone. It also keeps
        // the child from running the rest of the tests.
        if (child == 0) {
            QLockFile left(folder + u".velmora-lock"_qs);
            ::_exit(left.tryLock(0) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Status 0 says that the child got the lock without waiting, which also shows that the
        // first run had given it back.
        QCOMPARE(WEXITSTATUS(status), 0);
        // The file must still be there, or the next run would merely take a free lock and prove
        // nothing about taking one over.
        QVERIFY(QFileInfo::exists(folder + u".velmora-lock"_qs));
        auto r2 = std::make_shared<Recorded>();
        auto context2 = recording_context(r2, [folder] { return no_optional_steps(folder); });
        const PipelineOutcome again = install_process(*context2, recording_steps(r2));
        QVERIFY2(again.success, qPrintable(again.error));
    }

    // The lock is the folder's, whatever path names it; without room beside the folder it lies
    // inside, and without room anywhere nothing runs.
    void the_lock_cannot_be_stepped_around()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"Velmora"_qs);
        const QString link = tmp.filePath(u"VL"_qs);
        // The folder is made first so that the link leads to a real folder and both paths name the
        // same place.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(folder, link));
        std::atomic<bool> in_step = false;
        std::atomic<bool> release = false;
        QString lock_seen;
        // Builds steps whose source step notes where the lock lies and then waits for release. The
        // test uses it twice, for a lock beside the folder and for one inside it.
        const auto holding_steps = [&](const std::shared_ptr<Recorded>& r) {
            StepOperations ops = recording_steps(r);
            ops.steps[StepId::DownloadSource] = [&](InstallContext&, const QString& dir) {
                // For a folder named Velmora, "inside" is Velmora/.velmora-lock and "beside" is
                // Velmora.velmora-lock. The second name is made by plain appending, so it needs a
                // folder path without a slash at the end.
                lock_seen = QFileInfo::exists(QDir(dir).filePath(u".velmora-lock"_qs)) ? u"inside"_qs
                            : QFileInfo::exists(dir + u".velmora-lock"_qs)               ? u"beside"_qs
                                                                                          : u"none"_qs;
                // Set only after lock_seen is written. The test reads that string after joining
                // the worker, so the two threads never use it at the same time.
                in_step = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return QString();
            };
            return ops;
        };
        // A full run on the calling thread with steps that do not wait. If the lock did not stop
        // it, it would succeed, so a failure here comes from the lock.
        const auto second_run = [](const QString& path) {
            auto r = std::make_shared<Recorded>();
            auto context = recording_context(r, [path] { return no_optional_steps(path); });
            return install_process(*context, recording_steps(r));
        };

        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [folder] { return no_optional_steps(folder); });
        PipelineOutcome first;
        // The steps are built on this thread and moved into the thread's own function, so the
        // worker needs no temporary object from here.
        std::thread worker([&, ops = holding_steps(r)] { first = install_process(*context, ops); });
        QTRY_VERIFY_WITH_TIMEOUT(in_step.load(), 10000);
        const PipelineOutcome through_link = second_run(link);
        release = true;
        worker.join();
        QVERIFY2(first.success, qPrintable(first.error));
        QCOMPARE(lock_seen, u"beside"_qs);
        QVERIFY(!through_link.success);
        // The message shows the path the user gave, here the link, although the lock was found
        // through the folder behind it.
        QCOMPARE(through_link.error, u"Another installation is running in %1 (process %2)"_qs.arg(link).arg(
                                         QCoreApplication::applicationPid()));

        // A parent folder nobody may write to, not even root.
        const QString locked_parent = tmp.filePath(u"shared"_qs);
        const QString inner = locked_parent + u"/Velmora"_qs;
        // Both folders are made before the flag is set, since afterwards nothing can be created in
        // the parent.
        QVERIFY(QDir().mkpath(inner));
        // The immutable flag stops even root from adding entries, which permission bits would not.
        // Setting it needs the right privileges and a file system that knows it. If the command
        // fails or is missing, the rest of the test is skipped.
        if (QProcess::execute(u"chattr"_qs, {u"+i"_qs, locked_parent}) != 0)
            QSKIP("this file system cannot make a folder unwritable for root");
        // Clears the flag however the test ends. The guard is declared after the temporary folder
        // and so runs before its removal, which could not delete immutable folders.
        auto undo = qScopeGuard([&] { QProcess::execute(u"chattr"_qs, {u"-i"_qs, locked_parent, inner}); });
        // Both flags are still true from the first part. Without the reset the new worker would
        // not wait, and the test would not wait for it either.
        in_step = false;
        release = false;
        auto r2 = std::make_shared<Recorded>();
        auto context2 = recording_context(r2, [inner] { return no_optional_steps(inner); });
        PipelineOutcome inside_run;
        std::thread worker2([&, ops = holding_steps(r2)] { inside_run = install_process(*context2, ops); });
        QTRY_VERIFY_WITH_TIMEOUT(in_step.load(), 10000);
        const PipelineOutcome beside_it = second_run(inner);
        release = true;
        worker2.join();
        QVERIFY2(inside_run.success, qPrintable(inside_run.error));
        QCOMPARE(lock_seen, u"inside"_qs);
        QVERIFY(!beside_it.success);
        QVERIFY2(beside_it.error.startsWith(u"Another installation is running in "_qs), qPrintable(beside_it.error));

        // Neither beside nor inside: the run does not start.
        QCOMPARE(QProcess::execute(u"chattr"_qs, {u"+i"_qs, inner}), 0);
        const PipelineOutcome no_room = second_run(inner);
        QVERIFY(!no_room.success);
        // One arg call fills all three %1 marks, because QString replaces every occurrence of the
        // lowest numbered mark.
        QCOMPARE(no_room.error, u"Cannot lock the installation folder %1: neither %1.velmora-lock nor %1/.velmora-lock "
                                 "can be created; nothing was changed"_qs.arg(inner));
    }

    void folder_returned_by_the_source_step_is_used_afterwards()
    {
        QTemporaryDir tmp;
        const QString chosen = tmp.filePath(u"chosen"_qs);
        const QString moved = tmp.filePath(u"chosen_clone"_qs);
        auto r = std::make_shared<Recorded>();
        InstallOptions o = no_optional_steps(chosen);
        // CMake runs before the source step and the benchmark and plugin copy after it, so the
        // check below has calls on both sides of the move.
        o.install_cmake = o.run_benchmark = o.auto_copy_vst = o.start_after_install = true;
        auto context = recording_context(r, [o] { return o; });
        const PipelineOutcome outcome =
            install_process(*context, recording_steps(r, std::nullopt, moved));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.install_dir, moved);
        // Relies on the ids being numbered in the order the steps run. The source step itself
        // still gets the chosen folder, and only the steps after it get the one it returned.
        for (const auto& [id, dir] : r->calls)
            QCOMPARE(dir, int(id) <= int(StepId::DownloadSource) ? chosen : moved);
        QCOMPARE(r->started_in, moved);
    }

    void unexpected_throws_end_as_errors()
    {
        QTemporaryDir tmp;
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [&] { return no_optional_steps(tmp.path()); });
        StepOperations ops = recording_steps(r);
        // This exception is not the installer's own type, so its text is reported behind
        // "Unexpected error: ", unlike the plain message of a VelmoraError.
        ops.steps[StepId::CreateVenv] = [](InstallContext&, const QString&) -> QString {
            throw std::runtime_error("out of range");
        };
        // An int carries no message and is not a std::exception, so it needs a handler of its own.
        // The first run never gets this far because the environment step throws earlier.
        ops.steps[StepId::DownloadModel] = [](InstallContext&, const QString&) -> QString { throw 42; };
        PipelineOutcome outcome = install_process(*context, ops);
        QCOMPARE(outcome.error, u"Unexpected error: out of range"_qs);
        // Puts a working function in the place of the throwing one, so that the second run reaches
        // the model step and its thrown number.
        ops.steps[StepId::CreateVenv] = ops.steps[StepId::InstallPythonDeps];
        outcome = install_process(*context, ops);
        QVERIFY(!outcome.success);
        // Only the beginning is checked, since a thrown number has no text to report.
        QVERIFY(outcome.error.startsWith(u"Unexpected error"_qs));
        // A step this build does not have fails by name, never pretends.
        ops.steps.erase(StepId::DownloadModel);
        outcome = install_process(*context, ops);
        QCOMPARE(outcome.error, u"AI Model Download (2.49 GB): not available yet"_qs);
        // A server start that throws is logged, and the installation still succeeded.
        ops = recording_steps(r);
        ops.start_server = [](InstallContext&, const QString&) { throw std::runtime_error("no server"); };
        // The options are replaced because the server start is only reached when
        // start_after_install is on. By then the steps are done, so a throw there must not turn
        // the result into a failure.
        context->option_reader = [&] {
            InstallOptions o = no_optional_steps(tmp.path());
            o.start_after_install = true;
            return o;
        };
        QVERIFY(install_process(*context, ops).success);
    }

    void skip_vst_build_is_read_when_the_vst_step_runs()
    {
        QTemporaryDir tmp;
        QVERIFY(QDir(tmp.path()).mkpath(u"Desktop"_qs));
        auto r = std::make_shared<Recorded>();
        // Shared and atomic, because a step changes it while the option reader reads it. It is
        // false when the run starts, so the step list is made with the plugin build on.
        auto skip = std::make_shared<std::atomic<bool>>(false);
        auto context = recording_context(r, [&tmp, skip] {
            InstallOptions o = no_optional_steps(tmp.filePath(u"install"_qs));
            o.skip_vst_build = skip->load();
            return o;
        });
        // Points the context at the temporary folder, so that setup_vst finds the Desktop folder
        // made above and leaves the real one alone.
        context->home = tmp.path();
        StepOperations ops = recording_steps(r);
        ops.steps[StepId::DownloadModel] = [skip](InstallContext&, const QString&) {
            skip->store(true);  // ticked by the user while the run is under way
            return QString();
        };
        // This step calls the real setup_vst. The model step runs before it and has already
        // changed the flag, so only a fresh reading of the options sees the new value.
        ops.steps[StepId::VstSetup] = [](InstallContext& c, const QString& dir) {
            setup_vst(c, dir);
            return QString();
        };
        const PipelineOutcome outcome = install_process(*context, ops);
        QVERIFY2(outcome.success, qPrintable(outcome.error));
        QVERIFY(QFile::exists(tmp.filePath(u"Desktop/Velmora_VST_Instructions.txt"_qs)));
    }

    void time_out_ends_the_command_with_its_children()
    {
        QTemporaryDir tmp;
        const QString pid_file = tmp.filePath(u"pid"_qs);
        RunOptions options;
        // Half a second gives the shell time to write the pid and is far below the 60 seconds of
        // the sleep, so the command cannot end by itself first.
        options.timeout_seconds = 0.5;
        QVERIFY_THROWS_EXCEPTION(CommandTimeoutError, safe_subprocess_run(command_with_child(pid_file), options));
        const qint64 child = read_pid(pid_file);
        QVERIFY(child > 0);
        // The child may take a moment to disappear after the signal, hence the polling. Two
        // seconds are still too short for the sleep to have ended on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(child), 2000);
    }

    void cancel_ends_the_running_command_and_all_later_ones()
    {
        QTemporaryDir tmp;
        const QString pid_file = tmp.filePath(u"pid"_qs);
        auto r = std::make_shared<Recorded>();
        auto context = recording_context(r, [&] { return no_optional_steps(tmp.path()); });
        std::atomic<bool> second_ran = false;
        StepOperations ops = recording_steps(r);
        ops.steps[StepId::CreateVenv] = [&](InstallContext& c, const QString&) {
            // The command runs through the context, which ties it to the cancellation that the
            // test triggers from the other thread.
            c.run(command_with_child(pid_file));
            return QString();
        };
        ops.steps[StepId::InstallPythonDeps] = [&](InstallContext& c, const QString&) {
            second_ran = true;
            c.run({u"/bin/true"_qs});
            return QString();
        };
        PipelineOutcome outcome;
        std::thread worker([&] { outcome = install_process(*context, ops); });
        // Waits until the grandchild has written its pid. A cancel before that would test a
        // command that is not running yet.
        QTRY_VERIFY(read_pid(pid_file) > 0);
        QElapsedTimer timer;
        timer.start();
        context->cancellation->cancel();
        worker.join();
        // The command would last 60 seconds, so an end within two can only come from the
        // cancellation.
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(!outcome.success);
        // The cancelled step is the last one entered: the run stops there and does not start the
        // next step to let its command fail.
        QVERIFY(!second_ran);
        QVERIFY2(outcome.error.startsWith(u"Installation cancelled"_qs), qPrintable(outcome.error));
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(read_pid(pid_file)), 2000);
    }

    void log_file_location_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("state_home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("linux default") << Os::Linux << QString() << u"/h/.local/state/velmora/installer.log"_qs;
        QTest::newRow("linux XDG") << Os::Linux << u"/s"_qs << u"/s/velmora/installer.log"_qs;
        QTest::newRow("linux relative XDG ignored")
            << Os::Linux << u"rel"_qs << u"/h/.local/state/velmora/installer.log"_qs;
        QTest::newRow("macOS") << Os::MacOs << QString() << u"/h/Library/Logs/Velmora/installer.log"_qs;
        QTest::newRow("windows") << Os::Windows << QString() << u"C:/L/Velmora/Logs/installer.log"_qs;
    }
    void log_file_location()
    {
        QFETCH(Os, os);
        QFETCH(QString, state_home);
        QFETCH(QString, expected);
        // Starts without variables, so the settings of the machine running the tests have no
        // influence. LOCALAPPDATA is set for every row, which also shows that Linux and macOS take
        // no notice of it.
        QProcessEnvironment env;
        env.insert(u"LOCALAPPDATA"_qs, u"C:/L"_qs);
        if (!state_home.isEmpty())
            env.insert(u"XDG_STATE_HOME"_qs, state_home);
        QCOMPARE(installer_log_path(os, u"/h"_qs, env), expected);
    }

    // The log holds paths, addresses and errors: only its owner may read it or its folder.
    void log_file_is_private_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("open_before");  // folder 0755, file 0644
        QTest::newRow("new") << false << false;
        QTest::newRow("existing, readable by all") << true << true;
        QTest::newRow("existing, private") << true << false;
    }
    void log_file_is_private()
    {
        QFETCH(bool, exists);
        QFETCH(bool, open_before);
        // In octal, the four sets are 0644 for a readable file, 0755 for a readable folder, 0600
        // for a private file and 0700 for a private folder.
        const auto all_read = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        const auto folder_all = all_read | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        const auto file_private = QFile::ReadOwner | QFile::WriteOwner;
        const auto folder_private = file_private | QFile::ExeOwner;
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"state/velmora"_qs);
        const QString path = folder + u"/installer.log"_qs;
        if (exists) {
            QVERIFY(QDir().mkpath(folder));
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier run\n");
            old.close();
            // The permissions are set explicitly, because those a new file or folder gets depend
            // on the umask of the test run.
            QVERIFY(QFile::setPermissions(folder, open_before ? folder_all : folder_private));
            QVERIFY(QFile::setPermissions(path, open_before ? all_read : file_private));
        }
        InstallerLogFile log;
        QString error, tightened;
        QVERIFY2(log.open(path, &error, &tightened), qPrintable(error));
        log.append(u"line"_qs);
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                            | QFile::WriteOther | QFile::ExeOther;
        // On Unix, Qt also reports what the current user may do in separate flags, so a comparison
        // of the full value would fail. The mask keeps the owner's expected bits and all bits of
        // group and others, and the latter must be gone.
        QCOMPARE(QFileInfo(folder).permissions() & (folder_private | others), folder_private);
        QCOMPARE(QFileInfo(path).permissions() & (file_private | others), file_private);
        // The notice is given only when access was really narrowed, naming the folder and then the
        // file. It is empty for a new log and for one that was already private.
        QCOMPARE(tightened, open_before ? u"Log file access limited to its owner (others could read it): "_qs
                                              + folder + u", "_qs + path
                                        : QString());
        QFile read(path);
        QVERIFY(read.open(QIODevice::ReadOnly));
        // The earlier content is kept and the new line follows with a line end added by append.
        // The log is still open here, so the line must reach the file without waiting for it to be
        // closed.
        QCOMPARE(read.readAll(), QByteArray(exists ? "earlier run\nline\n" : "line\n"));
    }

    void window_runs_the_pipeline_once_and_reports()
    {
        InstallerFixture f;
        VelmoraInstaller& installer = f.build();
        QTemporaryDir tmp;
        installer.options().text(&InstallOptions::install_path).set(tmp.path());
        installer.options().flag(&InstallOptions::run_benchmark).set(false);
        auto r = std::make_shared<Recorded>();
        installer.set_step_operations(recording_steps(r));
        auto* install = f.find<QPushButton>(u"install_button"_qs);
        auto* cancel = f.find<QPushButton>(u"cancel_button"_qs);
        QVERIFY(install && cancel);
        // The spy is created before the click, so it cannot miss the signal however fast the run
        // ends.
        QSignalSpy finished(&installer, &VelmoraInstaller::installation_finished);
        install->click();
        install->click();  // a second click while running starts nothing
        QVERIFY(!install->isEnabled());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toBool(), true);
        const InstallOptions chosen = installer.options().values();
        // The fixed seven steps and the plugin copy make 8, and the benchmark was switched off.
        // Which prerequisites are chosen depends on the window's own state, so they are read and
        // added. An exact count also shows that the second click ran no steps.
        QCOMPARE(r->calls.size(), 8 + (chosen.install_python ? 1 : 0) + (chosen.install_cmake ? 1 : 0)
                                      + (chosen.install_git ? 1 : 0));
        QCOMPARE(f.prompts.last_title(), u"Success"_qs);
        QVERIFY(install->isEnabled());
        QCOMPARE(cancel->text(), u"✅ Close"_qs);
        const QStringList lines = f.log_lines();
        QVERIFY(lines.contains(u"ℹ️ Log file: "_qs + installer.log_file_path()));
        QCOMPARE(installer.status_text(), u"Installation completed successfully!"_qs);
        QCOMPARE(installer.progress_value(), 100.0);
        // Every line of the run is in the log file too, in order.
        QFile file(installer.log_file_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(u"🎉 Velmora installation completed successfully!"_qs));
        QVERIFY(text.indexOf(u"Startup: Downloading"_qs) < text.indexOf(u"Finished: Downloading"_qs));

        // A failing run: the Error box, and the Cancel button keeps its label on a new window.
        InstallerFixture g;
        VelmoraInstaller& second = g.build();
        second.options().text(&InstallOptions::install_path).set(tmp.path());
        // The recorder is used again and still holds the first run's calls, so nothing below
        // counts them.
        second.set_step_operations(recording_steps(r, StepId::InstallPythonDeps));
        QSignalSpy failed(&second, &VelmoraInstaller::installation_finished);
        g.find<QPushButton>(u"install_button"_qs)->click();
        QVERIFY(failed.wait(10000));
        QCOMPARE(g.prompts.last_title(), u"Error"_qs);
        QCOMPARE(g.prompts.last_text(), u"Installation failed:\nboom in step"_qs);
        QCOMPARE(g.find<QPushButton>(u"cancel_button"_qs)->text(), u"❌ Cancel"_qs);
        QVERIFY(g.find<QPushButton>(u"install_button"_qs)->isEnabled());
    }

    void closing_the_window_mid_run_leaves_no_command_behind()
    {
        InstallerFixture f;
        VelmoraInstaller& installer = f.build();
        QTemporaryDir tmp;
        const QString pid_file = tmp.filePath(u"pid"_qs);
        installer.options().text(&InstallOptions::install_path).set(tmp.filePath(u"install"_qs));
        auto r = std::make_shared<Recorded>();
        StepOperations ops = recording_steps(r);
        // The source step becomes a real command with a child, so that closing the window has a
        // process tree to end.
        ops.steps[StepId::DownloadSource] = [pid_file](InstallContext& c, const QString&) {
            c.run(command_with_child(pid_file));
            return QString();
        };
        installer.set_step_operations(ops);
        QSignalSpy ended(&installer, &VelmoraInstaller::main_loop_ended);
        f.find<QPushButton>(u"install_button"_qs)->click();
        QTRY_VERIFY(read_pid(pid_file) > 0);
        // What the run reads cannot change under it.
        for (const char* name : {"install_path_entry", "install_path_browse", "vst_path_entry", "vst_path_browse",
                                 "run_benchmark_check", "skip_vst_build_check", "install_python_check"})
            QVERIFY2(!f.find<QWidget>(QString::fromLatin1(name))->isEnabled(), name);
        // A restart with administrator rights would end the run without the question below.
        QVERIFY(!f.find<QPushButton>(u"admin_button"_qs)->isEnabled());
        const QString question = u"Stop the installation? What was downloaded is kept, and running the installer "
                                 "again continues from there."_qs;
        // Cancel asks first; No leaves the run and the window as they are.
        f.prompts.queue(false);
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is being handled.
        f.find<QPushButton>(u"cancel_button"_qs)->click();
        QCOMPARE(f.prompts.shown.size(), 1);
        QCOMPARE(f.prompts.shown.first().kind, u"yes_no"_qs);
        QCOMPARE(f.prompts.last_text(), question);
        QCOMPARE(ended.size(), 0);
        QVERIFY(installer.installation_running());
        // After a No the child must still be running: the command is not stopped first and asked
        // about later.
        QVERIFY(process_alive(read_pid(pid_file)));
        // Yes stops the run, waits for it, then closes.
        f.prompts.queue(true);
        QElapsedTimer timer;
        timer.start();
        // The click returns only after the run has stopped and the window has closed. The checks
        // below can therefore look at the signal count at once, without waiting for events.
        f.find<QPushButton>(u"cancel_button"_qs)->click();
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(ended.size(), 1);
        QVERIFY(!installer.installation_running());
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(read_pid(pid_file)), 2000);
        // Two clicks gave two questions, so closing after the Yes did not ask a further time.
        QCOMPARE(f.prompts.shown.size(), 2);
        QCOMPARE(f.prompts.last_text(), question);
    }

    // After a run the inputs come back, and a prerequisite row still disabled by its own
    // state stays so.
    void inputs_come_back_after_a_run()
    {
        InstallerFixture f;
        VelmoraInstaller& installer = f.build();
        QTemporaryDir tmp;
        installer.options().text(&InstallOptions::install_path).set(tmp.path());
        installer.set_step_operations(recording_steps(std::make_shared<Recorded>()));
        QSignalSpy finished(&installer, &VelmoraInstaller::installation_finished);
        auto* entry = f.find<QWidget>(u"install_path_entry"_qs);
        auto* buildtools = f.find<QWidget>(u"install_buildtools_check"_qs);
        // Whether this row is enabled depends on the state of the system, so the test notes it
        // before the run and does not assume a value.
        const bool buildtools_enabled = buildtools->isEnabled();
        f.find<QPushButton>(u"install_button"_qs)->click();
        // The inputs are already locked when the click returns, with no gap in which a field could
        // be changed after the run has begun.
        QVERIFY(!entry->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(entry->isEnabled());
        QVERIFY(f.find<QWidget>(u"auto_copy_vst_check"_qs)->isEnabled());
        QCOMPARE(buildtools->isEnabled(), buildtools_enabled);
    }

    void arguments_data()
    {
        // The kind travels as an int, which Qt Test can store in a column without any registration
        // of the enum.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        using K = InstallerRequest::Kind;
        QTest::newRow("none: the window") << QStringList() << int(K::Window) << QString();
        QTest::newRow("elevation's own words pass")
            << QStringList{u"-style"_qs, u"fusion"_qs, u"-reverse"_qs} << int(K::Window) << QString();
        QTest::newRow("an unknown option is no window") << QStringList{u"--from-test"_qs} << int(K::BadFlag)
                                                        << u"unknown option: --from-test"_qs;
        QTest::newRow("help") << QStringList{u"--unattended"_qs, u"--help"_qs} << int(K::Help) << QString();
        QTest::newRow("version") << QStringList{u"--version"_qs} << int(K::Version) << QString();
        // The unknown option would be an error in any other call. Asking for the version is
        // answered first, whatever else is wrong.
        QTest::newRow("version wins over unattended flags")
            << QStringList{u"--unattended"_qs, u"--colour=red"_qs, u"--version"_qs} << int(K::Version) << QString();
        QTest::newRow("help wins over version") << QStringList{u"--version"_qs, u"--help"_qs} << int(K::Help) << QString();
        QTest::newRow("unattended") << QStringList{u"--unattended"_qs, u"--install-path=/x y"_qs, u"--run-benchmark=no"_qs}
                                    << int(K::Unattended) << QString();
        // The message names the option without the value behind the equals sign.
        QTest::newRow("unknown") << QStringList{u"--unattended"_qs, u"--colour=red"_qs}
                                 << int(K::BadFlag) << u"unknown option: --colour"_qs;
        QTest::newRow("not yes or no") << QStringList{u"--unattended"_qs, u"--install-git=maybe"_qs}
                                       << int(K::BadFlag) << u"--install-git takes yes or no, not 'maybe'"_qs;
        // Without an equals sign the option has no value, and the message covers both possible
        // mistakes with one text.
        QTest::newRow("no value") << QStringList{u"--unattended"_qs, u"--install-path"_qs}
                                  << int(K::BadFlag) << u"unknown option or missing value: --install-path"_qs;
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const InstallerRequest request = parse_installer_arguments(arguments);
        QCOMPARE(int(request.kind), kind);
        QCOMPARE(request.error, error);
        // Only one row gets this far, so the values compared below are the ones from that row. The
        // space in its path must survive.
        if (request.kind == InstallerRequest::Kind::Unattended) {
            InstallOptions o;
            apply_request(request, o);
            QCOMPARE(o.install_path, u"/x y"_qs);
            QVERIFY(!o.run_benchmark);
            // The arguments do not mention this option, so applying them must leave its default
            // untouched.
            QVERIFY(o.auto_copy_vst);
        }
    }

    void unattended_runs_the_pipeline_and_sets_the_status()
    {
        InstallerFixture f;  // fake tools on PATH, temp home
        QTemporaryDir tmp;
        InstallerRequest request = parse_installer_arguments(
            {u"--unattended"_qs, u"--install-path="_qs + tmp.filePath(u"v"_qs), u"--auto-copy-vst=no"_qs});
        auto r = std::make_shared<Recorded>();
        QStringList out, err;
        const TextSink to_out = [&](const QString& t) { out << t; };
        const TextSink to_err = [&](const QString& t) { err << t; };
        // The result is the exit status for the program: 0 for success and 1 for a failed
        // installation. Output goes through the sinks, so the test needs no second process.
        QCOMPARE(run_unattended(request, f.host, recording_steps(r), to_out, to_err), 0);
        QVERIFY(err.isEmpty());
        QCOMPARE(out.last(), u"Success: Installation completed successfully!\n\nCheck the log for configuration details."_qs);
        QVERIFY(out.join(u'\n').contains(u"ℹ️ Startup: Downloading the source code"_qs));
        QVERIFY(QFile::exists(QDir(f.home.path()).filePath(u".local/state/velmora/installer.log"_qs)));

        // Only the normal output is cleared. The error list was just shown to be empty, so the
        // next run must fill it with exactly one entry.
        out.clear();
        QCOMPARE(run_unattended(request, f.host, recording_steps(r, StepId::EnvironmentConfiguration),
                                to_out, to_err), 1);
        QCOMPARE(err, QStringList{u"Error: Installation failed:\nboom in step"_qs});
    }

    void unattended_transfer_progress_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("not a terminal: a line every 5 %") << false;
        QTest::newRow("a terminal: one line redrawn") << true;
    }
    void unattended_transfer_progress()
    {
        QFETCH(bool, terminal);
        InstallerFixture f;
        QTemporaryDir tmp;
        const InstallerRequest request = parse_installer_arguments(
            {u"--unattended"_qs, u"--install-path="_qs + tmp.filePath(u"v"_qs), u"--auto-copy-vst=no"_qs});
        auto r = std::make_shared<Recorded>();
        StepOperations ops = recording_steps(r);
        ops.steps[StepId::DownloadModel] = [](InstallContext& context, const QString&) {
            // Reports 101 times, from 0 to 100, each time once as transfer and once as overall
            // progress. The two texts differ in "of 100.0 MB" and the percent sign, which lets the
            // filters below tell them apart.
            for (int percent = 0; percent <= 100; ++percent) {
                context.report_transfer(percent, u"Download model: %1 of 100.0 MB — 9.9 MB/s, 5 s left"_qs.arg(percent));
                context.update_progress(percent * 0.7, u"Download model: %1.0% — 9.9 MB/s, 5 s left"_qs.arg(percent));
            }
            return QString();
        };
        QStringList out, err, redrawn;
        const TextSink to_out = [&](const QString& t) { out << t; };
        const TextSink to_err = [&](const QString& t) { err << t; };
        const TextSink to_line = [&](const QString& t) { redrawn << t; };
        // An empty sink in the last place says that the output is not a terminal, and the transfer
        // then goes to the normal output in coarser steps.
        QCOMPARE(run_unattended(request, f.host, ops, to_out, to_err, terminal ? to_line : TextSink()), 0);
        // The status texts of the transfer never repeat what its own line shows.
        QCOMPARE(out.filter(u"% — 9.9 MB/s"_qs).size(), 0);
        const QStringList plain = out.filter(u" of 100.0 MB — "_qs);
        if (terminal) {
            QCOMPARE(plain.size(), 0);
            QCOMPARE(redrawn.size(), 101);
            QCOMPARE(redrawn.last(), u"Download model: 100 of 100.0 MB — 9.9 MB/s, 5 s left"_qs);
        } else {
            // One line for each full 5 percent gives 0, 5, 10 and so on up to 100, which makes 21.
            // The second of them is therefore the one for 5 percent.
            QCOMPARE(plain.size(), 21);
            QCOMPARE(plain.at(1), u"Download model: 5 of 100.0 MB — 9.9 MB/s, 5 s left"_qs);
        }
        // The next step's status shows as before.
        QVERIFY(out.join(u'\n').contains(u"Environment configuration"_qs));
    }

    void unattended_executable_exit_statuses()
    {
        const QString program = QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM"));
        QVERIFY(!program.isEmpty());
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        env.remove(u"DISPLAY"_qs);
        env.remove(u"QT_QPA_PLATFORM"_qs);  // no display of any kind is needed
        // Starts the real program, waits up to a minute and returns its exit code. A stream is
        // read only when the caller passes a string for it.
        const auto run = [&](const QStringList& args, QString* out = nullptr, QString* err = nullptr) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, args);
            p.waitForFinished(60000);
            if (out)
                *out = QString::fromUtf8(p.readAllStandardOutput());
            if (err)
                *err = QString::fromUtf8(p.readAllStandardError());
            return p.exitCode();
        };
        QString out, err;
        QCOMPARE(run({u"--help"_qs}, &out), 0);
        QVERIFY(out.contains(u"--unattended"_qs));
        // Wrong arguments end with 2, which lets a script tell them from an installation that
        // failed with 1.
        QCOMPARE(run({u"--unattended"_qs, u"--bogus=1"_qs}, &out, &err), 2);
        QVERIFY(err.contains(u"unknown option: --bogus"_qs));
        // One line of what is wrong and where to look, not the whole usage.
        QVERIFY(err.contains(u"Run velmora-installer --help to see every option."_qs));
        QVERIFY(!err.contains(u"Usage:"_qs));
        // A folder that cannot be made: failure before any step, on standard error.
        QFile file(home.filePath(u"file"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The path names an existing file, so the folder cannot be made and the real program goes
        // through its failure path without downloading anything.
        QCOMPARE(run({u"--unattended"_qs, u"--install-path="_qs + home.filePath(u"file"_qs)}, &out, &err), 1);
        QVERIFY(!out.contains(u"Startup:"_qs));
        QVERIFY2(err.startsWith(u"Error: Installation failed:\n"_qs), qPrintable(err));
    }
};

// Creates the application object that the widget tests need and runs the slots. The include after
// it is required because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TestPipeline)
#include "test_pipeline.moc"
