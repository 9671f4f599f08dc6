// The source step: the local copy from a working copy of the repository and the clone with real
// git from the local world's bare repositories; the cleaning rule that never removes a folder of
// the user's own; the rules behind both.
#include "source_step_context.h"

#include "installer/steps/installation_marker.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/source.h"
#include "installer/steps/source_rules.h"
#include "tests/support/local_world.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

const QStringList kServerTree{u"main.py"_qs, u"server/app.py"_qs, u"core/secure_storage.py"_qs, u"vst/CMakeLists.txt"_qs};

// A working copy of the repository as the installer's own folder, with entries the copy skips.
void make_working_copy(const QString& root)
{
    QDir dir(root);
    for (const QString& folder : {u"server/__pycache__"_qs, u"core"_qs, u"vst/Source"_qs, u".git/objects"_qs,
                                  u"env/bin"_qs, u"build"_qs, u"__pycache__"_qs, u"models"_qs})
        dir.mkpath(folder);
    write_file(dir.filePath(u"main.py"_qs), "print('main')\n", 0600);
    write_file(dir.filePath(u"install.sh"_qs), "#!/bin/sh\n", 0600);
    write_file(dir.filePath(u"install.bat"_qs), "@echo off\n");
    write_file(dir.filePath(u"README.md"_qs), "readme\n", 0755);
    write_file(dir.filePath(u"tool.exe"_qs), "MZ\n", 0755);
    write_file(dir.filePath(u"old.pyc"_qs), "x");
    write_file(dir.filePath(u".env"_qs), "SECRET=1\n");
    write_file(dir.filePath(u".gitignore"_qs), "env\n");
    write_file(dir.filePath(u"Ünïcode 'q' \"d\".txt"_qs), "n\n");
    write_file(dir.filePath(u"server/app.py"_qs), "app\n", 0600);
    write_file(dir.filePath(u"server/run.exe"_qs), "MZ\n", 0600);
    write_file(dir.filePath(u"server/data.json"_qs), "{}\n", 0777);
    write_file(dir.filePath(u"server/__pycache__/app.cpython-311.pyc"_qs), "pyc");
    write_file(dir.filePath(u"core/util.py"_qs), "util\n");
    write_file(dir.filePath(u"vst/Source/x.cpp"_qs), "int x;\n");
    write_file(dir.filePath(u".git/HEAD"_qs), "ref: refs/heads/main\n");
}

std::filesystem::file_time_type mtime(const QString& path)
{
    return std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()));
}

void age(const QString& path, int seconds)
{
    const auto p = std::filesystem::path(path.toStdU16String());
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::seconds(seconds));
}

}  // namespace

class TestSourceStep : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> world_;

    std::unique_ptr<InstallContext> context(const std::shared_ptr<StepLog>& log, const LocalWorld& world,
                                            Os os = Os::Linux, const QString& program_folder = {})
    {
        auto c = step_context(log, os, world.environment());
        c->program_folder = program_folder;
        return c;
    }

private slots:
    void initTestCase()
    {
        world_ = std::make_unique<LocalWorld>();
        QVERIFY2(world_->is_ready(), qPrintable(world_->error()));
    }

    // ---- rules ----

    void exclusion_set_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("excluded");
        for (const char* n : {".git", "x.pyc", ".pyc", "env", "venv", "build", "dist", "models", "__pycache__",
                              "node_modules", ".env", "installer.py", ".DS_Store", "Thumbs.db", ".directory",
                              ".gitignore", ".gitmodules", ".pytest_cache", "screenshot.png"})
            QTest::newRow(n) << QString::fromUtf8(n) << true;
        for (const char* n : {"main.py", "server", "x.pyc.txt", "env2", ".envrc", "Build", "installer.pyc2", "README.md"})
            QTest::newRow(n) << QString::fromUtf8(n) << false;
    }
    void exclusion_set()
    {
        QFETCH(QString, name);
        QFETCH(bool, excluded);
        QCOMPARE(excluded_from_local_copy(name), excluded);
    }

    void file_modes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("top_level");
        QTest::addColumn<int>("in_tree");
        QTest::newRow("py") << u"a.py"_qs << 0755 << 0755;
        QTest::newRow("sh") << u"a.sh"_qs << 0755 << 0755;
        QTest::newRow("bat") << u"a.bat"_qs << 0755 << 0755;
        QTest::newRow("exe: only in a tree") << u"a.exe"_qs << 0644 << 0755;
        QTest::newRow("upper case") << u"A.PY"_qs << 0644 << 0644;
        QTest::newRow("last extension") << u"a.py.txt"_qs << 0644 << 0644;
        QTest::newRow("plain") << u"README"_qs << 0644 << 0644;
        QTest::newRow("hidden") << u".sh"_qs << 0644 << 0755;
    }
    void file_modes()
    {
        QFETCH(QString, name);
        QFETCH(int, top_level);
        QFETCH(int, in_tree);
        QCOMPARE(top_level_file_mode(name), top_level);
        QCOMPARE(tree_file_mode(name), in_tree);
    }

    void same_path_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("dots and doubled separators") << int(Os::Linux) << u"/a//b/./c/"_qs << u"/a/b/c"_qs << true;
        QTest::newRow("no resolving of ..") << int(Os::Linux) << u"/a/b/../b"_qs << u"/a/b"_qs << false;
        QTest::newRow("case as it stands") << int(Os::Linux) << u"/a/B"_qs << u"/a/b"_qs << false;
        QTest::newRow("relative vs absolute") << int(Os::Linux) << u"a/b"_qs << u"/a/b"_qs << false;
        QTest::newRow("windows separators") << int(Os::Windows) << u"C:\\x/y\\\\z\\."_qs << u"C:/x/y/z"_qs << true;
        QTest::newRow("windows case") << int(Os::Windows) << u"C:\\X"_qs << u"c:\\x"_qs << false;
        QTest::newRow("backslash is a letter on linux") << int(Os::Linux) << u"/a\\b"_qs << u"/a/b"_qs << false;
    }
    void same_path()
    {
        QFETCH(int, os);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(same_path_text(a, b, Os(os)), same);
    }

    void repository_address_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("plain");
        QTest::newRow("https") << u"https://github.com/ormund/zendrel.git"_qs << true;
        QTest::newRow("file") << u"file:///srv/git/zendrel.git"_qs << true;
        QTest::newRow("ssh") << u"ssh://git@host/x.git"_qs << true;
        QTest::newRow("scp-like") << u"git@github.com:ormund/zendrel.git"_qs << true;
        QTest::newRow("local path") << u"/srv/git/zendrel.git"_qs << true;
        QTest::newRow("windows path") << u"C:\\repos\\zendrel"_qs << true;
        QTest::newRow("option") << u"--upload-pack=touch /tmp/x"_qs << false;
        QTest::newRow("dash") << u"-x"_qs << false;
        QTest::newRow("remote helper") << u"ext::sh -c touch% /tmp/x"_qs << false;
        QTest::newRow("unknown scheme") << u"foo://host/x"_qs << false;
        QTest::newRow("line break") << u"https://host/x\n--config"_qs << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("leading blank") << u" https://host/x"_qs << false;
        QTest::newRow("scheme starting with a digit") << u"1x://host/repo"_qs << false;
        QTest::newRow("digit-only scheme") << u"12://host/repo"_qs << false;
        QTest::newRow("helper with a digit") << u"1x::host/repo"_qs << false;
        QTest::newRow("empty helper") << u"::host/repo"_qs << false;
        QTest::newRow("scp-like host as helper") << u"host::repo"_qs << false;
        QTest::newRow("ftp") << u"ftp://host/repo.git"_qs << false;
        QTest::newRow("fd helper") << u"fd::17"_qs << false;
        QTest::newRow("scheme without address") << u"https://"_qs << false;
        QTest::newRow("http IPv6") << u"http://[::1]/repo.git"_qs << true;
        QTest::newRow("ssh IPv6 with port") << u"ssh://git@[::1]:2222/repo"_qs << true;
        QTest::newRow("https upper case") << u"HTTPS://host/x.git"_qs << true;
        QTest::newRow("git+ssh") << u"git+ssh://host/x.git"_qs << true;
        QTest::newRow("double colon in a path") << u"/srv/git/a::b/zendrel.git"_qs << true;
        QTest::newRow("double colon in a URL path") << u"https://host/a::b/x.git"_qs << true;
        QTest::newRow("scp-like IPv6") << u"git@[::1]:zendrel.git"_qs << true;
    }
    void repository_address()
    {
        QFETCH(QString, address);
        QFETCH(bool, plain);
        QCOMPARE(plain_repository_address(address), plain);
    }

    void git_environment_by_system()
    {
        QProcessEnvironment base;
        base.insert(u"PATH"_qs, u"/bin"_qs);
        const auto linux_env = git_environment(Os::Linux, base);
        QCOMPARE(linux_env.value(u"GIT_TERMINAL_PROMPT"_qs), u"0"_qs);
        QCOMPARE(linux_env.value(u"GCM_INTERACTIVE"_qs), u"never"_qs);
        QVERIFY(!linux_env.contains(u"GIT_CONFIG_NOSYSTEM"_qs));
        QVERIFY(!linux_env.contains(u"LC_ALL"_qs));
        const auto windows_env = git_environment(Os::Windows, base);
        QCOMPARE(windows_env.value(u"GIT_CONFIG_NOSYSTEM"_qs), u"1"_qs);
        QCOMPARE(windows_env.value(u"LC_ALL"_qs), u"C.UTF-8"_qs);
        QCOMPARE(windows_env.value(u"GIT_TERMINAL_PROMPT"_qs), u"0"_qs);
        QCOMPARE(windows_env.value(u"PATH"_qs), u"/bin"_qs);
    }

    void small_rules()
    {
        QCOMPARE(fallback_clone_folder(u"/home/u/Velmora/"_qs, 1700000000), u"/home/u/velmora_clone_1700000000"_qs);
        QCOMPARE(quoted_name_list({u"server"_qs, u"vst"_qs}), u"['server', 'vst']"_qs);
        QCOMPARE(address_for_log(u"https://user:secret@host/x.git"_qs), u"https://***@host/x.git"_qs);
        QCOMPARE(shallow_clone_command(u"A"_qs, u"F"_qs).join(u' '),
                 u"git clone --depth 1 --single-branch --branch main -- A F"_qs);
    }

    // ---- local copy ----

    void local_copy_and_second_run()
    {
        QTemporaryDir own, target_parent;
        make_working_copy(own.path());
        const QString target = QDir(target_parent.path()).filePath(u"Velmora install 'é'"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());

        QCOMPARE(download_source(*c, target), target);
        QVERIFY2(log->has(u"INFO Source code detected locally (development mode)"_qs), qPrintable(log->dump()));
        QVERIFY(log->has(u"INFO Using code from: "_qs + own.path()));
        QVERIFY(log->has(u"INFO Created installation directory: "_qs + target));
        QVERIFY(log->has(u"INFO Unix permissions set (755)"_qs));
        QVERIFY(has_installation_marker(target));
        const QDir t(target);
        for (const char* skipped : {".git", "old.pyc", ".env", "env", "build", "__pycache__", "models", ".gitignore"})
            QVERIFY2(!QFileInfo::exists(t.filePath(QString::fromUtf8(skipped))), skipped);
        QVERIFY(QFileInfo::exists(t.filePath(u"server/__pycache__/app.cpython-311.pyc"_qs)));
        QVERIFY(QFileInfo::exists(t.filePath(u"Ünïcode 'q' \"d\".txt"_qs)));
        // Modes: the top-level rule, then the tree rule.
        QCOMPARE(mode_of(t.filePath(u"main.py"_qs)), 0755);
        QCOMPARE(mode_of(t.filePath(u"README.md"_qs)), 0644);
        QCOMPARE(mode_of(t.filePath(u"tool.exe"_qs)), 0644);
        QCOMPARE(mode_of(t.filePath(u"server/run.exe"_qs)), 0755);
        QCOMPARE(mode_of(t.filePath(u"server/data.json"_qs)), 0644);
        QCOMPARE(mode_of(t.filePath(u"server"_qs)), 0755);
        QCOMPARE(mtime(t.filePath(u"main.py"_qs)), mtime(QDir(own.path()).filePath(u"main.py"_qs)));
        QCOMPARE(mtime(t.filePath(u"server/app.py"_qs)), mtime(QDir(own.path()).filePath(u"server/app.py"_qs)));
        QVERIFY(log->has(u"INFO Copied file: main.py"_qs));
        QVERIFY(log->has(u"INFO Copied directory: server/"_qs));
        QVERIFY(log->has(u"INFO Local copy completed: 6 files, 3 directories"_qs));
        QVERIFY(log->has(u"INFO ✅ Directory vst/ found"_qs));
        QVERIFY(log->has(u"INFO ✅ File main.py found"_qs));

        // Second run: no top-level file again, folders merged: a source file replaces its newer
        // namesake, a file only in the target stays.
        write_file(t.filePath(u"server/mine.txt"_qs), "mine");
        write_file(t.filePath(u"server/app.py"_qs), "changed in target");
        age(QDir(own.path()).filePath(u"README.md"_qs), -10);  // newer than its copy
        auto log2 = std::make_shared<StepLog>();
        auto c2 = context(log2, *world_, Os::Linux, own.path());
        QCOMPARE(download_source(*c2, target), target);
        QCOMPARE(log2->starting(u"INFO Copied file: "_qs), QStringList{u"INFO Copied file: README.md"_qs});
        QVERIFY(log2->has(u"INFO Directory server/ already exists, updating..."_qs));
        QVERIFY(log2->has(u"INFO Local copy completed: 1 files, 3 directories"_qs));
        QVERIFY(QFileInfo::exists(t.filePath(u"server/mine.txt"_qs)));
        QFile app(t.filePath(u"server/app.py"_qs));
        QVERIFY(app.open(QIODevice::ReadOnly));
        QCOMPARE(app.readAll(), QByteArray("app\n"));
    }

    // The installation folder gets its mode only when an installation made it: a folder of the
    // user's (a private home), or a link to one, keeps its own.
    void users_folder_keeps_its_mode_data()
    {
        QTest::addColumn<bool>("through_link");
        QTest::newRow("the folder") << false;
        QTest::newRow("a link to it") << true;
    }
    void users_folder_keeps_its_mode()
    {
        QFETCH(bool, through_link);
        QTemporaryDir own, parent;
        make_working_copy(own.path());
        const QString home = QDir(parent.path()).filePath(u"home"_qs);
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        QString target = home;
        if (through_link) {
            target = QDir(parent.path()).filePath(u"link"_qs);
            QVERIFY(QFile::link(home, target));
        }
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());
        QCOMPARE(download_source(*c, target), target);
        QCOMPARE(mode_of(home), 0700);
        QVERIFY2(log->has(u"INFO Existing folder keeps its permissions: "_qs + target), qPrintable(log->dump()));
        QVERIFY(!log->has(u"INFO Unix permissions set (755)"_qs));
        QVERIFY(QFileInfo::exists(QDir(home).filePath(u"main.py"_qs)));
    }

    void same_folder_is_not_copied()
    {
        QTemporaryDir own;
        make_working_copy(own.path());
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());
        const QString same = own.path() + u"/./"_qs;
        QCOMPARE(download_source(*c, same), same);
        QCOMPARE(log->all(), (QStringList{u"INFO Source code detected locally (development mode)"_qs,
                                          u"INFO Using code from: "_qs + own.path(),
                                          u"INFO Installing in same folder - skipping copy"_qs}));
        QCOMPARE(mode_of(QDir(own.path()).filePath(u"main.py"_qs)), 0600);
    }

    void entry_errors_warn_and_refusals_stop()
    {
        QTemporaryDir own, parent;
        make_working_copy(own.path());
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());
        download_source(*c, target);
        const QDir t(target);

        // A file where the source has a folder: not a refusal, a warning; the next entries
        // still come.
        age(t.filePath(u"README.md"_qs), 100);
        {
            QDir(t.filePath(u"core"_qs)).removeRecursively();
            write_file(t.filePath(u"core"_qs), "a file in the way");
            auto log2 = std::make_shared<StepLog>();
            auto c2 = context(log2, *world_, Os::Linux, own.path());
            QCOMPARE(download_source(*c2, target), target);
            QVERIFY2(!log2->starting(u"WARNING Warning copying core: "_qs).isEmpty(), qPrintable(log2->dump()));
            QVERIFY(log2->has(u"INFO Copied file: README.md"_qs));
            QVERIFY(log2->has(u"INFO Copied directory: vst/"_qs));
            QVERIFY(log2->has(u"INFO Copied directory: server/"_qs));
        }

        // A refusal inside a folder stops the step: a stale file would stay in place.
        {
            age(t.filePath(u"server/app.py"_qs), 100);
            RefusedChanges refused(t.filePath(u"server/app.py"_qs));
            QVERIFY(refused.ok());
            auto log2 = std::make_shared<StepLog>();
            auto c2 = context(log2, *world_, Os::Linux, own.path());
            try {
                download_source(*c2, target);
                QFAIL("no error");
            } catch (const VelmoraError& e) {
                QCOMPARE(e.message(), u"Cannot copy server: permission denied"_qs);
            }
            QVERIFY(log2->starting(u"WARNING Warning copying server: "_qs).isEmpty());
            QCOMPARE(log2->starting(u"ERROR Permission denied copying server: "_qs).size(), 1);
        }

        // A refusal on a top-level file stops the step.
        age(t.filePath(u"README.md"_qs), 100);
        RefusedChanges refused(t.filePath(u"README.md"_qs));
        QVERIFY(refused.ok());
        auto log3 = std::make_shared<StepLog>();
        auto c3 = context(log3, *world_, Os::Linux, own.path());
        try {
            download_source(*c3, target);
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.message(), u"Cannot copy README.md: permission denied"_qs);
        }
        QCOMPARE(log3->starting(u"ERROR Permission denied copying README.md: "_qs).size(), 1);
        QVERIFY(log3->has(u"WARNING Try running with appropriate permissions"_qs));
    }

    void refused_installation_folder()
    {
        QTemporaryDir own, parent;
        make_working_copy(own.path());
        RefusedChanges refused(parent.path());
        QVERIFY(refused.ok());
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());
        try {
            download_source(*c, QDir(parent.path()).filePath(u"inst"_qs));
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().startsWith(u"Cannot create installation directory: "_qs), qPrintable(e.message()));
        }
        QCOMPARE(log->starting(u"ERROR Permission denied creating directory: "_qs).size(), 1);
        QVERIFY(log->has(u"WARNING Try running with sudo or check directory permissions"_qs));
    }

    void a_missing_marker_means_clone()
    {
        QTemporaryDir own, parent;
        make_working_copy(own.path());
        QFile::remove(QDir(own.path()).filePath(u"install.bat"_qs));
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Linux, own.path());
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        QCOMPARE(download_source(*c, target), target);
        QVERIFY(log->has(u"INFO Cloning ormund/zendrel repository from GitHub..."_qs));
        QVERIFY(QFileInfo::exists(QDir(target).filePath(u".git"_qs)));
    }

    // ---- clone ----

    void clone_into_a_new_installation()
    {
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"Mon dossier \"ü\" 'x'"_qs);
        QVERIFY(create_installation_folder(target));  // as the pipeline does
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        QCOMPARE(download_source(*c, target), target);
        const QStringList expected{
            u"INFO Cloning ormund/zendrel repository from GitHub..."_qs,
            u"INFO Target directory exists but incomplete, cleaning..."_qs,
            u"INFO Cleaned existing directory"_qs,
            u"INFO Unix clone directory permissions set"_qs,
            u"INFO Starting Git clone (this may take a moment)..."_qs,
            u"INFO Repository cloned successfully"_qs,
            u"INFO ✅ Directory server/ found"_qs,
            u"INFO ✅ Directory core/ found"_qs,
            u"INFO ✅ Directory vst/ found"_qs,
            u"INFO ✅ File main.py found"_qs};
        QCOMPARE(log->all(), expected);
        const QDir t(target);
        for (const QString& f : kServerTree)
            QVERIFY2(QFileInfo::exists(t.filePath(f)), qPrintable(f));
        QVERIFY(has_installation_marker(target));
        QCOMPARE(mode_of(target), 0755);
        QCOMPARE(mode_of(t.filePath(u"main.py"_qs)), 0755);
        QProcess status;
        status.setWorkingDirectory(target);
        status.start(u"git"_qs, {u"status"_qs, u"--porcelain"_qs});
        QVERIFY(status.waitForFinished());
        QVERIFY2(!status.readAllStandardOutput().contains("velmora-installation"), "marker shows in git status");

        // Second run: present, no clone.
        auto log2 = std::make_shared<StepLog>();
        auto c2 = context(log2, *world_);
        c2->addresses.repo_url = u"-would-fail"_qs;
        QCOMPARE(download_source(*c2, target), target);
        QCOMPARE(log2->all(), (QStringList{u"INFO Cloning ormund/zendrel repository from GitHub..."_qs,
                                           u"SUCCESS Project already exists in target directory, skipping clone"_qs}));
    }

    void users_folder_is_never_cleaned()
    {
        QTemporaryDir parent;
        const QString users = QDir(parent.path()).filePath(u"Documents"_qs);
        QDir(users).mkpath(u"photos"_qs);
        write_file(QDir(users).filePath(u"letter.txt"_qs), "dear");
        write_file(QDir(users).filePath(u"photos/a.jpg"_qs), "jpg");
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString result = download_source(*c, users);
        QVERIFY(result != users);
        QCOMPARE(QFileInfo(result).path(), parent.path());
        const QString name = QFileInfo(result).fileName();
        QVERIFY2(QRegularExpression(u"^velmora_clone_\\d+$"_qs).match(name).hasMatch(), qPrintable(name));
        QVERIFY(name.mid(14).toLongLong() >= before);
        QCOMPARE(log->starting(u"WARNING Not cleaning "_qs).size(), 1);
        QVERIFY(log->has(u"INFO Using temporary directory: "_qs + result));
        QVERIFY(!log->has(u"INFO Cleaned existing directory"_qs));
        QCOMPARE(QDir(users).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{u"letter.txt"_qs, u"photos"_qs}));
        QVERIFY(QFileInfo::exists(QDir(users).filePath(u"photos/a.jpg"_qs)));
        QVERIFY(QFileInfo::exists(QDir(result).filePath(u"main.py"_qs)));
        QVERIFY(has_installation_marker(result));
    }

    // A rerun over a folder of the user's continues the fallback folder of the run before,
    // instead of making one more with its own environment and model.
    void rerun_over_users_folder_reuses_the_fallback()
    {
        QTemporaryDir parent;
        const QString users = QDir(parent.path()).filePath(u"Documents"_qs);
        QDir().mkpath(users);
        write_file(QDir(users).filePath(u"letter.txt"_qs), "dear");
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        const QString first = download_source(*c, users);
        QVERIFY(first != users);
        QVERIFY(QDir(first).mkpath(u"models"_qs));
        write_file(QDir(first).filePath(u"models/kept.bin"_qs), "continued");  // what the run went on to make

        auto log2 = std::make_shared<StepLog>();
        auto c2 = context(log2, *world_);
        const QString second = download_source(*c2, users);
        QCOMPARE(second, first);
        QVERIFY(QFileInfo::exists(QDir(second).filePath(u"models/kept.bin"_qs)));
        QCOMPARE(QDir(parent.path()).entryList({u"velmora_clone_*"_qs}, QDir::Dirs), QStringList{QFileInfo(first).fileName()});
        QVERIFY(log2->has(u"INFO Using temporary directory: "_qs + first));
        QVERIFY(!log2->has(u"INFO Starting Git clone (this may take a moment)..."_qs));
    }

    // A clone that is cut off (here cancelled while the host is silent) leaves no half
    // repository in the chosen folder: the next run clones into that folder, not a fallback.
    void cut_off_clone_leaves_the_folder_usable()
    {
        QTcpServer silent;  // accepts (the system does) and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        QVERIFY(create_installation_folder(target));  // as the pipeline does
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        c->addresses.repo_url = u"http://127.0.0.1:%1/ormund/zendrel.git"_qs.arg(silent.serverPort());
        auto cancellation = c->cancellation;
        std::thread canceller([cancellation] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            cancellation->cancel();
        });
        QVERIFY_THROWS_EXCEPTION(CommandCancelledError, download_source(*c, target));
        canceller.join();
        QVERIFY(!QFileInfo::exists(QDir(target).filePath(u".git"_qs)));
        // A partial clone a killed installer left behind is removed by the next run (the id
        // is another process's now: its start time tells them apart); the clone of a run
        // still working on a sibling folder stays.
        const QString left = QDir(parent.path()).filePath(u".velmora_partial_clone_1_0_1"_qs);
        QVERIFY(create_installation_folder(left));
        QVERIFY(QDir(left).mkpath(u"tree/.git"_qs));
        write_file(QDir(left).filePath(u"tree/.git/HEAD"_qs), "ref: refs/heads/main\n");
        QProcess sibling_run;
        sibling_run.start(u"sleep"_qs, {u"60"_qs});
        QVERIFY(sibling_run.waitForStarted());
        const QString working = u".velmora_partial_clone_%1_%2_1"_qs.arg(sibling_run.processId())
                                    .arg(process_start_time(sibling_run.processId()));
        QVERIFY(create_installation_folder(QDir(parent.path()).filePath(working)));

        auto log2 = std::make_shared<StepLog>();
        auto c2 = context(log2, *world_);
        QCOMPARE(download_source(*c2, target), target);
        QVERIFY(QFileInfo::exists(QDir(target).filePath(u"main.py"_qs)));
        QVERIFY(!log2->has(u"WARNING Not cleaning "_qs + target + u": it holds files that no Velmora installation put there"_qs));
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({working, u"inst"_qs}));
        sibling_run.kill();
        sibling_run.waitForFinished();
    }

    void users_folder_with_main_py_is_reused()
    {
        QTemporaryDir dir;
        write_file(QDir(dir.path()).filePath(u"main.py"_qs), "mine");
        write_file(QDir(dir.path()).filePath(u"notes.txt"_qs), "mine");
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        QCOMPARE(download_source(*c, dir.path()), dir.path());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{u"main.py"_qs, u"notes.txt"_qs}));
    }

    void leftovers_of_an_installation_are_cleaned()
    {
        QTemporaryDir parent;
        const QString marked = QDir(parent.path()).filePath(u"marked"_qs);
        QVERIFY(create_installation_folder(marked));
        write_file(QDir(marked).filePath(u"half.txt"_qs), "left over");
        const QString empty = QDir(parent.path()).filePath(u"empty"_qs);
        QDir().mkpath(empty);
        for (const QString& target : {marked, empty}) {
            auto log = std::make_shared<StepLog>();
            auto c = context(log, *world_);
            QCOMPARE(download_source(*c, target), target);
            QVERIFY(log->has(u"INFO Cleaned existing directory"_qs));
            QVERIFY(!QFileInfo::exists(QDir(target).filePath(u"half.txt"_qs)));
            QVERIFY(QFileInfo::exists(QDir(target).filePath(u"main.py"_qs)));
        }
    }

    void folder_that_cannot_be_cleaned()
    {
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        QVERIFY(create_installation_folder(target));
        QDir(target).mkpath(u"stuck"_qs);
        write_file(QDir(target).filePath(u"stuck/f"_qs), "x");
        RefusedChanges refused(QDir(target).filePath(u"stuck"_qs));
        QVERIFY(refused.ok());
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        const QString result = download_source(*c, target);
        QVERIFY(result.contains(u"velmora_clone_"_qs));
        QCOMPARE(log->starting(u"WARNING Could not clean directory: "_qs).size(), 1);
        QVERIFY(log->has(u"INFO Using temporary directory: "_qs + result));
        QVERIFY(QFileInfo::exists(QDir(result).filePath(u"main.py"_qs)));
    }

    void tree_without_vst()
    {
        LocalWorld world({u"--repo"_qs, u"no-vst"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = context(log, world);
        QCOMPARE(download_source(*c, target), target);
        QVERIFY(log->has(u"WARNING ❌ Directory vst/ missing"_qs));
        QVERIFY(log->has(u"WARNING Warning: Missing essential directories: ['vst']"_qs));
        QVERIFY(log->has(u"WARNING Installation may be incomplete"_qs));
        QVERIFY(log->has(u"INFO ✅ Directory server/ found"_qs));
    }

    void missing_branch_retries_with_a_full_clone()
    {
        LocalWorld world({u"--repo"_qs, u"no-main"_qs});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        QVERIFY(create_installation_folder(target));
        auto log = std::make_shared<StepLog>();
        auto c = context(log, world);
        QCOMPARE(download_source(*c, target), target);
        QVERIFY2(log->has(u"ERROR Git clone failed (code 128)"_qs), qPrintable(log->dump()));
        const QStringList git_error = log->starting(u"ERROR Git error: "_qs);
        QCOMPARE(git_error.size(), 1);
        QVERIFY(git_error[0].contains(u"main"_qs));
        QVERIFY(log->has(u"INFO Retrying with basic clone..."_qs));
        QVERIFY(log->has(u"INFO Repository cloned successfully"_qs));
        QVERIFY(QFileInfo::exists(QDir(target).filePath(u"main.py"_qs)));
    }

    void refusing_repository()
    {
        QTemporaryDir parent;
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        c->addresses.repo_url = QUrl::fromLocalFile(QDir(parent.path()).filePath(u"nothing.git"_qs)).toString();
        try {
            download_source(*c, QDir(parent.path()).filePath(u"inst"_qs));
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().startsWith(u"Git clone error: "_qs), qPrintable(e.message()));
            QVERIFY(e.message().contains(u"nothing.git"_qs));
        }
        QVERIFY(log->has(u"INFO Retrying with basic clone..."_qs));
    }

    void git_never_asks_for_a_password()
    {
        // A host that wants a login: without a prompt Git gives up at once.
        QProcess server;
        server.start(u"python3"_qs, {u"-c"_qs, uR"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(401); self.send_header('WWW-Authenticate', 'Basic realm="x"')
        self.send_header('Content-Length', '0'); self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)"_qs});
        QVERIFY(server.waitForReadyRead(30000));
        const QString port = QString::fromLatin1(server.readLine()).trimmed();
        QTemporaryDir parent;
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        c->addresses.repo_url = u"http://127.0.0.1:%1/ormund/zendrel.git"_qs.arg(port);
        QElapsedTimer timer;
        timer.start();
        try {
            download_source(*c, QDir(parent.path()).filePath(u"inst"_qs));
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().contains(u"terminal prompts disabled"_qs), qPrintable(e.message()));
        }
        QVERIFY(timer.elapsed() < 20000);
        server.kill();
        server.waitForFinished();
    }

    void address_that_is_no_url_is_refused_before_git()
    {
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        QVERIFY(create_installation_folder(target));
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        c->addresses.repo_url = u"--upload-pack=touch "_qs + QDir(parent.path()).filePath(u"pwned"_qs);
        QVERIFY_THROWS_EXCEPTION(VelmoraError, download_source(*c, target));
        QVERIFY(!QFileInfo::exists(QDir(parent.path()).filePath(u"pwned"_qs)));
        QVERIFY(!log->has(u"INFO Starting Git clone (this may take a moment)..."_qs));
        QVERIFY(has_installation_marker(target));  // nothing was cleaned
        QCOMPARE(log->starting(u"ERROR Repository address is neither a URL nor a local path: "_qs).size(), 1);
    }

    void git_missing_from_path()
    {
        QTemporaryDir parent, empty_bin;
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_);
        c->environment.insert(u"PATH"_qs, empty_bin.path());
        try {
            download_source(*c, QDir(parent.path()).filePath(u"inst"_qs));
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.message(), u"Git is not installed or not in PATH"_qs);
        }
        QVERIFY(log->has(u"ERROR Git command not found"_qs));
    }

    void windows_with_administrator_rights()
    {
        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(u"inst"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = context(log, *world_, Os::Windows);
        c->is_admin = true;
        QCOMPARE(download_source(*c, target), target);
        QVERIFY2(log->has(u"INFO Windows clone directory permissions set"_qs), qPrintable(log->dump()));
        QVERIFY(world_->fake_calls().contains(u"icacls "_qs + target + u" /grant Authenticated Users:(OI)(CI)F"_qs));
        QVERIFY(!log->has(u"INFO Unix clone directory permissions set"_qs));

        // Local copy: a failing icacls is a warning; no Unix modes on Windows.
        QTemporaryDir own;
        make_working_copy(own.path());
        auto log2 = std::make_shared<StepLog>();
        auto c2 = context(log2, *world_, Os::Windows, own.path());
        c2->is_admin = true;
        c2->environment.insert(u"VELMORA_FAKE_STATUS_ICACLS"_qs, u"5"_qs);
        const QString target2 = QDir(parent.path()).filePath(u"inst2"_qs);
        QCOMPARE(download_source(*c2, target2), target2);
        QCOMPARE(log2->starting(u"WARNING icacls warning:"_qs).size(), 1);
        QCOMPARE(mode_of(QDir(target2).filePath(u"README.md"_qs)), 0755);
    }
};

QTEST_GUILESS_MAIN(TestSourceStep)
#include "test_source_step.moc"
