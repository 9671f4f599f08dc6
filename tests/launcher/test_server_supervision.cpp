/*
 * Runs the launcher against a real child process and checks what a user would notice: console
 * lines, status label, buttons and message boxes, along with the processes and ports behind them.
 * Each test builds its own fixture, sets environment switches that steer the child, starts it
 * through the supervisor or the launcher, and waits on signal spies. Switches must be set before
 * the start and spies created before the operation they watch. Waiting on a spy also runs the
 * event loop, which the supervisor's work and the in-process HTTP server depend on.
 */
#include "installation_fixture.h"
#include "launcher/ui/control_tab_dialogs.h"
#include "launcher/ui/readable_colour.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

// The prefixes that mark a console line's kind. Whole lines are compared, so the spacing matters:
// two spaces after the info and warning signs, one after the other two.
const QString info = u"\u2139\uFE0F  "_qs;
const QString warning = u"\u26A0\uFE0F  "_qs;
const QString success = u"\u2705 "_qs;
const QString error = u"\u274C "_qs;

// Environment switches of the stand-in, set for one test and removed after it.
struct Switches {
    QList<QByteArray> names;
    // Call it before the server starts, since a process gets its environment when it is launched.
    void set(const char* name, const QByteArray& value)
    {
        qputenv(name, value);
        names << name;
    }
    // As a destructor it also runs when a failed check returns early from the test. It removes the
    // variables and does not bring back values they had before.
    ~Switches()
    {
        for (const QByteArray& n : names)
            qunsetenv(n.constData());
    }
};

// Cuts the console from the latest occurrence of `first`, so lines of earlier operations cannot
// satisfy a check. The match is on the whole line, and without one the result is empty.
QStringList lines_from(const QStringList& lines, const QString& first)
{
    const qsizetype at = lines.lastIndexOf(first);
    return at < 0 ? QStringList{} : lines.mid(at);
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. The guard matters
// because kill() treats 0 and negative numbers as process groups. A process that has ended but has
// not been reaped still counts as alive.
bool process_alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// A file that cannot be opened or parsed gives an empty object, so the caller's comparison fails
// on an empty value.
QJsonObject read_json(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Another program on the server's port that answers every HTTP request.
struct AnsweringServer : QTcpServer {
    // Counts replies sent. A request that arrives in several reads can add more than one, so use
    // it only to tell none from some.
    int answered = 0;
    AnsweringServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    // Closes only after the pending reply has been written; the disconnected
                    // handler below then frees the socket.
                    socket->disconnectFromHost();
                    ++answered;
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Tries to listen on the port itself. The probe closes when the function returns, so asking does
// not keep the port occupied.
bool port_free(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

}  // namespace

class TestServerSupervision : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and each data row, even a failed one, so a token put into
    // this process's environment does not reach the next.
    void cleanup() { qunsetenv("HF_TOKEN"); }

    void construction_finds_the_installation_and_shows_stopped()
    {
        InstallationFixture fx;
        QCOMPARE(fx.launcher->server().installation_dir(), fx.installation);
        QCOMPARE(QDir::currentPath(), fx.installation);
        // The same line is the third message echoed but the first one in the console.
        QCOMPARE(fx.echo_messages()[2], info + u"Found Velmora installation at: "_qs + fx.installation);
        // The first console line is the installation line; the watchdog's first pass has run.
        QCOMPARE(fx.console_lines().first(), info + u"Found Velmora installation at: "_qs + fx.installation);
        QCOMPARE(server_status_text(fx.launcher->server().status()), u"🔴 Server Stopped"_qs);
        auto* status = fx.launcher->root()->findChild<QLabel*>(u"status_label"_qs);
        QCOMPARE(status->text(), u"🔴 Server Stopped"_qs);
        // The expected colour is computed against the label's actual background, so the check
        // holds for light and dark palettes alike.
        QCOMPARE(status->palette().color(QPalette::WindowText),
                 readable_shade(Qt::red, status->palette().color(QPalette::Window)));
    }

    // `problem` names what start_checks() breaks, and `box` is only the beginning of the message,
    // because the text about main.py goes on with a path that differs from run to run.
    void start_checks_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("box");
        QTest::newRow("empty model path") << u"no model"_qs << u"Please specify a valid model path"_qs;
        QTest::newRow("missing model file") << u"missing model"_qs << u"Please specify a valid model path"_qs;
        QTest::newRow("no main.py") << u"no main"_qs << u"main.py not found at "_qs;
        QTest::newRow("no interpreter") << u"no python"_qs << u"No Python executable found"_qs;
    }
    void start_checks()
    {
        QFETCH(QString, problem);
        QFETCH(QString, box);
        // Kept because the row without an interpreter replaces the search path of the whole test
        // process.
        const QByteArray saved_path = qgetenv("PATH");
        InstallationFixture fx(problem != u"no python");
        if (problem == u"no model")
            fx.launcher->settings().model_path().set(QString());
        if (problem == u"missing model")
            fx.launcher->settings().model_path().set(fx.home.filePath(u"nothing.gguf"_qs));
        if (problem == u"no main")
            QFile::remove(fx.installation + u"/main.py"_qs);
        // The search path now holds only the temporary home directory, so an interpreter installed
        // on the machine is not found instead.
        if (problem == u"no python")
            qputenv("PATH", fx.home.path().toUtf8());
        // Drops the lines written during construction; otherwise the check for an empty console
        // below could not hold.
        fx.launcher->console().log_text()->clear();
        fx.launcher->server().start_server();
        // Restored before the first check, because a failing check leaves the function at once and
        // would hand the changed path to later rows.
        qputenv("PATH", saved_path);

        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"error"_qs);
        QCOMPARE(fx.prompts.shown[0].title, u"Error"_qs);
        QVERIFY2(fx.prompts.shown[0].text.startsWith(box), qPrintable(fx.prompts.shown[0].text));
        QVERIFY(!fx.launcher->server().is_server_running());
        // A refused start must leave no process object behind, not merely one that is not running.
        QVERIFY(!fx.launcher->server().server_process());
        if (problem.contains(u"model"))
            QVERIFY(fx.console_lines().isEmpty());  // stopped before the installation is sought
        if (problem == u"no main")
            QCOMPARE(fx.prompts.shown[0].text, u"main.py not found at "_qs + QDir::currentPath());
    }

    // Start, restart and stop the stand-in through the launcher's own operations.
    void start_restart_stop()
    {
        InstallationFixture fx;
        Switches sw;
        const QString record = fx.home.filePath(u"record.json"_qs);
        sw.set("VELMORA_STANDIN_RECORD", record.toUtf8());
        VelmoraLauncher& l = *fx.launcher;
        l.settings().hf_token_var().set(u"hf_from_the_entry_0123456789abcdef"_qs);
        // Cleared so that the start's lines can be compared by position from the first one.
        l.console().log_text()->clear();

        QSignalSpy reachable(&l.server(), &ServerSupervisor::server_reachable);
        l.server().start_server();
        // Running means that the process was launched. Whether it answers is a separate matter,
        // reported later by server_reachable.
        QVERIFY(l.server().is_server_running());
        const QString python = fx.installation + u"/env/bin/python"_qs;
        // The fixture has no API keys and uses the dev environment, so the command ends without
        // --use-stored-keys.
        const QString command = python + u' ' + fx.installation + u"/main.py --host 127.0.0.1 --port "_qs
                                + l.settings().port().get() + u" --model-path "_qs + fx.model
                                + u" --environment dev --audio-model stabilityai/stable-audio-open-1.0"_qs;
        QCOMPARE(fx.console_lines().mid(0, 7),
                 (QStringList{info + u"Found Velmora installation at: "_qs + fx.installation,
                              info + u"Hugging Face token added to environment"_qs,
                              info + u"Using Python: "_qs + python,
                              info + u"Starting server from: "_qs + fx.installation,
                              info + u"Development mode: no API keys configured, bypass enabled"_qs,
                              info + u"Command: "_qs + command, success + u"Server started successfully"_qs}));
        QCOMPARE(server_status_text(l.server().status()), u"🟢 Server Running"_qs);
        // The address is set as soon as the process starts, before the server has answered on it.
        QCOMPARE(l.server().server_url().get(), u"http://127.0.0.1:"_qs + l.settings().port().get());
        auto button = [&](const char* name) {
            return l.root()->findChild<QPushButton*>(QString::fromLatin1(name));
        };
        QVERIFY(!button("start_button")->isEnabled());
        QVERIFY(button("stop_button")->isEnabled() && button("restart_button")->isEnabled());
        auto* status = l.root()->findChild<QLabel*>(u"status_label"_qs);
        QCOMPARE(status->palette().color(QPalette::WindowText),
                 readable_shade(QColor(0x00, 0x64, 0x00), status->palette().color(QPalette::Window)));

        QVERIFY(reachable.wait(15000));
        // The server's own line about the probe may come before or after this one.
        QVERIFY(fx.console_lines().contains(success + u"Server is reachable at http://127.0.0.1:"_qs + l.settings().port().get()));
        QVERIFY(fx.console_lines().contains(info + u"[SERVER] INFO: Uvicorn running on http://127.0.0.1:"_qs
                                            + l.settings().port().get() + u" (Press CTRL+C to quit)"_qs));
        // Read only after the server has answered. The record shows what the child really
        // received, where the console shows only what the launcher says it passed.
        const QJsonObject recorded = read_json(record);
        QCOMPARE(recorded.value(u"hf_token"_qs).toString(), u"hf_from_the_entry_0123456789abcdef"_qs);
        QCOMPARE(recorded.value(u"cwd"_qs).toString(), fx.installation);
        QCOMPARE(recorded.value(u"pythonioencoding"_qs).toString(), u"utf-8"_qs);
        // The token must reach the child but not the echoed output. Searching for its beginning
        // also catches a shortened form.
        for (const QString& line : fx.echo_lines())
            QVERIFY(!line.contains(u"hf_from_the_entry"_qs));
        // Taken before the restart, since server_process() refers to the new process afterwards.
        const qint64 first_pid = l.server().server_process()->pid();

        // Restart: the stop lines, a second's pause, the start lines, a new process.
        QSignalSpy reachable_again(&l.server(), &ServerSupervisor::server_reachable);
        // The call does not wait for the new server, hence a second spy created just before it.
        l.server().restart_server();
        QVERIFY(reachable_again.wait(20000));
        const QStringList restart = lines_from(fx.console_lines(), info + u"Restarting server..."_qs);
        QCOMPARE(restart.value(1), info + u"Stopping server..."_qs);
        QVERIFY(restart.contains(success + u"Server stopped"_qs));
        // A missing start line has index -1, which also fails this comparison, so no separate
        // check is needed.
        QVERIFY(restart.indexOf(success + u"Server stopped"_qs) < restart.indexOf(success + u"Server started successfully"_qs));
        // An end that was asked for must not be reported as the server exiting by itself.
        QVERIFY(!restart.join(u'\n').contains(u"Server exited with code"_qs));
        QVERIFY(l.server().server_process()->pid() != first_pid);
        // A new process id alone would not show that the old server is gone, so it is looked up as
        // well.
        QVERIFY(!process_alive(first_pid));

        // Stop.
        QSignalSpy stopped(&l.server(), &ServerSupervisor::server_stopped);
        l.server().stop_server();
        // The signal may already have come during stop_server(), and wait() only notices later
        // ones, so the count is looked at first.
        QVERIFY(stopped.count() == 1 || stopped.wait(8000));
        QCOMPARE(fx.console_lines().last(), success + u"Server stopped"_qs);
        QVERIFY(!l.server().is_server_running());
        QCOMPARE(server_status_text(l.server().status()), u"🔴 Server Stopped"_qs);
        QCOMPARE(l.server().server_url().get(), QString());
        QVERIFY(button("start_button")->isEnabled() && !button("stop_button")->isEnabled());

        // A second stop only warns.
        l.server().stop_server();
        QCOMPARE(fx.console_lines().last(), warning + u"No server process to stop"_qs);
    }

    // How a server that ends without being asked is told: an orderly end after it answered is
    // a stop, any other end after it answered a crash, and an end before it ever answered a
    // failed start with its last lines.
    void server_ends_by_itself_data()
    {
        QTest::addColumn<QByteArray>("exit_after");
        QTest::addColumn<QByteArray>("exit_code");
        QTest::addColumn<QString>("exit_line");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box");  // empty: none
        // The rows differ in two ways. Exit code 0 gets the info prefix and any other here the
        // error prefix; the status says crashed only if the server had answered. The last row
        // exits with 1 and still shows stopped, with a box.
        QTest::newRow("exit 0 after answering") << QByteArray("2") << QByteArray("0")
                                                << info + u"Server exited with code: 0"_qs
                                                << u"🔴 Server Stopped"_qs << QString();
        QTest::newRow("exit 3 after answering") << QByteArray("2") << QByteArray("3")
                                                << error + u"Server exited with code: 3"_qs
                                                << u"💥 Crashed (exit code 3)"_qs << QString();
        QTest::newRow("crash at once") << QByteArray() << QByteArray()
                                       << error + u"Server exited with code: 1"_qs << u"🔴 Server Stopped"_qs
                                       << u"Failed to start server:\nThe server ended before it answered (exit code 1)."_qs;
    }
    void server_ends_by_itself()
    {
        QFETCH(QByteArray, exit_after);
        QFETCH(QByteArray, exit_code);
        QFETCH(QString, exit_line);
        QFETCH(QString, status);
        QFETCH(QString, box);
        InstallationFixture fx;
        Switches sw;
        // An empty `exit_after` selects the crash during start; the other rows let the server
        // answer first and then end with the given code.
        if (exit_after.isEmpty()) {
            sw.set("VELMORA_STANDIN_CRASH", "1");
        } else {
            sw.set("VELMORA_STANDIN_EXIT_AFTER", exit_after);
            sw.set("VELMORA_STANDIN_EXIT_CODE", exit_code);
        }
        QSignalSpy ended(&fx.launcher->server(), &ServerSupervisor::server_ended);
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        QVERIFY(ended.wait(15000));
        const QStringList lines = fx.console_lines();
        const qsizetype at = lines.indexOf(exit_line);
        // The position must be above 0, not just found, because the line before it is read further
        // down.
        QVERIFY2(at > 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.value(at + 1), warning + u"Server process ended"_qs);
        QVERIFY(!fx.launcher->server().is_server_running());
        QCOMPARE(fx.launcher->root()->findChild<QLabel*>(u"status_label"_qs)->text(), status);
        // An empty `box` also means that the server had answered: exactly one reachable signal
        // then, none for a failed start.
        QCOMPARE(reachable.size(), box.isEmpty() ? 1 : 0);
        if (box.isEmpty()) {
            QVERIFY(fx.prompts.shown.isEmpty());
            return;
        }
        // The traceback's last line was still in the pipe when the process ended; the box
        // shows it.
        QVERIFY(lines.contains(error + u"[SERVER ERROR] Traceback (most recent call last):"_qs));
        // The child's last output must stand directly before the exit line, so the output is
        // drained before the end is reported.
        QVERIFY2(lines.value(at - 1).contains(u"RuntimeError"_qs), qPrintable(lines.value(at - 1)));
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].title, u"Error"_qs);
        QVERIFY2(fx.prompts.shown[0].text.startsWith(box), qPrintable(fx.prompts.shown[0].text));
        QVERIFY(fx.prompts.shown[0].text.contains(u"RuntimeError: llama_model_load"_qs));
        // Three lines in a row: the exit code at `at`, the notice that the process ended, then the
        // reason for the failed start.
        QCOMPARE(lines.value(at + 2),
                 error + u"Failed to start server: the server ended before it answered (exit code 1)"_qs);
    }

    // Another program on the configured port: the start is refused before anything runs, with
    // the port and the program named.
    void busy_port_is_refused()
    {
        InstallationFixture fx;
        AnsweringServer other;
        // Listening before the start, so the launcher's own check of the port has to find it.
        QVERIFY(other.listen(QHostAddress::LocalHost, quint16(fx.launcher->settings().port().get().toInt())));
        fx.launcher->server().start_server();
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].title, u"Error"_qs);
        const QString port = fx.launcher->settings().port().get();
        // The other server lives inside this test process, so the holder to be named is the test's
        // own executable and process id.
        const QString holder = QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                               + u" (process "_qs + QString::number(QCoreApplication::applicationPid()) + u')';
        QCOMPARE(fx.prompts.shown[0].text,
                 u"Failed to start server:\nPort "_qs + port + u" is already in use by "_qs + holder
                     + u". Stop that program or choose another port."_qs);
        // The console line begins the reason in lower case and leaves out the advice that the box
        // adds.
        QCOMPARE(fx.console_lines().last(),
                 error + u"Failed to start server: port "_qs + port + u" is already in use by "_qs + holder);
        QVERIFY(!fx.launcher->server().is_server_running());
        QVERIFY(!fx.console_lines().contains(success + u"Server started successfully"_qs));
    }

    // The port is taken after the check, while the server is still loading: the other program's
    // answers do not count, and the server's end is a failed start with its last lines.
    void port_taken_during_start_is_a_failed_start()
    {
        InstallationFixture fx;
        Switches sw;
        // Delays the child's listening, which leaves time to take the port after the launcher has
        // found it free.
        sw.set("VELMORA_STANDIN_LISTEN_DELAY", "2");
        QSignalSpy ended(&fx.launcher->server(), &ServerSupervisor::server_ended);
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        // The start must have passed the port check before the other server is created, or this
        // would repeat the test above.
        QVERIFY(fx.launcher->server().is_server_running());
        AnsweringServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, quint16(fx.launcher->settings().port().get().toInt())));
        QVERIFY(ended.wait(20000));
        // Without this, zero reachable signals would prove nothing: the probe might never have
        // asked.
        QVERIFY(other.answered > 0);  // the probe did ask, and got an answer
        QCOMPARE(reachable.size(), 0);
        const QStringList lines = fx.console_lines();
        QVERIFY(lines.filter(u"Server is reachable"_qs).isEmpty());
        QCOMPARE(fx.prompts.shown.size(), 1);
        QVERIFY2(fx.prompts.shown[0].text.startsWith(u"Failed to start server:\nThe server ended before it answered"_qs),
                 qPrintable(fx.prompts.shown[0].text));
        // The box must carry the child's own complaint about the port, not just the general
        // sentence.
        QVERIFY2(fx.prompts.shown[0].text.contains(u"cannot listen on 127.0.0.1:"_qs), qPrintable(fx.prompts.shown[0].text));
        QCOMPARE(fx.launcher->root()->findChild<QLabel*>(u"status_label"_qs)->text(), u"🔴 Server Stopped"_qs);
    }

    // A server that ignores the termination request is killed after 5 seconds, while the
    // window keeps answering.
    void stubborn_server_is_force_killed()
    {
        InstallationFixture fx;
        Switches sw;
        sw.set("VELMORA_STANDIN_IGNORE_SIGTERM", "1");
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        // The stop is tested on a server that has answered, not on one that is still loading.
        QVERIFY(reachable.wait(15000));

        int ticks = 0;
        // Counts how often the event loop gets its turn. At 100 ms a tick, 4.9 seconds allow about
        // 49, so the 40 required below leave some slack, while a stop that blocked the thread
        // would give almost none.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);
        QElapsedTimer clock;
        clock.start();
        QSignalSpy stopped(&fx.launcher->server(), &ServerSupervisor::server_stopped);
        fx.launcher->server().stop_server();
        QVERIFY(stopped.wait(10000));
        // Prints the console when the stop came too early, because the check that follows reports
        // only that the time was too short.
        if (clock.elapsed() < 4900) {
            for (const QString& line : fx.console_lines())
                qWarning("%s", qPrintable(line));
        }
        // Slightly under the 5 seconds, as timers may fire a little early.
        QVERIFY(clock.elapsed() >= 4900);
        QVERIFY2(ticks >= 40, qPrintable(QString::number(ticks)));  // the event loop ran meanwhile
        const QStringList lines = lines_from(fx.console_lines(), info + u"Stopping server..."_qs);
        // This comes before last(), which must not be called on the empty list that lines_from()
        // returns when the stop line is missing.
        QVERIFY(lines.contains(warning + u"Server force-killed"_qs));
        QCOMPARE(lines.last(), success + u"Server stopped"_qs);
        QVERIFY(lines.indexOf(warning + u"Server force-killed"_qs) < lines.indexOf(success + u"Server stopped"_qs));
    }

    // The server starts a child of its own here, and stopping the server has to end that one too.
    // The same run prints invalid UTF-8, which must appear as replacement characters without
    // losing the rest of the line.
    void stop_leaves_no_orphan_and_bad_bytes_are_replaced()
    {
        InstallationFixture fx;
        Switches sw;
        const QString child_file = fx.home.filePath(u"child.pid"_qs);
        sw.set("VELMORA_STANDIN_CHILD", "1");
        sw.set("VELMORA_STANDIN_CHILD_PID_FILE", child_file.toUtf8());
        sw.set("VELMORA_STANDIN_BAD_UTF8", "1");
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        QVERIFY(reachable.wait(15000));
        QVERIFY(fx.console_lines().contains(info + u"[SERVER] bad bytes: \uFFFD\uFFFD end"_qs));
        QFile f(child_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The text is trimmed before conversion. Unreadable text becomes 0, which process_alive()
        // reports as not alive.
        const qint64 child = f.readAll().trimmed().toLongLong();
        // The child must be seen alive first, or its absence after the stop would prove nothing.
        QVERIFY(process_alive(child));

        QSignalSpy stopped(&fx.launcher->server(), &ServerSupervisor::server_stopped);
        fx.launcher->server().stop_server();
        QVERIFY(stopped.wait(8000));
        // Polls for up to 2 seconds, since the child may disappear slightly later than the
        // server's stop is signalled.
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(child), 2000);
        QVERIFY(port_free(fx.launcher->settings().port().get().toInt()));
    }

    // A burst of output arrives whole and in order.
    void flood_arrives_complete_and_in_order()
    {
        InstallationFixture fx;
        Switches sw;
        sw.set("VELMORA_STANDIN_FLOOD", "20000");
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        QVERIFY(reachable.wait(20000));
        // The server can be reachable while output is still on its way, so the test waits for the
        // last line before counting.
        QTRY_VERIFY_WITH_TIMEOUT(fx.console_lines().contains(info + u"[SERVER] flood line 20000"_qs), 10000);
        const QStringList flood = fx.console_lines().filter(u"[SERVER] flood line "_qs);
        QCOMPARE(flood.size(), 20000);
        for (int i = 0; i < flood.size(); ++i)
            QCOMPARE(flood[i], info + u"[SERVER] flood line "_qs + QString::number(i + 1));
    }

    void production_passes_stored_keys_and_asks_nothing()
    {
        InstallationFixture fx;
        fx.launcher->settings().environment().set(u"prod"_qs);
        fx.launcher->server().start_server();
        // Read straight after the call, without waiting: the mode and command lines are written
        // during the start itself.
        const QStringList lines = fx.console_lines();
        QVERIFY(lines.contains(info + u"Production mode: using stored API keys"_qs));
        // value(0) gives an empty string when there is no command line, so the next check fails
        // cleanly.
        const QString command = lines.filter(u"Command: "_qs).value(0);
        QVERIFY2(command.endsWith(u" --use-stored-keys"_qs), qPrintable(command));
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    // Development mode with stored keys: the window asks before the start, after its checks.
    void development_mode_question_data()
    {
        // An invalid QVariant marks the refused start. That row returns before `stored_keys` is
        // used, so its value there has no effect.
        QTest::addColumn<QVariant>("answer");  // none: the start is refused before the question
        QTest::addColumn<bool>("stored_keys");
        QTest::newRow("yes") << QVariant(true) << true;
        QTest::newRow("no") << QVariant(false) << false;
        QTest::newRow("refused start") << QVariant() << false;
    }
    void development_mode_question()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, stored_keys);
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        // One saved key is enough to make development mode ask; the list is then loaded again
        // before the start.
        QVERIFY(l.keys().save_api_key_advanced(l.keys().generate_unique_api_key(), u"Studio"_qs, false, 0));
        l.keys().load_api_keys();
        if (!answer.isValid())
            l.settings().model_path().set(QString());
        else
            fx.prompts.queue(answer);
        // This goes through the launcher's own start, which puts the question. The other tests
        // call the supervisor's start_server() directly and so see no question.
        l.start_server();
        // The empty model path must lead to the error box alone: a start that cannot happen should
        // not ask about keys first.
        if (!answer.isValid()) {
            QCOMPARE(fx.prompts.shown.size(), 1);
            QCOMPARE(fx.prompts.shown[0].kind, u"error"_qs);
            return;
        }
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"yes_no"_qs);
        QCOMPARE(fx.prompts.shown[0].title, u"Development Mode"_qs);
        QCOMPARE(fx.prompts.shown[0].text,
                 u"You have API keys configured.\n\nUse stored API keys for authentication?\n\n"
                 "• Yes: Use API authentication\n• No: Development bypass (no auth)"_qs);
        const QStringList lines = fx.console_lines();
        QVERIFY(lines.contains(info + (stored_keys ? u"Development mode: using stored API keys"_qs
                                                   : u"Development mode: authentication bypass enabled"_qs)));
        // The answer has to show in the command as well as in the console line: yes adds the flag,
        // no leaves it out.
        QCOMPARE(lines.filter(u"Command: "_qs).value(0).endsWith(u" --use-stored-keys"_qs), stored_keys);
        QVERIFY(l.server().is_server_running());
    }

    void token_from_the_database_when_the_entry_is_empty()
    {
        InstallationFixture fx;
        fx.launcher->settings().hf_token_var().set(u"hf_stored_token_abcdefghijklmnopqrstu"_qs);
        QVERIFY(fx.launcher->settings().save_hf_token());
        // With the variable removed and the entry emptied next, the saved token is the one source
        // left. Both must happen after the save, which takes its value from the entry.
        qunsetenv("HF_TOKEN");
        fx.launcher->settings().hf_token_var().set(QString());
        Switches sw;
        const QString record = fx.home.filePath(u"record.json"_qs);
        sw.set("VELMORA_STANDIN_RECORD", record.toUtf8());
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->server().start_server();
        QVERIFY(fx.console_lines().contains(info + u"Hugging Face token loaded from database"_qs));
        QVERIFY(reachable.wait(15000));
        QCOMPARE(read_json(record).value(u"hf_token"_qs).toString(), u"hf_stored_token_abcdefghijklmnopqrstu"_qs);
    }

    void closing_with_a_running_server()
    {
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.server().start_server();
        QVERIFY(l.server().is_server_running());
        QSignalSpy ended(&l, &VelmoraLauncher::main_loop_ended);
        // The answer is queued before on_closing(), because the question is asked and answered
        // within that call.
        fx.prompts.queue(false);  // Cancel
        l.on_closing();
        QCOMPARE(fx.prompts.shown.last().kind, u"ok_cancel"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Quit"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Server is running. Stop it and quit?"_qs);
        // Cancel must change nothing: the server keeps running and the main loop has not ended.
        QVERIFY(l.server().is_server_running());
        QCOMPARE(ended.count(), 0);

        fx.prompts.queue(true);  // OK: stop, a second's pause, then the end
        QElapsedTimer clock;
        clock.start();
        l.on_closing();
        QVERIFY(ended.wait(10000));
        // Only a lower bound, for the pause of one second; the time taken by the stop itself comes
        // on top.
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY(!l.server().is_server_running());
        QVERIFY(fx.console_lines().contains(success + u"Server stopped"_qs));
    }
};

// Unlike the other two test programs, this one needs the full application object, since it works
// with real widgets such as labels and buttons.
QTEST_MAIN(TestServerSupervision)
#include "test_server_supervision.moc"
