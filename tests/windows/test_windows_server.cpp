#include "launcher/server/port_check.h"
#include "launcher/server/server_supervisor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "windows_process.h"

#include <windows.h>

#include <memory>

// The launcher's server supervision on Windows, run for real (under Wine on Linux): the server
// is the Windows stand-in started as the installation's python.exe, answering HTTP on its port,
// in the job object that ends it with everything it started.

namespace {

// Absolute while the working folder is the test's own: the tests move it into an installation.
QString standin()
{
    static const QString path = QFileInfo(qEnvironmentVariable("VELMORA_WINDOWS_STANDIN")).absoluteFilePath();
    return path;
}

quint16 free_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Sends one request to the stand-in server and returns its answer ("" when none came).
QByteArray ask(quint16 port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// An installation whose env/Scripts/python.exe is the stand-in, and a supervisor for it.
struct WindowsInstallation {
    QTemporaryDir home;
    QString installation = home.filePath(u"Velmora"_qs);
    QString saved_cwd = QDir::currentPath();
    ServerSettings settings;
    QStringList log;
    QStringList output;
    std::unique_ptr<ServerSupervisor> supervisor;

    WindowsInstallation()
    {
        QDir().mkpath(installation + u"/env/Scripts"_qs);
        QFile::copy(standin(), installation + u"/env/Scripts/python.exe"_qs);
        write(installation + u"/main.py"_qs, "# the server's entry point; the stand-in reads nothing here\n");
        const QString model = home.filePath(u"model.gguf"_qs);
        write(model, "GGUF");
        QDir::setCurrent(installation);
        settings = {u"127.0.0.1"_qs, QString::number(free_port()), model, u"dev"_qs,
                    u"stabilityai/stable-audio-open-1.0"_qs};
        ServerSupervisor::Inputs inputs{[this] { return settings; }, [] { return QString(); },
                                        [] { return QString(); }, [] { return false; }};
        supervisor = std::make_unique<ServerSupervisor>([this](const QString& m, LogLevel) { log << m; },
                                                        std::move(inputs));
        QObject::connect(supervisor.get(), &ServerSupervisor::output, [this](const QList<ServerLogLine>& lines) {
            for (const ServerLogLine& line : lines)
                output << line.message;
        });
    }

    ~WindowsInstallation()
    {
        if (supervisor->is_server_running()) {
            QSignalSpy stopped(supervisor.get(), &ServerSupervisor::server_stopped);
            supervisor->stop_server();
            stopped.wait(30000);
        }
        supervisor.reset();
        QDir::setCurrent(saved_cwd);
        for (const char* name : {"PID_FILE", "CHILD_PID_FILE", "CRASH", "IGNORE_SIGTERM"})
            qunsetenv(QByteArray(QByteArray("VELMORA_STANDIN_") + name).constData());
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    quint16 port() const { return quint16(settings.port.toUInt()); }
    QString url() const { return u"http://127.0.0.1:"_qs + settings.port; }

    // Starts the server and waits until it has answered.
    bool start_and_wait()
    {
        QSignalSpy reachable(supervisor.get(), &ServerSupervisor::server_reachable);
        supervisor->start_server(false);
        return reachable.wait(60000);
    }
    // What a failed wait needs to be understood.
    QByteArray story() const
    {
        return (log.join(u'\n') + u"\n--- output:\n"_qs + output.join(u'\n') + u"\n--- port held by: "_qs
                + describe_holders(port_holders(port())))
            .toLocal8Bit();
    }

    bool stop_and_wait()
    {
        QSignalSpy stopped(supervisor.get(), &ServerSupervisor::server_stopped);
        supervisor->stop_server();
        return stopped.wait(30000);
    }
};

using Status = ServerSupervisor::Status;
using Failure = ServerSupervisor::StartFailure;

}  // namespace

class TestWindowsServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QFile::exists(standin()), qPrintable(standin())); }

    // Windows has no request to end that a server without a console receives: a stop ends the
    // server's job whether the server would honour such a request or not, its worker with it,
    // and frees the port for the next start.
    void serves_stops_and_serves_again_data()
    {
        QTest::addColumn<bool>("ignores_end_requests");
        QTest::newRow("honours an end request") << false;
        QTest::newRow("ignores end requests") << true;
    }
    void serves_stops_and_serves_again()
    {
        QFETCH(bool, ignores_end_requests);
        WindowsInstallation w;
        const QString pid_file = w.home.filePath(u"server.pid"_qs);
        const QString worker_file = w.home.filePath(u"worker.pid"_qs);
        qputenv("VELMORA_STANDIN_PID_FILE", pid_file.toUtf8());
        qputenv("VELMORA_STANDIN_CHILD_PID_FILE", worker_file.toUtf8());
        if (ignores_end_requests)
            qputenv("VELMORA_STANDIN_IGNORE_SIGTERM", "1");

        QVERIFY2(w.start_and_wait(), w.story().constData());
        QCOMPARE(w.supervisor->status(), Status::Running);
        QCOMPARE(w.supervisor->server_url().get(), w.url());
        QVERIFY2(w.log.contains(u"Server is reachable at "_qs + w.url()), qPrintable(w.log.join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(
            w.output.contains(u"[SERVER] INFO:     Uvicorn running on "_qs + w.url() + u" (Press CTRL+C to quit)"_qs),
            20000);
        const DWORD server = pid_in(pid_file);
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(worker_file) != 0, 20000);
        const DWORD worker = pid_in(worker_file);
        QVERIFY(alive(server));
        QVERIFY(alive(worker));

        QVERIFY2(w.stop_and_wait(), qPrintable(w.log.join(u'\n')));
        QVERIFY(w.log.contains(u"Server stopped"_qs));
        QCOMPARE(w.supervisor->status(), Status::Stopped);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(server) && !alive(worker), 20000);
        QVERIFY(!port_is_taken(w.settings.host, w.settings.port));

        // The same port again, right after the stop.
        w.log.clear();
        QFile::remove(pid_file);
        QVERIFY2(w.start_and_wait(), w.story().constData());
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(pid_file) != 0, 20000);
        QVERIFY(pid_in(pid_file) != server);
    }

    // A server that ends with an error after it had answered has crashed, with its exit code.
    void crash_after_answering()
    {
        WindowsInstallation w;
        QVERIFY2(w.start_and_wait(), w.story().constData());
        QSignalSpy crashed(w.supervisor.get(), &ServerSupervisor::crashed);
        ask(w.port(), "/exit/3");
        QVERIFY(crashed.wait(30000));
        QCOMPARE(crashed.at(0).at(0).toInt(), 3);
        QCOMPARE(w.supervisor->status(), Status::Crashed);
        QCOMPARE(w.supervisor->exit_code(), 3);
        QVERIFY2(w.log.contains(u"Server exited with code: 3"_qs), qPrintable(w.log.join(u'\n')));
        QCOMPARE(w.supervisor->server_url().get(), QString());
    }

    // A server that ends before it ever answered: the start failed, and its last lines say why.
    void ends_before_answering()
    {
        WindowsInstallation w;
        qputenv("VELMORA_STANDIN_CRASH", "1");
        QSignalSpy failures(w.supervisor.get(), &ServerSupervisor::start_failed);
        w.supervisor->start_server(false);
        QVERIFY(failures.wait(60000));
        QCOMPARE(failures.at(0).at(0).value<Failure>(), Failure::EndedDuringStart);
        const QString detail = failures.at(0).at(1).toString();
        QVERIFY2(detail.startsWith(u"The server ended before it answered (exit code 1). Its last lines:\n"_qs),
                 qPrintable(detail));
        QVERIFY2(detail.contains(u"RuntimeError: llama_model_load: failed to initialise the compute backend"_qs),
                 qPrintable(detail));
        QVERIFY(!w.supervisor->is_server_running());
    }

    // Another program on the port: the start is refused, naming it as Windows tells.
    void busy_port_names_its_holder()
    {
        WindowsInstallation w;
        QProcess other;
        other.setProgram(standin());
        other.setArguments({u"main.py"_qs, u"--host"_qs, u"127.0.0.1"_qs, u"--port"_qs, w.settings.port});
        other.start();
        QVERIFY(other.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(ask(w.port(), "/health").contains("200 OK"), 30000);

        QSignalSpy failures(w.supervisor.get(), &ServerSupervisor::start_failed);
        w.supervisor->start_server(false);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(0).value<Failure>(), Failure::PortBusy);
        // Windows names the holder; Wine does not tell whose a socket is.
        const QString holder = port_holders(w.port()).isEmpty()
                                   ? u"another program"_qs
                                   : u"windows_standin.exe (process "_qs + QString::number(other.processId()) + u')';
        QCOMPARE(failures.at(0).at(1).toString(), u"Port "_qs + w.settings.port + u" is already in use by "_qs + holder
                                                      + u". Stop that program or choose another port."_qs);
        QVERIFY(!w.supervisor->is_server_running());
        other.kill();
        other.waitForFinished(20000);
    }
};

QTEST_GUILESS_MAIN(TestWindowsServer)
#include "test_windows_server.moc"
