// The launcher never leaves its server behind: a termination signal stops it like "Quit", a
// closed standard output does not end the launcher, and a launcher killed outright takes its
// server with it.
#include "installation_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the state letter from /proc, so it works on Linux alone. It judges by process id, which
// tells nothing about who started the process.
bool process_alive(qint64 pid)
{
    // A zombie counts as gone: it holds no port and runs nothing.
    QFile stat(u"/proc/%1/stat"_qs.arg(pid));
    // A process that has ended and been reaped has no /proc entry.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads like 42 (name) S 1, and the name may itself contain blanks or brackets.
    // Searching for the last bracket finds the true end of the name; two characters on is the
    // state letter.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// Tries to listen on the IPv4 loopback address. The probe closes when it goes out of scope, so
// asking does not keep the port taken.
bool port_free(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

// Reads lines from `fd` until one starts with `prefix` or the time is up.
QByteArray read_until(int fd, const QByteArray& prefix, int timeout_ms)
{
    // Keeps all that was read so far, because one line may arrive in several pieces.
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 200 ms at a time lets the loop look at the clock again even when nothing
        // arrives.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Zero means that every writer has closed the pipe, so no line can come any more and
        // waiting out the time would be pointless.
        if (n <= 0)
            break;
        buffer.append(chunk, n);
        for (const QByteArray& line : buffer.split('\n'))
            if (line.startsWith(prefix))
                return line;
    }
    return {};
}

}  // namespace

class TestLauncherExit : public QObject {
    Q_OBJECT
private slots:
    // An orderly case must end with exit code 0 and its server already stopped. SIGKILL cannot be
    // caught, so there the launcher runs no shutdown code and the server has to go by other means.
    void server_goes_with_the_launcher_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<bool>("close_output");
        QTest::addColumn<bool>("orderly");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << true;
        QTest::newRow("SIGINT") << int(SIGINT) << false << true;
        QTest::newRow("SIGHUP after its output was closed") << int(SIGHUP) << true << true;
        QTest::newRow("SIGKILL") << int(SIGKILL) << false << false;
    }
    void server_goes_with_the_launcher()
    {
        QFETCH(int, signal_number);
        QFETCH(bool, close_output);
        QFETCH(bool, orderly);
        InstallationFixture fx;
        const QString model = fx.model;
        const int port = InstallationFixture::free_port();
        const QString installation = fx.installation;
        fx.launcher.reset();  // only the probe's launcher runs

        int out[2];
        QVERIFY(::pipe(out) == 0);
        const QByteArray exe = qgetenv("VELMORA_SIGNAL_PROBE");
        // The arguments are converted before the fork, since the child of a process that may have
        // threads should do little more than plain system calls before exec.
        const QByteArray model_arg = model.toLocal8Bit();
        const QByteArray port_arg = QByteArray::number(port);
        const QByteArray cwd = installation.toLocal8Bit();
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // The child leaves by _exit, so it does not run the exit handlers or flush the buffers
            // it inherited from the test.
            if (::chdir(cwd.constData()) != 0)
                ::_exit(126);
            ::execl(exe.constData(), exe.constData(), model_arg.constData(), port_arg.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own writing end, so a probe that dies early ends the read at
        // once instead of after 30 seconds.
        const QByteArray ready = read_until(out[0], "READY ", 30000);
        QVERIFY2(!ready.isEmpty(), "the probe's server did not come up");
        // Skips the six characters of the prefix: READY 4711 gives process id 4711.
        const qint64 server = ready.mid(6).trimmed().toLongLong();
        QVERIFY(process_alive(server));
        // Shows that the server really holds the port; otherwise finding it free at the end would
        // prove nothing.
        QVERIFY(!port_free(port));

        // This was the last reading end, so from here on a write by the launcher raises SIGPIPE,
        // which by default ends a process.
        if (close_output)
            ::close(out[0]);  // whoever read the launcher's output went away
        ::kill(child, signal_number);

        int status = 0;
        QElapsedTimer timer;
        timer.start();
        pid_t waited = 0;
        // WNOHANG returns 0 while the child still runs, so a launcher that hangs costs 15 seconds
        // and not the whole test run.
        while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && timer.elapsed() < 15000)
            QThread::msleep(50);
        // The child is killed and reaped before failing, because QFAIL returns from the test at
        // once.
        if (waited == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            QFAIL("the launcher did not exit");
        }
        if (orderly) {
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
            QVERIFY(!process_alive(server));  // stopped before the launcher ended
        } else {
            // After SIGKILL nobody waits for the server, so it may outlive the launcher for a
            // moment; the orderly branch allows no such delay.
            QTRY_VERIFY_WITH_TIMEOUT(!process_alive(server), 5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(port_free(port), 5000);
        // Closes the reading end unless it was closed above, so the descriptor is not closed
        // twice.
        if (!close_output)
            ::close(out[0]);
    }
};

QTEST_MAIN(TestLauncherExit)
#include "test_launcher_exit.moc"
