/*
 * Tests how the installer finds out what a machine already has: Python, CMake, Git, the Visual
 * Studio tools, CUDA and the folder for VST3 plugins. Tool checks run against a folder of fake
 * executables that log their calls, so a test can compare both the verdict and the commands that
 * led to it. Folder checks work on temporary directories or on plain strings with the platform
 * passed in, which lets Windows and macOS rows run on a POSIX machine. The start-up tests join
 * both halves through detect_startup_defaults, and watch the clock and the process ids to prove
 * that slow tools neither block nor outlive the caller.
 */
#include "fake_tools.h"
#include "installer_host_fixture.h"
#include "installer/detection/hardware_profile.h"
#include "installer/detection/prerequisites.h"
#include "installer/detection/vst_folder.h"
#include "installer/pipeline/startup_defaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace {

// "name=0" / "name=1": a fake that exits with that status; "name=noexec": a file that may
// not be run; "name=orphan": a script whose interpreter is missing; names not listed are missing.
void set_up_tools(FakeTools& fake, const QStringList& setups)
{
    // Each entry is cut at its first equals sign: "python.exe=0" gives the name python.exe and the
    // state 0, "git=127" gives git and 127.
    for (const QString& setup : setups) {
        const QString name = setup.section(u'=', 0, 0);
        const QString state = setup.section(u'=', 1);
        if (state == u"noexec" || state == u"orphan") {
            // The file is flushed and closed when plain goes out of scope at the end of this
            // round, so the script is complete before a check can try to start it.
            QFile plain(fake.bin() + u'/' + name);
            plain.open(QIODevice::WriteOnly);
            plain.write(state == u"noexec" ? "#!/bin/sh\nexit 0\n"
                                           : "#!/nonexistent/velmora-interpreter\nexit 0\n");
            // Only the orphan gets the execute bit. The system then gets as far as looking for the
            // interpreter and reports a missing file, while noexec stops earlier at a refused
            // permission. The tests expect these two failures to be treated differently.
            if (state == u"orphan")
                plain.setPermissions(plain.permissions() | QFile::ExeOwner);
            continue;
        }
        // One shared script serves for every tool, linked under the tool's name. Its exit status
        // is stored under a key made of that name and "-version", so "cmake=1" sets cmake-version
        // to 1.
        QFile::link(QDir(source_dir()).filePath(u"tests/fixtures/bin/fake-tool"_qs), fake.bin() + u'/' + name);
        fake.set_status(name + u"-version"_qs, state.toInt());
    }
}

// Starts from an empty environment, not from that of the test process, so a variable that a row
// does not list is really unset and the code under test has to use its own default.
QProcessEnvironment environment(std::initializer_list<std::pair<const char16_t*, const char16_t*>> vars)
{
    QProcessEnvironment env;
    for (const auto& [name, value] : vars)
        env.insert(QString::fromUtf16(name), QString::fromUtf16(value));
    return env;
}

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// "_data", once per row. A renamed test therefore needs its data slot renamed too.
class TestDetection : public QObject {
    Q_OBJECT
private slots:
    // The calls column matters as much as the verdict: it fixes the order in which names are tried
    // and the point where the search stops. Values in a row must follow the order and types of the
    // columns.
    void check_python_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QStringList>("calls");
        // python3 would answer as well, but it must not appear in the calls: the first success
        // ends the search.
        QTest::newRow("python answers") << QStringList{u"python=0"_qs, u"python3=0"_qs} << true
                                        << QStringList{u"python --version"_qs};
        QTest::newRow("only python3") << QStringList{u"python3=0"_qs} << true
                                      << QStringList{u"python3 --version"_qs};
        // A non-zero status only rules out that one candidate, so the next name is asked.
        QTest::newRow("python fails, python3 answers")
            << QStringList{u"python=1"_qs, u"python3=0"_qs} << true
            << QStringList{u"python --version"_qs, u"python3 --version"_qs};
        QTest::newRow("only python.exe") << QStringList{u"python.exe=0"_qs} << true
                                         << QStringList{u"python.exe --version"_qs};
        // A Python that exists but cannot be run ends the search at once.
        QTest::newRow("python cannot be run") << QStringList{u"python=noexec"_qs, u"python3=0"_qs}
                                              << false << QStringList();
        // A script whose interpreter is gone is as missing as no file at all.
        QTest::newRow("python's interpreter missing")
            << QStringList{u"python=orphan"_qs, u"python3=0"_qs} << true
            << QStringList{u"python3 --version"_qs};
        // Both calls are expected, which shows that the "no" comes after the whole list and not
        // after the first failure.
        QTest::newRow("every candidate fails") << QStringList{u"python=2"_qs, u"python3=1"_qs} << false
                                               << QStringList{u"python --version"_qs, u"python3 --version"_qs};
        QTest::newRow("none") << QStringList() << false << QStringList();
    }
    void check_python()
    {
        QFETCH(QStringList, tools);
        QFETCH(bool, present);
        QFETCH(QStringList, calls);
        // The empty list leaves the fake folder without tools, so what the row names is all there
        // is to find.
        FakeTools fake({});
        set_up_tools(fake, tools);
        // The leading colons are needed: inside the class the plain name means this test slot,
        // which hides the function under test.
        QCOMPARE(::check_python(), present);
        QCOMPARE(fake.calls(), calls);
    }

    void cmake_and_git_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("cmake");
        QTest::addColumn<bool>("git");
        QTest::newRow("both answer") << QStringList{u"cmake=0"_qs, u"git=0"_qs} << true << true;
        // The status 127 is what a shell reports for an unknown command. Here the tool does start
        // and returns it, and it counts as "no" like any other non-zero status.
        QTest::newRow("failing status") << QStringList{u"cmake=1"_qs, u"git=127"_qs} << false << false;
        QTest::newRow("cannot be run") << QStringList{u"cmake=noexec"_qs, u"git=noexec"_qs} << false << false;
        QTest::newRow("missing") << QStringList() << false << false;
    }
    void cmake_and_git()
    {
        QFETCH(QStringList, tools);
        QFETCH(bool, cmake);
        QFETCH(bool, git);
        FakeTools fake({});
        set_up_tools(fake, tools);
        // No leading colons are needed here, because no slot of the class shares a name with these
        // two functions.
        QCOMPARE(check_cmake(), cmake);
        QCOMPARE(check_git(), git);
    }

    // The start asks each tool once, all three at the same time, and the rest of the
    // detection does not wait for them; the rows and flags are the window's.
    void startup_defaults_ask_each_tool_once_side_by_side()
    {
        // git is left out on purpose: it produces the one row that says "Will be installed" and
        // the one install flag that is true.
        FakeTools fake({u"python3"_qs, u"cmake"_qs, u"lspci"_qs}, u"cpu_only"_qs);
        const double delay = 1.5;
        // Only Python and CMake are slow. Asked one after the other they would need 3 seconds,
        // side by side about 1.5, and the two time limits below rest on that difference.
        for (const QString& key : {u"python3-version"_qs, u"cmake-version"_qs})
            fake.set_delay(key, delay);
        QTemporaryDir home;
        const InstallerHost host = test_host(Os::Linux, linux_facts(), home.path());
        QStringList console, notices;
        QElapsedTimer timer;
        timer.start();
        StartupDefaults defaults = detect_startup_defaults(
            host, [&](const QString& message, LogLevel) { notices << message; },
            [&](const QString& line) { console << line; });
        // The call has to return within 1500 ms, before either slow tool can have answered. This
        // proves that detection hands out futures instead of waiting.
        QVERIFY2(timer.elapsed() < qint64(delay * 1000), qPrintable(QString::number(timer.elapsed())));
        // The rows are Python, CMake, Git, Build Tools and CUDA.
        QCOMPARE(defaults.prerequisite_rows.size(), 5);
        // Python is still thinking, so its row must be open, while the CUDA row does not depend on
        // the slow tools and is ready on return.
        QVERIFY(!defaults.prerequisite_rows[0].isFinished());
        QVERIFY(defaults.prerequisite_rows[4].isFinished());
        defaults.settle_prerequisites();
        // The limit is 1500 * 2 - 200 = 2800 ms. Two delays in a row would take at least 3000 ms
        // and fail, while parallel ones leave about 1300 ms to spare.
        QVERIFY2(timer.elapsed() < qint64(delay * 1000 * 2 - 200), qPrintable(QString::number(timer.elapsed())));
        QVERIFY(defaults.prerequisites_known());

        QStringList rows;
        // result() blocks on an unfinished future. After settle_prerequisites the answers are in,
        // so this loop only reads them.
        for (const QFuture<PrerequisiteRow>& row : defaults.prerequisite_rows)
            rows << row.result().text;
        QCOMPARE(rows, (QStringList{u"✅ Python 3.10+ - Already installed"_qs, u"✅ CMake 4.0.2+ - Already installed"_qs,
                                    u"📦 Git - Will be installed"_qs,
                                    u"✅ Visual Studio Build Tools - Already installed"_qs,
                                    u"❌ CUDA Toolkit - No dedicated GPU detected"_qs}));
        const InstallOptions& o = defaults.options;
        // The flags follow the rows above: what is installed is not installed again, the missing
        // Git is, and CUDA stays off because there is no dedicated GPU to use it.
        QCOMPARE((QList<bool>{o.install_python, o.install_cmake, o.install_git, o.install_buildtools, o.install_cuda}),
                 (QList<bool>{false, false, true, false, false}));
        QVERIFY(o.run_benchmark && o.auto_copy_vst && !o.start_after_install && !o.skip_vst_build);
        QCOMPARE(o.install_path, QDir(home.path()).filePath(u"Velmora"_qs));
        QCOMPARE(o.vst_path, QDir(home.path()).filePath(u".vst3"_qs));
        QVERIFY(!defaults.is_admin);
        QCOMPARE(gpu_type_name(defaults.system_info.gpu_type), u"cpu"_qs);
        // value(0) gives an empty string for an empty list, so a scan that printed nothing shows
        // up as a failed comparison and not as an assertion inside Qt.
        QCOMPARE(console.value(0), u"Detecting VST3 folder (initial scan, output to console):"_qs);

        const QStringList calls = fake.calls();
        // A count of exactly one catches a tool that is asked a second time, for instance once for
        // its row and again for its flag.
        for (const QString& call : {u"python3 --version"_qs, u"cmake --version"_qs})
            QCOMPARE(calls.count(call), 1);
    }

    // Whoever lets go of the defaults while a tool still thinks ends the tool and waits for
    // nothing more.
    void letting_go_of_the_defaults_ends_a_tool_still_asked()
    {
        FakeTools fake({u"python3"_qs, u"cmake"_qs, u"git"_qs});
        fake.set_hang(u"python3-version"_qs);
        QTemporaryDir home;
        const InstallerHost host = test_host(Os::Linux, linux_facts(), home.path());
        QElapsedTimer timer;
        timer.start();
        {
            // The defaults live only in this inner block. Their destruction at its closing brace
            // is the step under test, and the timer is read right after it.
            const StartupDefaults defaults =
                detect_startup_defaults(host, [](const QString&, LogLevel) {}, [](const QString&) {});
            // Waits until the hanging tool has written its process id. Without this the defaults
            // could go before the tool had started, and the test would show nothing about ending
            // it.
            QTRY_VERIFY(QFile::exists(fake.data() + u"/python3-version.pid"_qs));
        }
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QFile pid_file(fake.data() + u"/python3-version.pid"_qs);
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pid_file.readAll().trimmed().toLongLong());
        // Must hold before kill is called: 0 would address the test's own process group and -1
        // every process it may signal.
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means it is
        // gone; a dead child that nobody has waited for would still be found, so this also shows
        // that it was reaped.
        QTRY_VERIFY(::kill(pid, 0) == -1 && errno == ESRCH);
    }

    // A tool that never answers means "no" once its time-out has passed, instead of keeping
    // the window away. The four checks run side by side: the test waits one time-out, not four.
    void hanging_tools_time_out()
    {
        FakeTools fake({});
        // python3 is present and is not among the hanging tools below. It would answer at once, so
        // a "no" for Python means the search really stopped at the hanging python.
        set_up_tools(fake, {u"python=0"_qs, u"python3=0"_qs, u"cmake=0"_qs, u"git=0"_qs, u"nvcc=0"_qs});
        const QStringList keys{u"python-version"_qs, u"cmake-version"_qs, u"git-version"_qs,
                               u"nvcc-version"_qs};
        for (const QString& key : keys)
            fake.set_hang(key);
        QTemporaryDir home;
        // All four start as true, so a false further down can only have been written by a check
        // that came back.
        std::atomic<bool> python{true}, cmake{true}, git{true}, cuda{true};
        QElapsedTimer timer;
        timer.start();
        {
            // A jthread joins in its destructor, so the closing brace of this block waits for all
            // four checks, and the time read after it is that of the slowest one.
            std::jthread a([&] { python = ::check_python(); });
            std::jthread b([&] { cmake = ::check_cmake(); });
            std::jthread c([&] { git = ::check_git(); });
            // The folder handed over does not exist, which leaves the hanging nvcc to decide the
            // answer.
            std::jthread d([&] { cuda = ::check_cuda_installed({home.filePath(u"no-cuda"_qs)}); });
        }
        const qint64 elapsed = timer.elapsed();
        QCOMPARE((QList<bool>{python, cmake, git, cuda}), (QList<bool>{false, false, false, false}));
        const qint64 limit = qint64(prerequisite_timeout_seconds * 1000);
        // The lower bound proves that the checks did wait for their time-out, with 100 ms of slack
        // for timer precision. The upper one leaves 15 seconds for starting and ending the
        // processes on a busy machine.
        QVERIFY2(elapsed >= limit - 100 && elapsed < limit + 15000, qPrintable(QString::number(elapsed)));
        // A Python that hangs ends the search like any other Python that cannot be run.
        QVERIFY(!fake.calls().contains(u"python3 --version"_qs));
        for (const QString& key : keys) {
            QFile pid_file(fake.data() + u'/' + key + u".pid"_qs);
            QVERIFY2(pid_file.open(QIODevice::ReadOnly), qPrintable(key));
            const pid_t pid = pid_t(pid_file.readAll().trimmed().toLongLong());
            // There is no retry here, unlike in the test above: each tool must be dead and reaped
            // by the time its check returns. errno is read directly after kill, before another
            // call can change it.
            QVERIFY2(pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH, qPrintable(key));
        }
    }

    // Visual Studio folders in order; a folder counts only with MSBuild or the VC tools in it.
    void buildtools_data()
    {
        QTest::addColumn<QStringList>("made");  // paths created below the temp root
        QTest::addColumn<bool>("present");
        // The 2019 folder exists but holds nothing that counts. The search has to pass over it and
        // go on to 2017 instead of stopping at the first folder it finds.
        QTest::newRow("2019 Community without tools, then 2017 with VC/Tools")
            << QStringList{u"2019/Community/Common7"_qs, u"2017/BuildTools/VC/Tools"_qs} << true;
        QTest::newRow("only an empty 2019 Community") << QStringList{u"2019/Community/Common7"_qs} << false;
        QTest::newRow("amd64 MSBuild") << QStringList{u"2022/BuildTools/MSBuild/Current/Bin/amd64/MSBuild.exe"_qs}
                                       << true;
        QTest::newRow("nothing") << QStringList() << false;
    }
    void buildtools()
    {
        QFETCH(QStringList, made);
        QFETCH(bool, present);
        QTemporaryDir root;
        for (const QString& path : made) {
            // A path ending in .exe becomes an empty file and any other a folder. For the amd64
            // row, path() strips MSBuild.exe and the folders down to amd64 are made first, since
            // open does not create parents.
            if (!path.endsWith(u".exe")) {
                QVERIFY(QDir(root.path()).mkpath(path));
                continue;
            }
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(path).path()));
            QFile program(root.filePath(path));
            QVERIFY(program.open(QIODevice::WriteOnly));
        }
        QStringList folders;
        for (const char* f : {"2022/BuildTools", "2019/Community", "2017/BuildTools"})
            folders << root.filePath(QString::fromLatin1(f));
        QCOMPARE(check_buildtools(Os::Windows, folders), present);
        // Outside Windows the answer is yes whatever the folders hold, even with an empty list.
        // That is why the Linux start-up test expects the Build Tools row to read "Already
        // installed".
        QVERIFY(check_buildtools(Os::Linux, folders));
        QVERIFY(check_buildtools(Os::MacOs, {}));
    }

    // In each row the fallback equals the first candidate. A change to the order in one of the two
    // functions therefore has to be made in the other as well.
    void vst_candidates_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QProcessEnvironment>("env");
        QTest::addColumn<QStringList>("custom_folders");  // which custom folders exist
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("fallback");
        const QString win_home = u"C:\\Users\\Zoë"_qs;
        // With an empty environment the program folders take their usual places on drive C, and an
        // administrator gets them ahead of the folders in the user's home.
        QTest::newRow("Windows administrator")
            << int(Os::Windows) << true << win_home << QProcessEnvironment() << QStringList()
            << QStringList{u"C:\\Program Files\\Common Files\\VST3"_qs,
                           u"C:\\Program Files (x86)\\Common Files\\VST3"_qs,
                           u"C:\\Users\\Zoë\\AppData\\Roaming\\VST3"_qs, u"C:\\Users\\Zoë\\.vst3"_qs}
            << u"C:\\Program Files\\Common Files\\VST3"_qs;
        // Without administrator rights the user's own folders move to the front. D:/Apps86 comes
        // out with backslashes, and the custom folders follow the order of the code's own list: C
        // before D, although the row names D first.
        QTest::newRow("Windows user, own program folders, custom folders last")
            << int(Os::Windows) << false << win_home
            << environment({{u"PROGRAMFILES", u"D:\\Apps"}, {u"PROGRAMFILES(X86)", u"D:/Apps86"}})
            << QStringList{u"D:\\VST3Plugins"_qs, u"C:\\VSTPlugins\\VST3"_qs}
            << QStringList{u"C:\\Users\\Zoë\\AppData\\Roaming\\VST3"_qs, u"C:\\Users\\Zoë\\.vst3"_qs,
                           u"D:\\Apps\\Common Files\\VST3"_qs, u"D:\\Apps86\\Common Files\\VST3"_qs,
                           u"C:\\VSTPlugins\\VST3"_qs, u"D:\\VST3Plugins"_qs}
            << u"C:\\Users\\Zoë\\AppData\\Roaming\\VST3"_qs;
        QTest::newRow("macOS, system folder first")
            << int(Os::MacOs) << false << u"/Users/zoe"_qs << QProcessEnvironment() << QStringList()
            << QStringList{u"/Library/Audio/Plug-Ins/VST3"_qs, u"/Users/zoe/Library/Audio/Plug-Ins/VST3"_qs}
            << u"/Library/Audio/Plug-Ins/VST3"_qs;
        QTest::newRow("macOS administrator, same order")
            << int(Os::MacOs) << true << u"/Users/zoe"_qs << QProcessEnvironment() << QStringList()
            << QStringList{u"/Library/Audio/Plug-Ins/VST3"_qs, u"/Users/zoe/Library/Audio/Plug-Ins/VST3"_qs}
            << u"/Library/Audio/Plug-Ins/VST3"_qs;
        // The admin flag is set here too, yet the folder in the home directory still comes first.
        QTest::newRow("Linux")
            << int(Os::Linux) << true << u"/home/zoe"_qs << QProcessEnvironment() << QStringList()
            << QStringList{u"/home/zoe/.vst3"_qs, u"/usr/lib/vst3"_qs, u"/usr/local/lib/vst3"_qs,
                           u"/usr/lib/x86_64-linux-gnu/vst3"_qs, u"/usr/lib64/vst3"_qs,
                           u"/home/zoe/.local/lib/vst3"_qs, u"/opt/vst3"_qs, u"/usr/share/vst3"_qs}
            << u"/home/zoe/.vst3"_qs;
    }
    void vst_candidates()
    {
        QFETCH(int, os);
        QFETCH(bool, admin);
        QFETCH(QString, home);
        QFETCH(QProcessEnvironment, env);
        QFETCH(QStringList, custom_folders);
        QFETCH(QStringList, candidates);
        QFETCH(QString, fallback);
        // Stands in for the file system and says yes to the row's custom folders only. The
        // standard folders are listed even though it denies them, so existence decides about
        // custom folders alone.
        const auto is_folder = [&](const QString& p) { return custom_folders.contains(p); };
        QCOMPARE(vst_folder_candidates(Os(os), admin, home, env, is_folder), candidates);
        QCOMPARE(default_vst_folder(Os(os), admin, home, env), fallback);
    }

    // ~/.vst3 links to /usr/lib/vst3: one line for the two, and the scan goes on.
    void linux_scan_reports_each_folder_once()
    {
        // The expected lines say that these folders do not exist, so a machine that has one cannot
        // run the test. /opt/vst3 and /usr/share/vst3 need no look, because the scan stops before
        // it reaches them.
        for (const char* system : {"/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib/x86_64-linux-gnu/vst3",
                                   "/usr/lib64/vst3"}) {
            if (QFileInfo::exists(QString::fromLatin1(system)))
                QSKIP("this machine has system VST3 folders");
        }
        QTemporaryDir home;
        // The link dangles, as the loop above made sure. Its resolved path still equals the second
        // candidate, which is how that one gets dropped.
        QVERIFY(QFile::link(u"/usr/lib/vst3"_qs, home.filePath(u".vst3"_qs)));
        QVERIFY(QDir(home.path()).mkpath(u".local/lib/vst3"_qs));
        QStringList printed;
        const QString found = scan_vst_folder(Os::Linux, false, home.path(), {},
                                              [&](const QString& line) { printed << line; });
        const QString h = home.path();
        // Six of the eight Linux candidates come before or at the match, and the duplicate
        // /usr/lib/vst3 is left out, which leaves five "Checking" lines between the heading and
        // the result.
        QCOMPARE(printed, (QStringList{
                              u"Detecting VST3 folder (initial scan, output to console):"_qs,
                              u"  Checking: "_qs + h + u"/.vst3 (Exists: False, IsDir: False)"_qs,
                              u"  Checking: /usr/local/lib/vst3 (Exists: False, IsDir: False)"_qs,
                              u"  Checking: /usr/lib/x86_64-linux-gnu/vst3 (Exists: False, IsDir: False)"_qs,
                              u"  Checking: /usr/lib64/vst3 (Exists: False, IsDir: False)"_qs,
                              u"  Checking: "_qs + h + u"/.local/lib/vst3 (Exists: True, IsDir: True)"_qs,
                              u"  Found existing VST3 folder: "_qs + h + u"/.local/lib/vst3"_qs}));
        QCOMPARE(found, h + u"/.local/lib/vst3"_qs);
    }

    // A file where the folder should be is passed over; with nothing usable the default is
    // named, and nothing is created.
    void linux_scan_falls_back_to_the_default()
    {
        // Here the scan runs through the whole list, so the last two system folders must be absent
        // as well.
        for (const char* system : {"/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib/x86_64-linux-gnu/vst3",
                                   "/usr/lib64/vst3", "/opt/vst3", "/usr/share/vst3"}) {
            if (QFileInfo::exists(QString::fromLatin1(system)))
                QSKIP("this machine has system VST3 folders");
        }
        QTemporaryDir home;
        QFile file(home.filePath(u".vst3"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QStringList printed;
        const QString found = scan_vst_folder(Os::Linux, true, home.path(), {},
                                              [&](const QString& line) { printed << line; });
        // The default is named although a plain file occupies that very path: the scan reports a
        // choice and does not check that it can be created.
        QCOMPARE(found, home.filePath(u".vst3"_qs));
        QCOMPARE(printed.value(1), u"  Checking: "_qs + home.filePath(u".vst3"_qs)
                                       + u" (Exists: True, IsDir: False)"_qs);
        // The ten lines are the heading, eight candidates and the closing message.
        QCOMPARE(printed.size(), 10);
        QCOMPARE(printed.last(), u"  No suitable existing VST3 folder found. Defaulting to: "_qs
                                     + home.filePath(u".vst3"_qs) + u" (will be created if necessary)."_qs);
        // The scan looked at .local/lib/vst3 under this home, and looking must not have created
        // any part of it.
        QVERIFY(!QFileInfo::exists(home.filePath(u".local"_qs)));
    }

    void duplicates_by_resolved_path()
    {
        QTemporaryDir root;
        const QString r = root.path();
        QVERIFY(QDir(r).mkpath(u"a"_qs));
        QVERIFY(QFile::link(u"a"_qs, r + u"/b"_qs));                   // relative link
        QVERIFY(QFile::link(r + u"/missing"_qs, r + u"/c"_qs));        // dangling link
        QVERIFY(QFile::link(r + u"/c"_qs, r + u"/d"_qs));              // link to that link
        QVERIFY(QFile::link(r + u"/loop2"_qs, r + u"/loop1"_qs));      // a loop
        QVERIFY(QFile::link(r + u"/loop1"_qs, r + u"/loop2"_qs));
        QVERIFY(QFile::link(r + u"/a"_qs, r + u"/e"_qs));
        const QStringList candidates{r + u"/a"_qs,      r + u"/b"_qs,     r + u"/c"_qs,
                                     r + u"/missing"_qs, r + u"/d"_qs,    r + u"/loop1"_qs,
                                     r + u"/loop1"_qs,  r + u"/x/../a"_qs, r + u"/e/sub"_qs,
                                     r + u"/a/sub"_qs};
        // b and x/../a resolve to a; missing and d resolve to the same target as c; a/sub is e/sub
        // seen through the link. The first spelling of each survives, unresolved. loop1 has no
        // resolved path but is kept once, so a loop is neither dropped nor listed twice.
        QCOMPARE(remove_duplicate_folders(candidates),
                 (QStringList{r + u"/a"_qs, r + u"/c"_qs, r + u"/loop1"_qs, r + u"/e/sub"_qs}));
        // The target does not exist, so its own canonicalPath would be empty. The root is made
        // canonical instead, as the temporary directory may itself lie behind a link, and the
        // missing name is added.
        QCOMPARE(resolve_path(r + u"/d"_qs), QDir(r).canonicalPath() + u"/missing"_qs);
        QVERIFY(resolve_path(r + u"/loop1"_qs).isEmpty());
    }
};

// Creates an application object without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestDetection)
#include "test_detection.moc"
