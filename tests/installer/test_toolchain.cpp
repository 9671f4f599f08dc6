// The toolchain steps: the package-manager table with recording fakes on PATH, and the Windows
// download-and-run paths against a download server on 127.0.0.1 with stand-in installers.
#include "core/log_line.h"
#include "installer/steps/installer_download.h"
#include "installer/steps/toolchain.h"
#include "installer/steps/toolchain_downloads.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <mutex>

namespace {

// The sink given to a context appends here under the mutex, so a step may log from another thread.
// The tests read lines without the lock, after the step has returned.
struct Recorded {
    std::mutex mutex;
    QStringList lines;
};

// The context gets exactly the environment passed in, not the test process's own, so a step sees
// just the PATH and variables a test has set. The sink holds its own reference to the record,
// which therefore outlives whichever of the test and the context goes first.
std::unique_ptr<InstallContext> context_for(Os os, const QProcessEnvironment& environment,
                                            const std::shared_ptr<Recorded>& r)
{
    auto context = std::make_unique<InstallContext>();
    context->os = os;
    context->environment = environment;
    context->log_sink = [r](const QString& message, LogLevel level) {
        std::lock_guard lock(r->mutex);
        // Level name, a space, then the text, for example "INFO Downloading Git...". The tests
        // compare whole lines, so a changed level fails them as surely as changed wording.
        r->lines << log_level_name(level) + u' ' + message;
    };
    return context;
}

// The defaults describe a machine without Python, where signatures cannot be checked. That is the
// state in which a Windows step goes all the way to running its installer; each argument changes
// one answer.
ToolchainSystem machine(bool python_answers = false, bool registry_key = false,
                        SignatureCheck signature = {false, false, u"not checked here"_qs})
{
    // The three functions fill the aggregate by position, so their order must follow its fields.
    // They capture by value because they are called after this function has returned.
    return {[python_answers] { return python_answers; }, [registry_key](Os) { return registry_key; },
            [signature](const QString&) { return signature; }};
}

// A log that was never created reads as an empty list, which is how the tests see that no tool was
// run.
QStringList read_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each recorded call ends in a newline; without SkipEmptyParts the list would end in an extra
    // empty entry.
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void write_file(const QString& path, const QByteArray& bytes, bool executable = false)
{
    // The vendors' paths are several folders deep, and opening a QFile for writing does not create
    // missing folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Stands in for a vendor's installer: records its path and arguments as they arrived, and
// fails its first FAKE_INSTALLER_FAIL_RUNS runs.
const QByteArray stand_in_installer = R"(#!/bin/sh
PATH="$PATH:/usr/bin:/bin"
line=$0
for arg in "$@"; do line="$line $arg"; done
printf '%s\n' "$line" >> "$VELMORA_FAKE_LOG"
counter="$FAKE_RUNS_DIR/${0##*/}"
runs=$(cat "$counter" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" > "$counter"
[ "$runs" -le "${FAKE_INSTALLER_FAIL_RUNS:-0}" ] && exit 3
exit 0
)";

// The vendors' paths, served from a folder by Python's own HTTP server.
class DownloadServer {
public:
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the number is
    // then read from the line the server prints at start. The -u switch matters because Python
    // would otherwise buffer that line when writing to a pipe. If no port appears, the address
    // stays empty.
    DownloadServer()
    {
        process_.setProgram(u"python3"_qs);
        process_.setArguments({u"-u"_qs, u"-m"_qs, u"http.server"_qs, u"0"_qs, u"--bind"_qs, u"127.0.0.1"_qs,
                               u"--directory"_qs, root_.path()});
        // http.server logs requests on standard error, which is kept apart from the output
        // searched for the port.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        QByteArray out;
        const QRegularExpression port_pattern(u"port (\\d+)"_qs);
        // At most 100 waits of up to 100 ms, so about ten seconds for a slow start. If python3
        // could not be started the waits return at once and the loop ends quickly.
        for (int i = 0; i < 100 && address_.isEmpty(); ++i) {
            process_.waitForReadyRead(100);
            // Output is collected across reads because the start line may arrive in pieces.
            out += process_.readAllStandardOutput();
            const auto match = port_pattern.match(QString::fromUtf8(out));
            if (match.hasMatch())
                address_ = u"http://127.0.0.1:"_qs + match.captured(1);
        }
    }
    ~DownloadServer()
    {
        // The server runs until it is killed. Waiting for its end here means it is gone before the
        // folder it serves is deleted.
        process_.kill();
        process_.waitForFinished();
    }
    QString address() const { return address_; }
    // The file at the vendor's path of `which`.
    void serve(WindowsInstaller which, const QByteArray& bytes) const
    {
        // An empty environment gives the public address, of which just the path is kept. For CMake
        // that is /Kitware/CMake/releases/download/v3.28.1/cmake-3.28.1-windows-x86_64.msi, the
        // same path a step asks for once its variable points at this server.
        const QString path = QUrl(installer_download(which, {}).url).path();
        write_file(root_.path() + path, bytes, true);
    }
    // The folder is recreated under the same path because the running server was given that path
    // at start.
    void clear() const { QDir(root_.path()).removeRecursively(), QDir().mkpath(root_.path()); }

private:
    // Declared before the process, so it is destroyed after it and the server does not lose its
    // folder while running.
    QTemporaryDir root_;
    QProcess process_;
    QString address_;
};

QProcessEnvironment download_environment(const QString& address, const QString& bin, const QString& log,
                                         const QString& runs)
{
    QProcessEnvironment env;
    for (const char* name : {"VELMORA_PYTHON_DOWNLOADS", "VELMORA_GITHUB_DOWNLOADS",
                             "VELMORA_BUILDTOOLS_DOWNLOADS", "VELMORA_CUDA_DOWNLOADS"})
        env.insert(QString::fromLatin1(name), address);
    env.insert(u"PATH"_qs, bin);
    env.insert(u"VELMORA_FAKE_LOG"_qs, log);
    env.insert(u"FAKE_RUNS_DIR"_qs, runs);
    return env;
}

// A PATH folder with links to the recording fake under the given names.
QString fake_folder(const QString& parent, const QString& name, const QStringList& tools)
{
    const QString folder = QDir(parent).filePath(name);
    QDir().mkpath(folder);
    // All the names link to one script, so a tool exists for a step exactly when its name is in
    // the list.
    const QString fake = QDir(source_dir()).filePath(u"tests/fixtures/bin/recording-fake"_qs);
    for (const QString& tool : tools)
        QFile::link(fake, QDir(folder).filePath(tool));
    return folder;
}

using Step = void (*)(InstallContext&, const QString&, const ToolchainSystem&);

}  // namespace

// QTest keeps table cells as QVariant, which needs these types declared. The macro has to stand
// outside any namespace, hence after the closing brace above.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Os)
Q_DECLARE_METATYPE(WindowsInstaller)
Q_DECLARE_METATYPE(SignatureCheck)

class TestToolchain : public QObject {
    Q_OBJECT
private slots:
    // An empty failure means the step must succeed; otherwise it is the exact error message. A
    // command run through sudo gives two expected calls, the sudo line and then the line of the
    // command it passes on.
    void package_managers_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("failure");

        const Step cmake = &install_cmake;
        const Step git = &install_git;
        // brew is present as well, so these rows also show that apt-get wins when both exist. In
        // the brew list sudo is present but must not be used.
        const QStringList apt{u"sudo"_qs, u"apt-get"_qs, u"brew"_qs};
        const QStringList brew{u"sudo"_qs, u"brew"_qs};
        // dnf is there to show that a package manager the steps do not know counts as none.
        const QStringList neither{u"sudo"_qs, u"dnf"_qs};
        QTest::newRow("cmake, apt-get: update first")
            << Os::Linux << apt << cmake
            << QStringList{u"sudo apt-get update"_qs, u"apt-get update"_qs, u"sudo apt-get install -y cmake"_qs,
                           u"apt-get install -y cmake"_qs}
            << QString();
        QTest::newRow("git, apt-get: no update")
            << Os::Linux << apt << git
            << QStringList{u"sudo apt-get install -y git"_qs, u"apt-get install -y git"_qs} << QString();
        QTest::newRow("cmake, brew") << Os::MacOs << brew << cmake << QStringList{u"brew install cmake"_qs}
                                     << QString();
        QTest::newRow("git, brew") << Os::MacOs << brew << git << QStringList{u"brew install git"_qs} << QString();
        // The choice follows what is on PATH, not the operating system.
        QTest::newRow("macOS with apt-get takes apt-get")
            << Os::MacOs << apt << git
            << QStringList{u"sudo apt-get install -y git"_qs, u"apt-get install -y git"_qs} << QString();
        QTest::newRow("cmake, neither manager")
            << Os::Linux << neither << cmake << QStringList{}
            << u"Package manager not supported. Install CMake manually."_qs;
        // Unlike CMake, a missing package manager is no error for Git: the step returns without
        // running or logging anything.
        QTest::newRow("git, neither manager: nothing, success")
            << Os::Linux << neither << git << QStringList{} << QString();
    }

    void package_managers()
    {
        QFETCH(Os, os);
        QFETCH(QStringList, tools);
        QFETCH(Step, step);
        QFETCH(QStringList, calls);
        QFETCH(QString, failure);

        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, fake_folder(tmp.path(), u"bin"_qs, tools));
        env.insert(u"VELMORA_FAKE_LOG"_qs, log);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(os, env, recorded);
        try {
            step(*context, tmp.path(), machine());
            // Reaching this line means nothing was thrown, which is wrong for a row that names a
            // failure. The opposite case, an unexpected error, fails below because its message is
            // compared with an empty string.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), failure);
        }
        // The comparison includes order, so an install that ran before the update would fail it.
        QCOMPARE(read_lines(log), calls);
        QCOMPARE(recorded->lines, QStringList());  // no lines of their own
    }

    void package_command_failure_is_the_runners()
    {
        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, fake_folder(tmp.path(), u"bin"_qs, {u"sudo"_qs, u"apt-get"_qs}));
        env.insert(u"VELMORA_FAKE_LOG"_qs, log);
        // Makes the apt-get fake exit with 100. The status has to come back through the sudo fake
        // and into the error unchanged.
        env.insert(u"VELMORA_FAKE_STATUS_APT_GET"_qs, u"100"_qs);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, env, recorded);
        try {
            install_cmake(*context, tmp.path(), machine());
            QFAIL("a failing apt-get update must fail the step");
        } catch (const CommandFailedError& error) {
            QCOMPARE(error.exit_status(), 100);
            QVERIFY2(error.message().endsWith(u"sudo apt-get update"_qs), qPrintable(error.message()));
        }
        // The install command is missing from the log: a failed update stops the step.
        QCOMPARE(read_lines(log), (QStringList{u"sudo apt-get update"_qs, u"apt-get update"_qs}));
    }

    // Three steps on three systems give nine rows. CMake and Git are left out because they do have
    // work to do outside Windows.
    void other_steps_do_nothing_outside_windows_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<Step>("step");
        for (Os os : {Os::Linux, Os::MacOs, Os::Other}) {
            const QByteArray name = os == Os::Linux ? "linux" : os == Os::MacOs ? "macos" : "other";
            QTest::newRow(QByteArray(name + " python").constData()) << os << Step(&install_python);
            QTest::newRow(QByteArray(name + " buildtools").constData()) << os << Step(&install_buildtools);
            QTest::newRow(QByteArray(name + " cuda").constData()) << os << Step(&install_cuda);
        }
    }

    void other_steps_do_nothing_outside_windows()
    {
        QFETCH(Os, os);
        QFETCH(Step, step);
        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        QProcessEnvironment env;
        // The tools are within reach on purpose, so an empty log means the step chose not to call
        // them.
        env.insert(u"PATH"_qs, fake_folder(tmp.path(), u"bin"_qs, {u"sudo"_qs, u"apt-get"_qs, u"msiexec"_qs}));
        env.insert(u"VELMORA_FAKE_LOG"_qs, log);
        env.insert(u"VELMORA_PYTHON_DOWNLOADS"_qs, u"http://127.0.0.1:9"_qs);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(os, env, recorded);
        step(*context, tmp.path(), machine());
        QCOMPARE(recorded->lines, QStringList());
        QCOMPARE(read_lines(log), QStringList());
        // The bin folder is not counted, as just files are listed. A download or a call log would
        // show up here.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{});
    }

    void the_download_table()
    {
        // The one argument with backslashes stays one argument, backslashes and all.
        const QStringList git = installer_command(WindowsInstaller::Git, u"C:/x/git_installer.exe"_qs);
        // The program, /SILENT and the component list. Splitting the list at its commas or
        // backslashes would give a different count.
        QCOMPARE(git.size(), 3);
        QCOMPARE(git.at(2), QString::fromLatin1(R"(/COMPONENTS=icons,ext\reg\shellhere,assoc,assoc_sh)"));
        // Public defaults, one variable each to point them elsewhere.
        QCOMPARE(installer_download(WindowsInstaller::Cuda, {}).url,
                 u"https://developer.download.nvidia.com/compute/cuda/11.8.0/local_installers/cuda_11.8.0_522.06_windows.exe"_qs);
        QProcessEnvironment env;
        // The trailing slash is deliberate: the expected address has a single slash before
        // Kitware, so joining must not double it.
        env.insert(u"VELMORA_GITHUB_DOWNLOADS"_qs, u"http://127.0.0.1:5/"_qs);
        QCOMPARE(installer_download(WindowsInstaller::Cmake, env).url,
                 u"http://127.0.0.1:5/Kitware/CMake/releases/download/v3.28.1/cmake-3.28.1-windows-x86_64.msi"_qs);
    }

    void windows_installers_data()
    {
        QTest::addColumn<WindowsInstaller>("which");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("call");  // with {dir} for the installation folder
        // True for Python alone; the other steps delete their installer after a successful run.
        QTest::addColumn<bool>("file_stays");

        QTest::newRow("python") << WindowsInstaller::Python << Step(&install_python)
                                << QStringList{u"INFO Downloading Python 3.10..."_qs, u"INFO Installing Python..."_qs}
                                << u"{dir}/python_installer.exe /passive InstallAllUsers=0 PrependPath=1 Include_test=0"_qs
                                << true;
        // The .msi is handed to msiexec, found on PATH, while the .exe installers are started by
        // their own path. That is why the test fakes msiexec and nothing else.
        QTest::newRow("cmake") << WindowsInstaller::Cmake << Step(&install_cmake)
                               << QStringList{u"INFO Downloading CMake..."_qs, u"INFO Installing CMake..."_qs}
                               << u"msiexec /i {dir}/cmake_installer.msi /quiet ADD_CMAKE_TO_PATH=System"_qs << false;
        QTest::newRow("git") << WindowsInstaller::Git << Step(&install_git)
                             << QStringList{u"INFO Downloading Git..."_qs, u"INFO Installing Git..."_qs}
                             << QString::fromLatin1(
                                    R"({dir}/git_installer.exe /SILENT /COMPONENTS=icons,ext\reg\shellhere,assoc,assoc_sh)")
                             << false;
        QTest::newRow("build tools")
            << WindowsInstaller::BuildTools << Step(&install_buildtools)
            << QStringList{u"INFO Downloading Visual Studio Build Tools..."_qs,
                           u"INFO Installing the Build Tools (this may take some time)..."_qs}
            << u"{dir}/vs_buildtools.exe --quiet --wait --add Microsoft.VisualStudio.Workload.VCTools --add Microsoft.VisualStudio.Component.VC.CMake.Project"_qs
            << false;
        QTest::newRow("cuda") << WindowsInstaller::Cuda << Step(&install_cuda)
                              << QStringList{u"INFO Downloading CUDA Toolkit 11.8..."_qs,
                                             u"INFO ⚠️ CUDA download (3+ GB) - this may take some time..."_qs,
                                             u"INFO CUDA installation in progress..."_qs}
                              << u"{dir}/cuda_installer.exe -s"_qs << false;
    }

    void windows_installers()
    {
        QFETCH(WindowsInstaller, which);
        QFETCH(Step, step);
        QFETCH(QStringList, lines);
        QFETCH(QString, call);
        QFETCH(bool, file_stays);

        QVERIFY2(!server_.address().isEmpty(), "download server did not start");
        server_.serve(which, stand_in_installer);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath(u"Velmora Ünïcode"_qs);
        QDir().mkpath(dir);
        const QString log = tmp.filePath(u"calls.log"_qs);
        const auto env = download_environment(server_.address(), fake_folder(tmp.path(), u"bin"_qs, {u"msiexec"_qs}),
                                              log, tmp.path());
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Windows, env, recorded);
        // The signature is reported as not checked, and the installer must still run; a check that
        // was made and failed is what stops a step.
        step(*context, dir, machine());

        QCOMPARE(recorded->lines, lines);
        QString expected = call;
        expected.replace(u"{dir}"_qs, dir);
        QCOMPARE(read_lines(log), QStringList{expected});
        const QString saved = QDir(dir).filePath(installer_download(which, {}).saved_as);
        QCOMPARE(QFileInfo::exists(saved), file_stays);
        // Nothing left under a temporary name.
        QCOMPARE(QDir(dir).entryList(QDir::Files), file_stays ? QStringList{QFileInfo(saved).fileName()} : QStringList{});
    }

    void python_retry_data()
    {
        QTest::addColumn<int>("failing_runs");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("first run fails, second succeeds") << 1 << true;
        QTest::newRow("both runs fail") << 2 << false;
    }

    void python_retry()
    {
        QFETCH(int, failing_runs);
        QFETCH(bool, succeeds);
        server_.serve(WindowsInstaller::Python, stand_in_installer);
        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        auto env = download_environment(server_.address(), tmp.path(), log, tmp.path());
        env.insert(u"FAKE_INSTALLER_FAIL_RUNS"_qs, QString::number(failing_runs));
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Windows, env, recorded);
        const QString dir = tmp.filePath(u"install"_qs);
        QDir().mkpath(dir);
        try {
            install_python(*context, dir, machine());
            QVERIFY(succeeds);
        } catch (const CommandFailedError& error) {
            QVERIFY2(!succeeds, qPrintable(error.message() + read_lines(log).join(u'|')));
            QCOMPARE(error.exit_status(), 3);
        }
        // The same four lines hold for both rows: the second failure is thrown to the caller, not
        // logged.
        QCOMPARE(recorded->lines,
                 (QStringList{u"INFO Downloading Python 3.10..."_qs, u"INFO Installing Python..."_qs,
                              u"WARNING Python installation failed with code 3"_qs, u"INFO Trying user installation..."_qs}));
        // One retry and no more, whatever its result.
        QCOMPARE(read_lines(log).size(), 2);
        QVERIFY(QFileInfo::exists(QDir(dir).filePath(u"python_installer.exe"_qs)));
    }

    void python_present_downloads_nothing_data()
    {
        QTest::addColumn<bool>("python_answers");
        QTest::addColumn<bool>("registry_key");
        QTest::addColumn<QString>("line");
        QTest::newRow("python answers") << true << false
                                        << u"SUCCESS Python 3.10+ already installed, skipping installation"_qs;
        QTest::newRow("registry key") << false << true << u"SUCCESS Python detected in registry, skipping installation"_qs;
    }

    // Either sign of an existing Python is enough by itself. The call log would lie in the same
    // folder, so the last check covers both a download and a run.
    void python_present_downloads_nothing()
    {
        QFETCH(bool, python_answers);
        QFETCH(bool, registry_key);
        QFETCH(QString, line);
        QTemporaryDir tmp;
        // Nothing listens here: a download would fail the step.
        const auto env = download_environment(u"http://127.0.0.1:9"_qs, tmp.path(), tmp.filePath(u"log"_qs), tmp.path());
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Windows, env, recorded);
        install_python(*context, tmp.path(), machine(python_answers, registry_key));
        QCOMPARE(recorded->lines, QStringList{line});
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{});
    }

    void bad_downloads_are_never_run_data()
    {
        QTest::addColumn<QByteArray>("served");  // empty: not served at all (404)
        // An empty body cannot tell a missing file from an empty one, so this flag does: false
        // gives the 404 row, true with no bytes the empty file.
        QTest::addColumn<bool>("serve");
        QTest::addColumn<SignatureCheck>("signature");
        QTest::addColumn<QString>("message");    // {url} for the address

        const SignatureCheck unchecked{false, false, u"not checked here"_qs};
        QTest::newRow("404") << QByteArray() << false << unchecked << u"Download failed: HTTP 404 from {url}"_qs;
        // The leading newline makes sure the page is recognised even when its markup does not
        // start at the first byte.
        QTest::newRow("a web page") << QByteArray("\n<!DOCTYPE html><html><body>Sign in</body></html>") << true
                                    << unchecked << u"Download failed: {url} sent a web page, not an installer"_qs;
        QTest::newRow("empty") << QByteArray() << true << unchecked << u"Download failed: {url} sent an empty file"_qs;
        QTest::newRow("unsigned") << stand_in_installer << true
                                  << SignatureCheck{true, false, u"the file is not signed"_qs}
                                  << u"The downloaded installer git_installer.exe has no valid signature (the file is not signed); it was not run."_qs;
    }

    void bad_downloads_are_never_run()
    {
        QFETCH(QByteArray, served);
        QFETCH(bool, serve);
        QFETCH(SignatureCheck, signature);
        QFETCH(QString, message);
        // The server is shared by all tests, and a Git installer served earlier would turn the 404
        // row into a successful download.
        server_.clear();
        if (serve)
            server_.serve(WindowsInstaller::Git, served);
        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        const auto env = download_environment(server_.address(), tmp.path(), log, tmp.path());
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Windows, env, recorded);
        const QString dir = tmp.filePath(u"install"_qs);
        QDir().mkpath(dir);
        try {
            install_git(*context, dir, machine(false, false, signature));
            QFAIL("the step must fail");
        } catch (const VelmoraError& error) {
            // The port is known just at run time, so the address is filled in here from the same
            // environment the step used.
            message.replace(u"{url}"_qs, installer_download(WindowsInstaller::Git, env).url);
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(read_lines(log), QStringList());
        // The rejected file must be gone too, under its final name as well as any temporary one.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
    }

    void failing_installer_keeps_its_file()
    {
        // The content need not be runnable, because the msiexec fake is what gets started. That
        // also makes it harmless to install into the runs folder here.
        server_.serve(WindowsInstaller::Cmake, "MSI bytes");
        QTemporaryDir tmp;
        const QString log = tmp.filePath(u"calls.log"_qs);
        auto env = download_environment(server_.address(), fake_folder(tmp.path(), u"bin"_qs, {u"msiexec"_qs}), log,
                                        tmp.path());
        env.insert(u"VELMORA_FAKE_STATUS_MSIEXEC"_qs, u"1603"_qs);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Windows, env, recorded);
        QVERIFY_THROWS_EXCEPTION(CommandFailedError, install_cmake(*context, tmp.path(), machine()));
        // After a success the CMake step deletes this file; after a failure it stays.
        QVERIFY(QFileInfo::exists(tmp.filePath(u"cmake_installer.msi"_qs)));
    }

    void windows_calls_answer_plainly_elsewhere()
    {
        QVERIFY(!is_python_installed_registry(Os::Linux));
#ifndef Q_OS_WIN
        // Left out on Windows, where the answers depend on the machine running the tests.
        QVERIFY(!is_python_installed_registry(Os::Windows));
        const SignatureCheck check = verify_installer_signature(u"/bin/sh"_qs);
        QVERIFY(!check.checked);
        // The same values are the default signature answer of machine(), so the tests above run
        // with what the real check gives on this platform.
        QCOMPARE(check.detail, u"not checked here"_qs);
#endif
    }

private:
    // Started once with the test object and shared by its tests. Files served by one test stay
    // available to later ones until clear() is called.
    DownloadServer server_;
};

// Sets up a QCoreApplication without a GUI, so the tests run on machines with no display.
QTEST_GUILESS_MAIN(TestToolchain)
#include "test_toolchain.moc"
