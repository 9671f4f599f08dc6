// The plugin build step against the local world: the package-manager fakes, real shallow clones
// from local bare repositories, a real cmake build of the stand-in plugin, and the real copy of
// the result into a VST3 folder; the manual path's log block and instructions file.
#include "step_recorder.h"

#include "installer/steps/plugin_build.h"
#include "installer/steps/plugin_build_rules.h"
#include "installer/steps/plugin_install.h"
#include "installer/pipeline/step_table.h"
#include "tests/support/local_world.h"
#include "tests/support/test_paths.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

void copy_folder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        // QFile::copy does not create folders, so the target's parent has to exist before each
        // copy.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
}

QString plugin_fixture()
{
    return QDir(source_dir()).filePath(u"tests/fixtures/server/vst"_qs);
}

// A folder of programs: the named recording fakes and, from the system, the named real tools.
QString tool_folder(const QString& parent, const QStringList& fakes, const QStringList& real)
{
    const QString bin = QDir(parent).filePath(u"bin"_qs);
    QDir().mkpath(bin);
    const QString fake = QDir(source_dir()).filePath(u"tests/fixtures/bin/recording-fake"_qs);
    // All the fakes are links to one recording script. The recorded calls start with the name the
    // script was started under, which is how a test tells sudo from apt-get.
    for (const QString& name : fakes)
        QFile::link(fake, QDir(bin).filePath(name));
    // findExecutable searches the PATH of the test process itself, so the real tool is found even
    // when the returned folder later becomes the whole PATH of the step.
    for (const QString& name : real)
        QFile::link(QStandardPaths::findExecutable(name), QDir(bin).filePath(name));
    return bin;
}

QString bundle_in(const QString& build)
{
    return QDir(build).filePath(u"VelmoraVST_artefacts/Release/VST3/Velmora.vst3"_qs);
}

}  // namespace

// Runs the plugin step against one LocalWorld that all tests share, while each test that runs the
// step has its own temporary folder and StepRecorder. The usual path is to lay out a vst folder,
// call prepare, adjust the context, run build_vst, install_vst, setup_vst or skip_vst_manual, then
// check the log, the disk and the recorded fake calls. That record keeps growing across tests, so
// a test notes its length first and looks only at what came after. Qt Test calls each _data
// function before the test of the same name and runs that test once per row.
class TestPluginBuild : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> world;

    // Has to come before a test's own changes to the context, since it replaces the whole
    // environment and all the addresses. The environment is set before the addresses because they
    // are read from it; a test that wants another address afterwards sets the address field
    // itself.
    void prepare(StepRecorder& r, const QString& home)
    {
        r.context.home = home;
        r.context.environment = world->environment();
        r.context.addresses = OutsideAddresses::from_environment(r.context.environment);
    }

    // Taken before the step runs, this count is the index of the step's first own call:
    // fake_calls().mid(before) is then just what the step started, and an unchanged count means it
    // started no fake.
    int fake_call_count() const { return world->fake_calls().size(); }

private slots:
    // Qt Test runs this once before the first test. When the check fails here, the remaining tests
    // are not run, so they can use the world without checking it again.
    void initTestCase()
    {
        world = std::make_unique<LocalWorld>();
        QVERIFY2(world->is_ready(), qPrintable(world->error()));
    }

    // Tears the world down right after the last test instead of leaving it to the destructor of
    // the test object.
    void cleanupTestCase() { world.reset(); }

    // Linux and macOS each add their own configure options and a parallel build. Windows and any
    // other system share the plain commands, without a job count, although the test passes one for
    // them too.
    void commands_by_system_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("configure");
        QTest::addColumn<QStringList>("build");
        QTest::newRow("linux") << int(Os::Linux)
                               << QStringList{u"cmake"_qs, u".."_qs, u"-DCMAKE_BUILD_TYPE=Release"_qs,
                                              u"-DJUCE_ENABLE_GPL_MODE=ON"_qs}
                               << QStringList{u"cmake"_qs, u"--build"_qs, u"."_qs, u"--config"_qs, u"Release"_qs,
                                              u"--parallel"_qs, u"12"_qs};
        QTest::newRow("macos") << int(Os::MacOs)
                               << QStringList{u"cmake"_qs, u".."_qs, u"-DCMAKE_BUILD_TYPE=Release"_qs,
                                              u"-DCMAKE_OSX_DEPLOYMENT_TARGET=10.15"_qs}
                               << QStringList{u"cmake"_qs, u"--build"_qs, u"."_qs, u"--config"_qs, u"Release"_qs,
                                              u"--parallel"_qs, u"12"_qs};
        QTest::newRow("windows") << int(Os::Windows) << QStringList{u"cmake"_qs, u".."_qs}
                                 << QStringList{u"cmake"_qs, u"--build"_qs, u"."_qs, u"--config"_qs, u"Release"_qs};
        QTest::newRow("other") << int(Os::Other) << QStringList{u"cmake"_qs, u".."_qs}
                               << QStringList{u"cmake"_qs, u"--build"_qs, u"."_qs, u"--config"_qs, u"Release"_qs};
    }
    void commands_by_system()
    {
        QFETCH(int, os);
        QFETCH(QStringList, configure);
        QFETCH(QStringList, build);
        QCOMPARE(cmake_configure_command(Os(os)), configure);
        // The job count is passed in as a fixed 12, so the expected "--parallel 12" does not
        // depend on the cores of the machine running the test.
        QCOMPARE(cmake_build_command(Os(os), 12), build);
    }

    void instructions_file_text_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("end");
        QTest::newRow("windows: CR LF") << int(Os::Windows) << u"\r\n"_qs;
        QTest::newRow("linux: LF") << int(Os::Linux) << u"\n"_qs;
        QTest::newRow("macos: LF") << int(Os::MacOs) << u"\n"_qs;
    }
    void instructions_file_text()
    {
        QFETCH(int, os);
        QFETCH(QString, end);
        // The same Windows-style paths go into every row, so the Linux and macOS rows also show
        // that paths enter the text as given, with backslashes and the non-ASCII letter unchanged.
        const QString vst = u"C:\\Users\\Zoë\\AppData\\Roaming\\VST3"_qs;
        const QString text = vst_instructions_text(Os(os), vst, u"C:\\Velmora"_qs);
        QVERIFY(text.endsWith(end));
        // Fourteen lines that each end in a break split into fifteen parts, the last one empty.
        // That part is taken off before the count and the comparison.
        QStringList lines = text.split(end);
        QCOMPARE(lines.takeLast(), QString());  // every line ends with a break
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines,
                 (QStringList{u"Velmora VST - MANUAL DOWNLOAD REQUIRED"_qs, QString(),
                              u"The VST3 plugin compilation was skipped during installation."_qs,
                              u"Please follow these steps to install the VST3 plugin:"_qs, QString(),
                              u"1. Visit: https://github.com/ormund/zendrel/releases"_qs,
                              u"2. Download the latest .vst3 file from the releases"_qs,
                              u"3. Copy it to your VST3 folder:"_qs, vst, QString(),
                              u"The server will work without the VST, but you'll need the VST "_qs,
                              u"for DAW integration (FL Studio, Ableton, etc.)."_qs, QString(),
                              u"Installation completed at: C:\\Velmora"_qs}));
        if (end == u"\n")
            QVERIFY(!text.contains(u'\r'));
    }

    // Each row: which fakes are on PATH, what runs, and what is logged. JUCE's address points
    // nowhere so that the step ends right after the packages, before any build.
    void linux_packages_data()
    {
        QTest::addColumn<QStringList>("fakes");
        QTest::addColumn<QString>("sudo_status");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("logged");

        // Turns a package manager's argument list into the form in which the fakes record a call,
        // the words joined by single spaces.
        const auto call = [](const LinuxPackageManager& m) { return linux_package_command(m).join(u' '); };
        const auto& m = linux_package_managers();
        // A successful install leaves two records: the fake sudo records its whole command and
        // then runs the rest, which records itself. Since "sudo " is five characters long, mid(5)
        // gives the second record from the first. All four managers are present here, so this row
        // fixes apt-get as the first choice; the next two rows leave out the earlier ones and so
        // fix dnf and then pacman ahead of zypper.
        QTest::newRow("apt-get comes first") << QStringList{u"sudo"_qs, u"zypper"_qs, u"pacman"_qs, u"dnf"_qs, u"apt-get"_qs}
                                             << u"0"_qs << QStringList{call(m[0]), call(m[0]).mid(5)}
                                             << QStringList{u"INFO Ubuntu/Debian dependencies installed"_qs};
        QTest::newRow("dnf") << QStringList{u"sudo"_qs, u"zypper"_qs, u"dnf"_qs} << u"0"_qs
                             << QStringList{call(m[1]), call(m[1]).mid(5)}
                             << QStringList{u"INFO Fedora dependencies installed"_qs};
        QTest::newRow("pacman") << QStringList{u"sudo"_qs, u"pacman"_qs, u"zypper"_qs} << u"0"_qs
                                << QStringList{call(m[2]), call(m[2]).mid(5)}
                                << QStringList{u"INFO Arch Linux dependencies installed"_qs};
        // Spelled out in full instead of being built with linux_package_command, so a changed
        // package list shows up here even though the other rows would follow the change.
        QTest::newRow("zypper: nine packages")
            << QStringList{u"sudo"_qs, u"zypper"_qs} << u"0"_qs
            << QStringList{u"sudo zypper install -y alsa-devel libX11-devel libXext-devel libXrandr-devel "
                           "libXcomposite-devel freetype2-devel fontconfig-devel gtk3-devel webkit2gtk3-devel"_qs,
                           u"zypper install -y alsa-devel libX11-devel libXext-devel libXrandr-devel "
                           "libXcomposite-devel freetype2-devel fontconfig-devel gtk3-devel webkit2gtk3-devel"_qs}
            << QStringList{u"INFO openSUSE dependencies installed"_qs};
        // With no manager on PATH, sudo is not started either, and the user gets the manual
        // commands for three families of distributions.
        QTest::newRow("none found") << QStringList{u"sudo"_qs} << u"0"_qs << QStringList{}
                                    << QStringList{
                                           u"WARNING Unsupported Linux distribution for auto-deps"_qs,
                                           u"WARNING Please install JUCE dependencies manually:"_qs,
                                           u"INFO   Ubuntu/Debian: sudo apt install libasound2-dev libx11-dev libfreetype6-dev"_qs,
                                           u"INFO   Fedora: sudo dnf install alsa-lib-devel libX11-devel freetype-devel"_qs,
                                           u"INFO   Arch: sudo pacman -S alsa-lib libx11 freetype2"_qs};
        // The fake sudo ends with status 1 and does not go on to apt-get, which leaves one record
        // instead of two. The first expected line ends in ": " because only its beginning is
        // compared.
        QTest::newRow("sudo refuses") << QStringList{u"sudo"_qs, u"apt-get"_qs} << u"1"_qs
                                      << QStringList{call(m[0])}
                                      << QStringList{u"WARNING Could not install Linux dependencies: Command failed with exit status 1: "_qs,
                                                     u"WARNING Please install JUCE development packages manually"_qs};
        // dnf is found, but its command starts with sudo, which is missing. Nothing is recorded,
        // and the failure becomes a warning instead of ending the step.
        QTest::newRow("no sudo") << QStringList{u"dnf"_qs} << u"0"_qs << QStringList{}
                                 << QStringList{u"WARNING Could not install Linux dependencies: Command not found: sudo"_qs,
                                                u"WARNING Please install JUCE development packages manually"_qs};
    }
    void linux_packages()
    {
        QFETCH(QStringList, fakes);
        QFETCH(QString, sudo_status);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, logged);

        QTemporaryDir dir;
        // build_vst takes the install folder and expects the plugin's sources in its vst
        // subfolder, so the fixture is copied there.
        copy_folder(plugin_fixture(), dir.filePath(u"install/vst"_qs));
        // Without an argument the recorder stands for Linux, which is why the package lines appear
        // in its log; compilation_fails passes another system.
        StepRecorder r;
        prepare(r, dir.path());
        // No system folder on PATH: this machine's own apt-get must never be the one found.
        r.context.environment.insert(u"PATH"_qs, tool_folder(dir.path(), fakes, {u"git"_qs}));
        r.context.environment.insert(u"VELMORA_FAKE_STATUS_SUDO"_qs, sudo_status);
        r.context.addresses.juce_url = QUrl::fromLocalFile(dir.filePath(u"nowhere.git"_qs)).toString();

        const int before = fake_call_count();
        // The exception comes from the failed clone of JUCE, not from the packages, whose failures
        // are only logged. The real Git is on PATH for this reason, and as it is not a fake it
        // adds nothing to the recorded calls.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, build_vst(r.context, dir.filePath(u"install"_qs)));
        QCOMPARE(world->fake_calls().mid(before), calls);

        QCOMPARE(r.log().first(), u"INFO Installing Linux development dependencies..."_qs);
        for (const QString& line : logged) {
            if (line.endsWith(u": "_qs))  // the runner's message goes on with the command
                QVERIFY2(r.logged_starting(line), qPrintable(r.log().join(u'\n')));
            else
                QVERIFY2(r.log().contains(line), qPrintable(r.log().join(u'\n')));
        }
        // In every case the build goes on, here to the fetch of JUCE.
        QVERIFY(r.log().contains(u"INFO Downloading JUCE framework..."_qs));
    }

    void missing_source_data()
    {
        QTest::addColumn<bool>("with_vst");
        QTest::addColumn<QString>("message");
        // The first row runs on an empty folder. The second has a vst folder that holds only a
        // README, so it gets past the first check and stops at the missing project file.
        QTest::newRow("no vst") << false << u"VST source code missing"_qs;
        QTest::newRow("no CMakeLists.txt") << true << u"CMakeLists.txt not found in vst/"_qs;
    }
    void missing_source()
    {
        QFETCH(bool, with_vst);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (with_vst)
            write_file(dir.filePath(u"vst/README.md"_qs), "no project\n");
        StepRecorder r;
        prepare(r, dir.path());
        const int before = fake_call_count();
        try {
            build_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), message);
        }
        // Both checks of the sources come before any other work: no package manager has run and
        // not even the first line about dependencies has been logged.
        QCOMPARE(fake_call_count(), before);
        QVERIFY(r.log().isEmpty());
    }

    // The plugin libraries' clones follow the rules of every Git call: no prompt that nobody
    // could answer, and the address after "--". A wrapper in front of the real Git records what
    // each call got.
    void library_clones_get_gits_rules_data()
    {
        // Chooses which clone is reached. Without a JUCE folder, the JUCE clone fails and ends the
        // step; with one, that download is skipped and SoundTouch is the first library to be
        // cloned.
        QTest::addColumn<bool>("juce_present");
        QTest::newRow("JUCE") << false;
        QTest::newRow("SoundTouch") << true;
    }
    void library_clones_get_gits_rules()
    {
        QFETCH(bool, juce_present);
        QTemporaryDir dir;
        copy_folder(plugin_fixture(), dir.filePath(u"vst"_qs));
        if (juce_present)
            QDir().mkpath(dir.filePath(u"vst/JUCE"_qs));
        const QString bin = dir.filePath(u"wrapped"_qs);
        QDir().mkpath(bin);
        const QString record = dir.filePath(u"git-calls"_qs);
        QFile wrapper(QDir(bin).filePath(u"git"_qs));
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        // The script appends one line per call: the two prompt variables, a bar, then each
        // argument after a space, as in "0 never | clone --depth 1 -- address folder". It then
        // replaces itself with the real Git and the same arguments, so the step sees Git's own
        // output and exit status.
        wrapper.write("#!/bin/sh\nprintf '%s %s |' \"$GIT_TERMINAL_PROMPT\" \"$GCM_INTERACTIVE\" >> '"
                      + record.toUtf8() + "'\nprintf ' %s' \"$@\" >> '" + record.toUtf8()
                      + "'\necho >> '" + record.toUtf8() + "'\nexec '"
                      + QStandardPaths::findExecutable(u"git"_qs).toUtf8() + "' \"$@\"\n");
        // Closing writes the buffered script to disk, and Linux refuses to execute a file that is
        // still open for writing.
        wrapper.close();
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        StepRecorder r;
        prepare(r, dir.path());
        // The wrapper's folder goes in front of the old PATH, so "git" finds the wrapper while all
        // other programs are found as before.
        r.context.environment.insert(u"PATH"_qs, bin + u':' + r.context.environment.value(u"PATH"_qs));
        // With both variables removed from the context, the "0" and "never" in the record can only
        // have been set by the step itself.
        r.context.environment.remove(u"GIT_TERMINAL_PROMPT"_qs);
        r.context.environment.remove(u"GCM_INTERACTIVE"_qs);
        const QString nowhere = QUrl::fromLocalFile(dir.filePath(u"nowhere.git"_qs)).toString();
        r.context.addresses.juce_url = r.context.addresses.soundtouch_url = nowhere;
        QVERIFY_THROWS_EXCEPTION(VelmoraError, build_vst(r.context, dir.path()));
        QFile calls(record);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // One line means that the failed clone was neither tried again nor followed by the clone
        // of the other library.
        QCOMPARE(lines.size(), 1);
        const QString folder = dir.filePath(juce_present ? u"vst/soundtouch"_qs : u"vst/JUCE"_qs);
        QCOMPARE(lines.first(), u"0 never | clone --depth 1 -- "_qs + nowhere + u' ' + folder);
    }

    void fetch_failures_data()
    {
        QTest::addColumn<bool>("juce_present");
        QTest::addColumn<QString>("message");
        QTest::newRow("JUCE") << false << u"JUCE download failed: "_qs;
        QTest::newRow("SoundTouch") << true << u"SoundTouch download failed: "_qs;
    }
    void fetch_failures()
    {
        QFETCH(bool, juce_present);
        QFETCH(QString, message);
        QTemporaryDir dir;
        copy_folder(plugin_fixture(), dir.filePath(u"vst"_qs));
        if (juce_present)
            QDir().mkpath(dir.filePath(u"vst/JUCE"_qs));
        StepRecorder r;
        prepare(r, dir.path());
        const QString nowhere = QUrl::fromLocalFile(dir.filePath(u"nowhere.git"_qs)).toString();
        r.context.addresses.juce_url = r.context.addresses.soundtouch_url = nowhere;
        try {
            build_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
            QVERIFY2(error.message().contains(u"nowhere.git"_qs), qPrintable(error.message()));  // git's own words
        }
        // An existing JUCE folder suppresses the download and its log line as well, so the line
        // appears only in the row where JUCE is the one that fails.
        QCOMPARE(r.log().contains(u"INFO Downloading JUCE framework..."_qs), !juce_present);
        // The libraries are fetched before the build folder is made, so a failed download leaves
        // no vst/build behind.
        QVERIFY(!QFileInfo::exists(dir.filePath(u"vst/build"_qs)));
    }

    // The whole road on Linux: the packages through the fakes, JUCE and SoundTouch cloned with
    // depth 1, a real cmake build of the stand-in plugin, then the real copy into a VST3 folder
    // that does not exist yet, with the modes a host expects.
    void builds_and_installs_the_plugin()
    {
        // One temporary folder serves three stages that build on each other: a first build, a
        // second build over its leftovers, and the install of the bundle the second build made.
        // Their order cannot be changed.
        QTemporaryDir dir;
        const QString install = dir.filePath(u"install"_qs);
        copy_folder(plugin_fixture(), QDir(install).filePath(u"vst"_qs));
        StepRecorder r;
        prepare(r, dir.path());
        const int before = fake_call_count();

        build_vst(r.context, install);

        QVERIFY2(r.logged_in_order({u"INFO Installing Linux development dependencies..."_qs,
                                    u"INFO Ubuntu/Debian dependencies installed"_qs,
                                    u"INFO Downloading JUCE framework..."_qs,
                                    u"INFO Downloading SoundTouch library..."_qs,
                                    u"INFO Unix build directory permissions set"_qs, u"INFO Configuring CMake..."_qs,
                                    u"INFO CMake configuration successful"_qs, u"INFO Compiling VST plugin..."_qs,
                                    u"INFO VST plugin compiled successfully"_qs}),
                 qPrintable(r.log().join(u'\n')));
        // There was no build folder yet, so there was nothing to clean; the second build below
        // does log this line.
        QVERIFY(!r.log().contains(u"INFO Cleaning previous build cache..."_qs));
        QVERIFY(world->fake_calls().mid(before).first().startsWith(u"sudo apt-get install -y libasound2-dev"_qs));
        for (const QString& name : {u"JUCE"_qs, u"soundtouch"_qs}) {
            const QString clone = QDir(install).filePath(u"vst/"_qs + name);
            // Git keeps the commits at which a shallow history is cut off in .git/shallow, a file
            // that a full clone does not have.
            QVERIFY(QFileInfo::exists(clone + u"/.git/shallow"_qs));  // depth 1
            QVERIFY(QFileInfo::exists(clone + u"/README.md"_qs));
        }
        const QString build = QDir(install).filePath(u"vst/build"_qs);
        QCOMPARE(mode_of(build), 0755);
        const QString bundle = bundle_in(build);
        // QFileInfo reports size 0 for a missing file, so this one check covers both that the
        // library exists and that it is not a mere stub.
        QVERIFY(QFileInfo(bundle + u"/Contents/x86_64-linux/Velmora.so"_qs).size() > 1024);

        // A second build: sources kept (an emptied JUCE folder too), the build folder fresh.
        QDir(QDir(install).filePath(u"vst/JUCE"_qs)).removeRecursively();
        // JUCE comes back as an empty folder. The step looks only at whether the folder exists,
        // not at what is in it, so it must neither download again nor fill it.
        QDir().mkpath(QDir(install).filePath(u"vst/JUCE"_qs));
        write_file(QDir(build).filePath(u"stale.txt"_qs), "from an earlier build\n");
        r.clear();
        build_vst(r.context, install);
        QVERIFY(!r.logged_starting(u"INFO Downloading"_qs));
        QVERIFY(r.logged_in_order({u"INFO Cleaning previous build cache..."_qs, u"INFO VST plugin compiled successfully"_qs}));
        QVERIFY(!QFileInfo::exists(QDir(build).filePath(u"stale.txt"_qs)));
        QVERIFY(QDir(QDir(install).filePath(u"vst/JUCE"_qs)).isEmpty());

        // Odd modes in the build output; the installed bundle gets the host's modes.
        QFile::setPermissions(bundle + u"/Contents/x86_64-linux/Velmora.so"_qs, QFile::ReadOwner | QFile::WriteOwner);
        // Qt's permission bits are hexadecimal groups, so 0x7777 gives read, write and execute to
        // everyone, the Unix mode 0777. The library was just set to 0600. After the install they
        // must be 0644 and 0755, which shows that the modes are set anew and not carried over from
        // the build.
        QFile::setPermissions(bundle + u"/Contents/Resources/moduleinfo.json"_qs,
                              QFileDevice::Permissions(0x7777));
        const QString vst3 = dir.filePath(u"home/.vst3"_qs);
        r.options.vst_path = vst3;
        r.clear();
        install_vst(r.context, install);

        const QString installed = QDir(vst3).filePath(u"Velmora.vst3"_qs);
        QVERIFY2(r.logged_in_order({u"WARNING Provided VST3 path '%1' does not exist. Attempting to create it."_qs.arg(vst3),
                                    u"INFO Selected VST3 source for copy: %1 (Name: Velmora.vst3, Is Dir: True)"_qs.arg(bundle),
                                    u"INFO Unix VST3 directory permissions set (755)"_qs,
                                    u"INFO VST3 bundle copied from %1 to %2"_qs.arg(bundle, installed),
                                    u"SUCCESS VST plugin successfully installed to: "_qs + installed,
                                    u"INFO Unix VST3 bundle permissions set recursively"_qs,
                                    u"INFO ✅ Linux VST3 bundle structure verified"_qs}),
                 qPrintable(r.log().join(u'\n')));
        QCOMPARE(mode_of(installed), 0755);
        QCOMPARE(mode_of(installed + u"/Contents"_qs), 0755);
        QCOMPARE(mode_of(installed + u"/Contents/x86_64-linux"_qs), 0755);
        QCOMPARE(mode_of(installed + u"/Contents/x86_64-linux/Velmora.so"_qs), 0755);
        QCOMPARE(mode_of(installed + u"/Contents/Resources/moduleinfo.json"_qs), 0644);
        QCOMPARE(read_file(installed + u"/Contents/x86_64-linux/Velmora.so"_qs),
                 read_file(bundle + u"/Contents/x86_64-linux/Velmora.so"_qs));
        // Hidden entries are listed too, so a temporary file or folder left next to the bundle
        // would fail this.
        QCOMPARE(QDir(vst3).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"Velmora.vst3"_qs});
    }

    // Both streams and the hints; a build folder that is a link to somewhere else loses only
    // the link, never what it points to.
    void configuration_fails()
    {
        QTemporaryDir dir;
        // CMake writes STATUS messages to stdout and FATAL_ERROR to stderr, so each stream has
        // words of its own to look for. LANGUAGES NONE keeps CMake from looking for a compiler,
        // which leaves the message as the only cause of failure.
        write_file(dir.filePath(u"vst/CMakeLists.txt"_qs),
                   "cmake_minimum_required(VERSION 3.16)\nproject(Broken LANGUAGES NONE)\n"
                   "message(STATUS \"said on stdout\")\nmessage(FATAL_ERROR \"broken on purpose\")\n");
        // Empty folders are enough for both libraries to count as present, so the step reaches
        // CMake without cloning anything.
        QDir().mkpath(dir.filePath(u"vst/JUCE"_qs));
        QDir().mkpath(dir.filePath(u"vst/soundtouch"_qs));
        write_file(dir.filePath(u"elsewhere/keep.txt"_qs), "not the installer's\n");
        QVERIFY(QFile::link(dir.filePath(u"elsewhere"_qs), dir.filePath(u"vst/build"_qs)));
        StepRecorder r;
        prepare(r, dir.path());
        try {
            build_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"CMake configuration failed"_qs);
        }
        const QStringList log = r.log();
        const qsizetype failed = log.indexOf(u"ERROR CMake configuration failed"_qs);
        // indexOf gives -1 when the line is missing; asking for more than 0 also requires that
        // something was logged before it.
        QVERIFY2(failed > 0, qPrintable(log.join(u'\n')));
        QVERIFY(log.at(failed + 1).startsWith(u"ERROR Stdout: "_qs));
        QVERIFY(log.at(failed + 1).contains(u"said on stdout"_qs));
        QVERIFY(log.at(failed + 2).startsWith(u"ERROR Stderr: "_qs));
        QVERIFY(log.at(failed + 2).contains(u"broken on purpose"_qs));
        // Everything after the error line and the two stream lines is compared, so the two hints
        // have to be the end of the log.
        QCOMPARE(log.mid(failed + 3), (QStringList{u"INFO 💡 Make sure JUCE dependencies are installed"_qs,
                                                   u"INFO 💡 Try: sudo apt install libasound2-dev libx11-dev"_qs}));
        QVERIFY(log.contains(u"INFO Cleaning previous build cache..."_qs));
        QCOMPARE(read_file(dir.filePath(u"elsewhere/keep.txt"_qs)), QByteArray("not the installer's\n"));
        const QFileInfo build(dir.filePath(u"vst/build"_qs));
        // isDir follows links and would also be true for a link to a folder. Only together with
        // isSymLink does it show that a real folder has taken the link's place.
        QVERIFY(build.isDir() && !build.isSymLink());
    }

    void compilation_fails()
    {
        QTemporaryDir dir;
        write_file(dir.filePath(u"vst/CMakeLists.txt"_qs),
                   "cmake_minimum_required(VERSION 3.16)\nproject(Broken LANGUAGES C)\n"
                   "add_library(Broken MODULE broken.c)\n");
        // CMake does not compile the project's own sources while configuring, so the syntax error
        // appears only in the build and the configuration still succeeds.
        write_file(dir.filePath(u"vst/broken.c"_qs), "int broken( { return 0 }\n");
        QDir().mkpath(dir.filePath(u"vst/JUCE"_qs));
        QDir().mkpath(dir.filePath(u"vst/soundtouch"_qs));
        StepRecorder r(Os::MacOs);  // no packages, no hints; mode 0755 as on Linux
        prepare(r, dir.path());
        try {
            build_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"VST compilation failed"_qs);
        }
        const QStringList log = r.log();
        const qsizetype failed = log.indexOf(u"ERROR VST compilation failed"_qs);
        QVERIFY2(failed > 0, qPrintable(log.join(u'\n')));
        // The error line and the two streams are the last three entries, so on macOS no hints
        // follow.
        QCOMPARE(failed + 3, log.size());
        QVERIFY(log.at(failed + 1).startsWith(u"ERROR Stdout: "_qs));
        QVERIFY(log.at(failed + 2).startsWith(u"ERROR Stderr: "_qs));
        // Whether the compiler's message arrives on stdout or stderr depends on the build tool
        // CMake drives, so both lines are searched together. The QString around the sum is needed
        // where Qt's + yields a string builder, which has no contains.
        QVERIFY(QString(log.at(failed + 1) + log.at(failed + 2)).contains(u"broken.c"_qs));
        QVERIFY(log.contains(u"INFO CMake configuration successful"_qs));
        QVERIFY(!r.logged_starting(u"INFO Installing Linux"_qs));
    }

    void cmake_not_found()
    {
        QTemporaryDir dir;
        copy_folder(plugin_fixture(), dir.filePath(u"vst"_qs));
        StepRecorder r;
        prepare(r, dir.path());
        // The packages and both clones still succeed with this PATH; only cmake is absent. The
        // step therefore gets as far as the configure line, and the error stays a
        // CommandNotFoundError instead of turning into "CMake configuration failed".
        r.context.environment.insert(u"PATH"_qs, tool_folder(dir.path(), {u"sudo"_qs, u"apt-get"_qs}, {u"git"_qs}));
        QVERIFY_THROWS_EXCEPTION(CommandNotFoundError, build_vst(r.context, dir.path()));
        QCOMPARE(r.log().last(), u"INFO Configuring CMake..."_qs);
    }

    // Skipping the build: the log block, vst/build, and the instructions on the Desktop; no
    // git, no cmake, no package manager.
    void manual_path()
    {
        QTemporaryDir dir;
        const QString home = dir.filePath(u"home"_qs);
        QDir().mkpath(home + u"/Desktop"_qs);
        const QString file = home + u"/Desktop/Velmora_VST_Instructions.txt"_qs;
        // 4000 bytes are more than the new text needs, so writing over the file without cutting it
        // off would leave a tail of x, which the comparison below would find.
        write_file(file, QByteArray(4000, 'x'));  // an older, longer file is replaced whole
        StepRecorder r;
        prepare(r, home);
        r.options.skip_vst_build = true;
        // The space, the non-ASCII letter and the trailing slash have to appear unchanged in both
        // the log and the file.
        r.options.vst_path = u"/home/zoë/My Plugins/VST3/"_qs;
        const QString install = dir.filePath(u"install"_qs);
        const int before = fake_call_count();

        setup_vst(r.context, install);

        const QString rule(60, u'=');
        // The whole log is compared, twelve lines. The first ten are the block itself and the last
        // two follow once the file is saved, which is why manual_path_without_desktop expects
        // exactly ten.
        QCOMPARE(r.log(), (QStringList{u"INFO VST build skipped - manual download required"_qs, u"INFO "_qs + rule,
                                       u"WARNING 📋 MANUAL VST INSTALLATION REQUIRED"_qs, u"INFO "_qs + rule,
                                       u"INFO 1. Go to: https://github.com/ormund/zendrel/releases"_qs,
                                       u"INFO 2. Download the latest .vst3 file"_qs,
                                       u"INFO 3. Extract/copy it to your VST3 folder:"_qs,
                                       u"INFO    → /home/zoë/My Plugins/VST3/"_qs, u"INFO "_qs + rule,
                                       u"INFO 💡 The installer will continue without VST compilation"_qs,
                                       u"INFO 📄 Instructions saved to desktop: "_qs + file,
                                       u"INFO 💡 Check your desktop for VST installation instructions"_qs}));
        // The file is read back in the system's local encoding, which matters for the non-ASCII
        // letter in the path.
        QCOMPARE(QString::fromLocal8Bit(read_file(file)),
                 vst_instructions_text(Os::Linux, u"/home/zoë/My Plugins/VST3/"_qs, install));
        // The build folder is made even though nothing is built, and the install folder above it
        // did not exist before either.
        QVERIFY(QFileInfo(install + u"/vst/build"_qs).isDir());
        QCOMPARE(QDir(home + u"/Desktop"_qs).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"Velmora_VST_Instructions.txt"_qs});
        QCOMPARE(fake_call_count(), before);
        QVERIFY(!QFileInfo::exists(install + u"/vst/JUCE"_qs));
    }

    void manual_path_without_desktop()
    {
        QTemporaryDir dir;
        StepRecorder r;
        // This home folder is never created, so there is no Desktop to write to and saving the
        // instructions fails with an error that names the file.
        prepare(r, dir.filePath(u"home"_qs));
        r.options.vst_path = u"/somewhere/VST3"_qs;
        try {
            skip_vst_manual(r.context, dir.filePath(u"install"_qs));
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QVERIFY2(error.message().contains(u"Velmora_VST_Instructions.txt"_qs), qPrintable(error.message()));
        }
        QCOMPARE(r.log().size(), 10);  // the block was written before the failure
        // The failure to save the instructions does not undo the build folder made earlier in the
        // step.
        QVERIFY(QFileInfo(dir.filePath(u"install/vst/build"_qs)).isDir());
    }
};

// Creates a QCoreApplication only, so the test needs no display. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPluginBuild)
#include "test_plugin_build.moc"
