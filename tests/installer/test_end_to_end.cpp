// One whole installation, as a user runs it without a window: the real installer executable
// against the local world (the stand-in server's repository, the package index, the model
// host, recording sudo and package managers), then the launcher finds that installation and
// starts its server, then a second run over the result.
#include "core/http_client.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/process_identity.h"
#include "launcher/ui/log_view.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/velmora_launcher.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/local_world.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A file that cannot be opened reads as an empty string. stop_server relies on this: no pid file
// becomes the number 0, and nothing is signalled.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The status -1 marks a run without a normal exit, such as a crash. It cannot be mistaken for a
// real exit code, which lies between 0 and 255 on POSIX.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

}  // namespace

// The two tests form one story and depend on their order: the first fills the members and leaves
// an installation with a running server, the second removes both. Running the second alone makes
// it skip.
class TestEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // Set by the first test and used again by both uninstall runs, so that every installer process
    // sees the same home. The LocalWorld it came from is local to the first test and gone by then.
    QProcessEnvironment env_;
    QString install_;
    QString vst_;
    // The server that the installer starts leaves its process id here. This is how the tests learn
    // the id independently of the installation record.
    QString server_pid_file_;

    Run install(const QStringList& extra)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        // The installer's path comes from the environment, so whatever runs this test must set
        // that variable. Python, CMake and Git are declined in every run, and the caller adds the
        // remaining answers.
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")),
                QStringList{u"--unattended"_qs, u"--install-python=no"_qs, u"--install-cmake=no"_qs, u"--install-git=no"_qs}
                    + extra);
        // The server the installer starts writes to its own log, never to these pipes: the
        // output ends with the installer.
        Run run;
        // Allows eight minutes, because a run builds the environment and the plugin and fetches
        // the model. While it waits, QProcess keeps collecting both pipes, so a talkative
        // installer does not block on a full one.
        if (!p.waitForFinished(480000))
            p.kill();
        run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

    void stop_server()
    {
        const qint64 pid = read_text(server_pid_file_).trimmed().toLongLong();
        // Guards against 0, which kill would take as the test's own process group.
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        QFile::remove(server_pid_file_);
    }

private slots:
    // Qt Test calls this after the last test even when one has failed, so a broken run does not
    // leave a server holding port 8000 for the next one.
    void cleanupTestCase() { stop_server(); }

    void whole_installation_then_a_second_run()
    {
        LocalWorld world;
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        // The desktop entry checked below is expected in this folder, and a fresh temporary home
        // does not have it.
        QVERIFY(QDir(home_.path()).mkpath(u"Desktop"_qs));
        // The default folders: what a user who changes nothing gets.
        install_ = home_.filePath(u"Velmora"_qs);
        vst_ = home_.filePath(u".vst3"_qs);
        server_pid_file_ = home_.filePath(u"server.pid"_qs);
        env_ = world.environment();
        env_.insert(u"HOME"_qs, home_.path());
        // The XDG variables would lead settings and data away from the temporary home, and the
        // display variables would tie the run to the desktop of whoever starts the test.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY",
                                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env_.remove(QString::fromLatin1(name));
        // Set only in the environment of the installer, not in the test process. The launcher
        // further down lives in the test process.
        env_.insert(u"VELMORA_STANDIN_PID_FILE"_qs, server_pid_file_);
        const HttpRequest health{u"GET"_qs, u"http://127.0.0.1:8000/health"_qs, {}, 1000, false};
        bool port_taken = true;
        try {
            // The exception is the wanted outcome: nobody listens. A server already on this port
            // would later answer the health check in place of the installed one and make the test
            // pass wrongly.
            http_request(health);
        } catch (const HttpError&) {
            port_taken = false;
        }
        QVERIFY2(!port_taken, "something already answers on 127.0.0.1:8000, the server's port in .env");

        const Run first = install({u"--run-benchmark=yes"_qs, u"--auto-copy-vst=yes"_qs,
                                   u"--start-after-install=yes"_qs, u"--skip-vst-build=no"_qs});
        QVERIFY2(first.status == 0, qPrintable(first.out.right(6000) + first.err));
        QVERIFY(first.out.contains(u"🎉 Velmora installation completed successfully!"_qs));
        // Comparing the very end also shows that the server just started adds nothing to the
        // installer's output after its last message.
        QVERIFY(first.out.endsWith(u"Success: Installation completed successfully!\n\nCheck the log for configuration details.\n"_qs));
        QVERIFY(first.out.contains(u"Server output: "_qs + install_ + u"/logs/server.log"_qs));

        // The environment imports what the server needs.
        QProcess python;
        // Runs the interpreter inside the new environment, so the imports succeed only if the
        // packages were installed there and not merely on the system.
        python.start(install_ + u"/env/bin/python"_qs, {u"-c"_qs, u"import torch, llama_cpp"_qs});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        // The model, byte for byte.
        QCOMPARE(sha256_of(install_ + u"/models/gemma-3-4b-it.gguf"_qs), world.model_sha256().toLatin1());
        // .env: seven lines.
        const QStringList env_lines = read_text(install_ + u"/.env"_qs).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(env_lines.size(), 7);
        QVERIFY(env_lines.contains(u"PORT=8000"_qs));
        // The desktop entry points at the server program.
        const QString entry = read_text(home_.filePath(u"Desktop/velmora-server.desktop"_qs));
        QVERIFY2(entry.contains(u"Velmora-Server-linux"_qs), qPrintable(entry));
        // The plugin bundle, with its modes.
        const QString so = vst_ + u"/Velmora.vst3/Contents/x86_64-linux/Velmora.so"_qs;
        QVERIFY2(QFileInfo(so).isFile(), qPrintable(first.out.right(3000)));
        // The execute bit for others is the telling one: it is lost when the bundle is copied
        // without its modes.
        QVERIFY(QFileInfo(so).permissions().testFlag(QFileDevice::ExeOther));
        // The benchmark report.
        QVERIFY(QFileInfo(install_ + u"/benchmark_results.json"_qs).size() > 100);
        // The started server answers.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            // The macro evaluates the lambda again and again for up to 20 seconds. The exception
            // has to be caught inside it, since a refused connection is normal while the server is
            // still starting.
            try {
                return http_request(health).status == 200;
            } catch (const HttpError&) {
                return false;
            }
        }(), 20000);
        // The server keeps running: the uninstall below is to stop it.

        // The launcher, in the same home, finds the installation and starts its server.
        {
            // The launcher runs inside the test process, where env_ has no effect. The home must
            // therefore be changed here, before the launcher is built and looks for its settings
            // and the installation.
            qputenv("HOME", home_.path().toUtf8());
            qunsetenv("XDG_CONFIG_HOME");
            ScriptedPrompts prompts;
            VelmoraLauncher launcher(prompts, [](const QString&) {});
            QCOMPARE(QDir(launcher.server().detect_installation_dir()).canonicalPath(), QDir(install_).canonicalPath());
            launcher.settings().model_path().set(install_ + u"/models/gemma-3-4b-it.gguf"_qs);
            // Listening on port 0 makes the system pick a free port. The number is read before
            // close, which resets it, and closing frees the port for the server. Port 8000 is
            // still held by the server from the installation.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const QString port = QString::number(probe.serverPort());
            probe.close();
            launcher.settings().port().set(port);
            // The spy is attached before the start, so the signal cannot be missed however soon it
            // comes.
            QSignalSpy reachable(&launcher.server(), &ServerSupervisor::server_reachable);
            launcher.server().start_server();
            QVERIFY2(reachable.wait(30000), qPrintable(launcher.console().log_text()->toPlainText().right(3000)));
            QCOMPARE(http_request({u"GET"_qs, u"http://127.0.0.1:"_qs + port + u"/health"_qs, {}, 5000, false}).status, 200);
            launcher.server().stop_server();
            QTRY_VERIFY_WITH_TIMEOUT(!launcher.server().is_server_running(), 10000);
        }

        // A second run over the installation: succeeds and fetches no model bytes again.
        const qsizetype model_requests = world.requests(u"cdn"_qs).size();
        const Run second = install({u"--run-benchmark=no"_qs, u"--start-after-install=no"_qs});
        QVERIFY2(second.status == 0, qPrintable(second.out.right(6000) + second.err));
        QVERIFY(second.out.contains(u"Model already uploaded, ignored"_qs));
        QCOMPARE(world.requests(u"cdn"_qs).size(), model_requests);
        QCOMPARE(sha256_of(install_ + u"/models/gemma-3-4b-it.gguf"_qs), world.model_sha256().toLatin1());
    }

    // The installation above, with files of the user's dropped in, uninstalled.
    void uninstall_removes_what_the_installation_made()
    {
        if (install_.isEmpty() || !QFileInfo::exists(install_ + u"/main.py"_qs))
            QSKIP("needs the installation made above");
        // Read into memory before the uninstall, because the paths and the process id in it are
        // still needed once the files are gone.
        const std::optional<InstallationRecord> record = load_installation_record(install_);
        QVERIFY(record.has_value());
        QVERIFY(record->server.has_value());
        // Two independent sources must agree. The uninstaller stops the process named in the
        // record, so a wrong id there would hit another process or none.
        QCOMPARE(record->server->pid, read_text(server_pid_file_).trimmed().toLongLong());
        QCOMPARE(record->model->sha256.toLatin1(), sha256_of(install_ + u"/models/gemma-3-4b-it.gguf"_qs));
        QCOMPARE(record->model->size, QFileInfo(install_ + u"/models/gemma-3-4b-it.gguf"_qs).size());
        // All but the folder, which keeps the user's file, and its marker, which stays with it.
        QStringList created = record_paths(*record).mid(1);
        created.removeAll(install_ + u"/.velmora-installation"_qs);
        // These ten are named by hand, so the check does not depend on the record alone: something
        // the installer made but forgot to record would still be noticed.
        created << install_ + u"/env"_qs << install_ + u"/models/gemma-3-4b-it.gguf"_qs << install_ + u"/.env"_qs
                << install_ + u"/main.py"_qs << install_ + u"/server"_qs << install_ + u"/.git"_qs
                << install_ + u"/vst"_qs << install_ + u"/benchmark_results.json"_qs
                << vst_ + u"/Velmora.vst3"_qs << home_.filePath(u"Desktop/velmora-server.desktop"_qs);
        // Ten paths were just added by hand, so more than ten must come from the record. A nearly
        // empty record would otherwise make the check below pass with little to look at.
        QVERIFY(created.size() > 20);
        // The environment keeps the user's file put in it, and with it the folder.
        created.removeAll(install_ + u"/env"_qs);
        // One file lies at the top and one inside the environment, a folder the installer made
        // itself. The uninstaller has to pick out its own files there and may not delete the whole
        // tree.
        for (const QString& mine : QStringList{install_ + u"/my-track.wav"_qs, install_ + u"/env/my-song2.wav"_qs}) {
            QFile f(mine);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(mine + u": "_qs + f.errorString() + u" env: "_qs + record->environment));
            f.write("a song the user made");
        }
        const QString config_db = home_.filePath(u".config/velmora/config.db"_qs);
        QVERIFY(QFileInfo::exists(config_db));
        // The user's settings are hashed before the uninstall and compared after it, to show that
        // they are left exactly as they were.
        const QByteArray settings = sha256_of(config_db);

        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), {u"--uninstall"_qs});
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(out.contains(u"Stopped the server (process %1)"_qs.arg(record->server->pid)), qPrintable(out));

        QStringList left;
        // exists() follows links and says no for a dangling one. Without the second condition, a
        // leftover link whose target was removed would go unnoticed.
        for (const QString& path : created)
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                left << path;
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n') + u'\n' + out + err));
        // Hidden entries are not asked for, so the marker file that stays behind does not appear.
        // The environment below is listed with hidden entries, as nothing but the user's file may
        // remain in it.
        QCOMPARE(QDir(install_).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({u"env"_qs, u"my-track.wav"_qs}));
        QCOMPARE(QDir(install_ + u"/env"_qs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"my-song2.wav"_qs});
        QVERIFY2(out.contains(u"Kept 2 files that Velmora did not install: ['env/my-song2.wav', 'my-track.wav']"_qs),
                 qPrintable(out));
        QCOMPARE(sha256_of(config_db), settings);
        // Only the bundle was removed. The plugin folder stays, since other plugins may live in
        // it.
        QVERIFY(QFileInfo(vst_).isDir());
        // The started server is gone.
        QVERIFY(process_start_time(record->server->pid).isEmpty());
        // Starts as true, so only a failed connection counts as proof that the server has stopped
        // serving, in addition to its process being gone.
        bool answered = true;
        try {
            http_request({u"GET"_qs, u"http://127.0.0.1:8000/health"_qs, {}, 1000, false});
        } catch (const HttpError&) {
            answered = false;
        }
        QVERIFY(!answered);

        // Uninstalling twice must be harmless: with the user's files still in the folder, the
        // second run reports exactly one line and exits with 0.
        QProcess again;
        again.setProcessEnvironment(env_);
        again.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), {u"--uninstall"_qs});
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(again.readAllStandardOutput()), u"Nothing to remove\n"_qs);
    }
};

// The launcher brings widgets such as its log view, so a full GUI application is needed here.
QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
