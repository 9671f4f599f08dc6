#include "installer/steps/install_context.h"
#include "installer/steps/installation_marker.h"
#include "installer/steps/env_file.h"
#include "installer/steps/env_lines.h"
#include "installer/steps/server_files.h"
#include "installer/steps/server_start.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "windows_process.h"

#include <windows.h>

#include <memory>

// An installation's last steps and its removal on Windows, run for real (under Wine on Linux):
// `.env` written with Windows' line ends and paths, the installed server started by the
// installer as a detached Windows process (the stand-in as env\Scripts\python.exe), the record of
// it all, and `velmora-installer.exe --uninstall` stopping that server and removing exactly what
// the record names.

namespace {

QString standin()
{
    return qEnvironmentVariable("VELMORA_WINDOWS_STANDIN");
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void end_process(qint64 pid)
{
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

quint16 free_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// velmora-installer.exe itself, as a user runs it, the folder given with Windows' separators.
Run installer(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("VELMORA_INSTALLER_EXE"), arguments);
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput()).replace(u"\r\n"_qs, u"\n"_qs);
    run.err = QString::fromUtf8(process.readAllStandardError()).replace(u"\r\n"_qs, u"\n"_qs);
    return run;
}

}  // namespace

class TestWindowsInstallation : public QObject {
    Q_OBJECT
    qint64 server_pid = 0;
    qint64 worker_pid = 0;

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(standin()), qPrintable(standin())); }
    void cleanupTestCase()
    {
        for (const qint64 pid : {server_pid, worker_pid})
            if (pid > 0 && alive(pid))
                end_process(pid);
    }

    void written_started_recorded_and_removed()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(u"Velmora"_qs);
        const auto path = [&](const char* relative) -> QString { return folder + u'/' + QString::fromUtf8(relative); };
        QStringList lines;
        auto context = std::make_shared<InstallContext>();
        context->os = Os::Windows;
        context->home = home.path();
        context->environment = QProcessEnvironment::systemEnvironment();
    // The server starts a worker of its own, as the real one's interpreter does on Windows.
    const QString worker_pid_file = home.filePath(u"worker.pid"_qs);
    context->environment.insert(u"VELMORA_STANDIN_CHILD_PID_FILE"_qs, QDir::toNativeSeparators(worker_pid_file));
        context->log_sink = [&lines](const QString& message, LogLevel) { lines << message; };

        // What the earlier steps leave: the source, the environment with its interpreter (the
        // stand-in) and the model; the user's own file beside them.
        QDir().mkpath(folder);
        write_installation_marker(folder);
        context->record().begin(folder, true);
        context->record().add_other(path(".velmora-installation"));
        write_file(path("main.py"), "# the server\n");
        write_file(path("server/app.py"), "# the server's app\n");
        context->record().add_source({path("main.py"), path("server/app.py")});
        QVERIFY(QDir().mkpath(path("env/Scripts")));
        QVERIFY(QFile::copy(standin(), path("env/Scripts/python.exe")));
        write_file(path("env/pyvenv.cfg"), "home = C:\\Python311\r\n");
        context->record().set_environment(path("env"));
        write_file(path("models/gemma-3-4b-it.gguf"), "GGUF model bytes");
        context->record().set_models_folder(path("models"));
        context->record().set_model({path("models/gemma-3-4b-it.gguf"), 16, u"00"_qs});
        write_file(path("my song.wav"), "the user's own");

        // .env: Windows' line ends, the model's path with Windows' separators, an earlier file replaced.
        write_file(path(".env"), "OLD=1\n");
        setup_environment(*context, folder);
        const QByteArray env = read_file(path(".env"));
        QCOMPARE(env, text_file_bytes(Os::Windows, env_file_lines(Os::Windows, folder, u"cpu"_qs)));
        // The folder as Windows writes it; the rest of the path as the server's own default has it.
        QVERIFY2(env.contains(QByteArray("\r\nLLM_MODEL_PATH=" + QDir::toNativeSeparators(folder).toUtf8()
                                         + "/models/gemma-3-4b-it.gguf\r\n")),
                 env.constData());
        QVERIFY(lines.contains(u"✅ .env configuration created with optimal device"_qs));
        QCOMPARE(context->record().record().env_file, path(".env"));

        // The user picked another port in .env; the installed server starts detached and answers there.
        const QByteArray port = QByteArray::number(free_port());
        write_file(path(".env"), QByteArray(env).replace("PORT=8000", QByteArray("PORT=" + port)));
        start_server(*context, folder);
        QVERIFY2(lines.contains(u"✅ Server started via main.py!"_qs), qPrintable(lines.join(u'\n')));
        QVERIFY(context->record().record().server.has_value());
        server_pid = context->record().record().server->pid;
        QVERIFY(alive(server_pid));
        QVERIFY(!context->record().record().server->start_time.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(read_file(path("logs/server.log")).contains(QByteArray("Uvicorn running on http://127.0.0.1:" + port)),
                                 20000);
        QVERIFY(!context->record().write().has_value());
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(worker_pid_file) != 0, 20000);
        worker_pid = pid_in(worker_pid_file);
        QVERIFY(alive(worker_pid));

        // A dry run says what would go and removes nothing.
        const QString native = QDir::toNativeSeparators(folder);
        const Run dry = installer({u"--uninstall"_qs, u"--dry-run"_qs, u"--install-path="_qs + native});
        QVERIFY2(dry.status == 0, qPrintable(dry.out + dry.err));
        QVERIFY(QFileInfo::exists(path("main.py")));
        QVERIFY(alive(server_pid));
        QVERIFY(alive(worker_pid));

        // The uninstall stops the server it recorded and removes what the record names; the
        // user's file and the folder holding it stay.
        const Run run = installer({u"--uninstall"_qs, u"--install-path="_qs + native});
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(server_pid), 20000);
        // Its worker goes with it: a server whose worker lives on still holds the model and the port.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(worker_pid), 20000);
        QVERIFY2(run.out.contains(u"Kept 1 files that Velmora did not install: ['my song.wav']\n"_qs), qPrintable(run.out));
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // The record and the marker stay with a folder that stays: what is still the installer's.
        left.removeAll(QStringView(installation_record_name).toString());
        left.removeAll(QStringView(installation_marker_name).toString());
        QStringList below;
        for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            below << QDir(folder).relativeFilePath(it.next());
        QVERIFY2(left == QStringList{u"my song.wav"_qs}, qPrintable(below.join(u", "_qs) + u'\n' + run.out + run.err));
        QCOMPARE(read_file(path("my song.wav")), QByteArray("the user's own"));

        const Run again = installer({u"--uninstall"_qs, u"--install-path="_qs + native});
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out, u"Nothing to remove\n"_qs);
    }
};

QTEST_GUILESS_MAIN(TestWindowsInstallation)
#include "test_windows_installation.moc"
