/*
 * Runs the launcher's pipe and process-tree code and the installer's tool runner against real
 * processes, and checks what can be seen from outside: bytes, exit statuses and live pids.
 * PipeReader drains an OutputPipe on a second thread while the test thread polls it. The two
 * process-tree tests learn the grandchild's pid from a file named after the pid file plus
 * ".child", then poll until that process is gone.
 */
#include "installer/platform/process_runner.h"
#include "launcher/server/output_pipe.h"
#include "launcher/server/server_child.h"
#include "launcher/settings/config_location.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "windows_process.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

// What only Windows does, run for real (under Wine on Linux): job objects, the output pipe,
// APPDATA, and windowed programs that still answer on the console they are started from.

namespace {

QString standin()
{
    return qEnvironmentVariable("VELMORA_WINDOWS_STANDIN");
}

// Reads a pipe on its own thread until it ends, as the launcher's output reader does.
class PipeReader {
public:
    explicit PipeReader(OutputPipe& pipe) : pipe_(pipe), thread_([this] { run(); }) {}
    ~PipeReader()
    {
        // Stopping comes before joining: a read blocked on a pipe that still has a writer would
        // otherwise keep join() waiting. A test may have stopped the pipe already, so a second
        // stop() has to be harmless. The pipe must outlive the reader, which is why tests declare
        // it first.
        pipe_.stop();
        thread_.join();
    }
    QByteArray bytes() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    bool finished() const { return finished_.load(); }
    OutputPipe::Read outcome() const { return outcome_.load(); }

private:
    void run()
    {
        char buffer[256];
        for (;;) {
            qsizetype count = 0;
            const OutputPipe::Read read = pipe_.read(buffer, sizeof buffer, count);
            if (read != OutputPipe::Read::Data) {
                // The outcome is stored before the flag, so a test that sees finished() true reads
                // the final outcome and not the initial Failed.
                outcome_ = read;
                finished_ = true;
                return;
            }
            // Locked only once a read has returned, so bytes() never waits behind a blocked read.
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, count);
        }
    }

    OutputPipe& pipe_;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    std::atomic<bool> finished_{false};
    std::atomic<OutputPipe::Read> outcome_{OutputPipe::Read::Failed};
    // Declared last because members are built in declaration order: the thread enters run() at
    // once and uses the mutex, buffer and atomics above.
    std::thread thread_;
};

void write_to(const OutputPipe& pipe, const QByteArray& bytes)
{
    DWORD written = 0;
    QVERIFY(WriteFile(reinterpret_cast<HANDLE>(pipe.write_end()), bytes.constData(), DWORD(bytes.size()),
                      &written, nullptr));
    QCOMPARE(qsizetype(written), bytes.size());
}

}  // namespace

class TestWindowsRuntime : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QFile::exists(standin()), qPrintable(standin())); }

    void stop_wakes_a_blocked_read()
    {
        OutputPipe pipe;
        PipeReader reader(pipe);
        QTest::qWait(200);  // gives the reader time to block; the outcome holds either way
        QVERIFY(!reader.finished());
        pipe.stop();
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), 10000);
        QCOMPARE(reader.outcome(), OutputPipe::Read::Stopped);
    }

    // Bytes waiting when reading stops are handed out once, and then no more.
    void waiting_bytes_handed_out_once()
    {
        // No reader thread here: writing and stopping before the first read fixes the order. The
        // first read gives Data with count 11, the second Stopped.
        OutputPipe pipe;
        write_to(pipe, "last words\n");
        pipe.stop();
        char buffer[64];
        qsizetype count = 0;
        QCOMPARE(pipe.read(buffer, sizeof buffer, count), OutputPipe::Read::Data);
        QCOMPARE(QByteArray(buffer, count), QByteArray("last words\n"));
        QCOMPARE(pipe.read(buffer, sizeof buffer, count), OutputPipe::Read::Stopped);
    }

    // The server's output comes through the pipe, its own and its child's; terminating it ends
    // the whole tree, and with the last writer gone the output ends.
    void server_tree_ends_with_its_output()
    {
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(u"server.pid"_qs);
        auto pipe = std::make_unique<OutputPipe>();
        ServerChild child;
        QProcess process;
        // With forwarded channels QProcess captures nothing itself, leaving the output to be read
        // from the OutputPipe.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setProgram(standin());
        process.setArguments({u"--print"_qs, u"server line"_qs, u"--spawn"_qs, u"--pid-file"_qs, pid_file});
        child.prepare(process, *pipe);
        process.start();
        QVERIFY(process.waitForStarted(20000));
        // This process holds a write end too. Left open, it would keep the pipe from ending after
        // the tree is gone, and the reader would never report End.
        pipe->close_write_end();
        // The process id is valid only once the process has started, hence the wait above.
        child.started(process.processId());

        PipeReader reader(*pipe);
        QTRY_VERIFY_WITH_TIMEOUT(reader.bytes().contains("child ready"), 30000);
        QVERIFY(reader.bytes().contains("server line"));
        // The pid must be known and seen alive before terminate(); otherwise the later check for a
        // dead grandchild could pass for one that never ran.
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(pid_file + u".child"_qs) != 0, 30000);
        const DWORD grandchild = pid_in(pid_file + u".child"_qs);
        QVERIFY(alive(grandchild));

        child.terminate();
        QVERIFY(process.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), 30000);
        // End, not Stopped: nobody has called stop() yet, so the reader finished because the last
        // writer closed.
        QCOMPARE(reader.outcome(), OutputPipe::Read::End);
    }

    // A tool that outlives its time-out is ended with everything it started.
    void time_out_ends_the_whole_tree()
    {
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(u"tool.pid"_qs);
        RunOptions options;
        options.timeout_seconds = 3;
        try {
            safe_subprocess_run({standin(), u"--spawn"_qs, u"--pid-file"_qs, pid_file}, options);
            QFAIL("the tool was not timed out");
        } catch (const CommandTimeoutError& error) {
            QVERIFY2(error.message().startsWith(u"Command timed out after "_qs), qPrintable(error.message()));
        }
        // Read once, without polling, since the tool is over by now. A zero would make the wait
        // below meaningless, so it fails with its own message.
        const DWORD grandchild = pid_in(pid_file + u".child"_qs);
        QVERIFY2(grandchild != 0, "the tool's own child never started");
        QTRY_VERIFY_WITH_TIMEOUT(!alive(grandchild), 20000);
    }

    void tool_status_and_output()
    {
        RunOptions options = captured_output(60);
        const CommandResult result =
            safe_subprocess_run({standin(), u"--print"_qs, u"héllo wörld"_qs, u"--exit"_qs, u"7"_qs}, options);
        // A non-zero status comes back in the result here and is not thrown.
        QCOMPARE(result.exit_status, 7);
        // Only the plain letters between é and ö are compared, so the check does not depend on how
        // the accented ones were encoded on the way.
        QVERIFY2(result.stdout_text.contains(u"llo w"_qs), qPrintable(result.stdout_text));
    }

    // config.db lives in the roaming profile Windows names in APPDATA.
    void config_folder_under_appdata()
    {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString appdata = environment.value(u"APPDATA"_qs);
        QVERIFY(!appdata.isEmpty());
        const QString folder = config_folder(Os::Windows, environment, QDir::homePath());
        // Both sides are brought to forward slashes first: an APPDATA of
        // C:\Users\me\AppData\Roaming is compared as C:/Users/me/AppData/Roaming/Velmora.
        QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(QDir::fromNativeSeparators(appdata) + u"/Velmora"_qs));
    }

    // Windowed programs have no console of their own, yet answer where their output is sent.
    void windowed_programs_answer_on_their_output_data()
    {
        // Column names and types must match the QFETCH calls in the test below, which runs once
        // for each row.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("launcher --version") << qEnvironmentVariable("VELMORA_LAUNCHER_EXE") << QStringList{u"--version"_qs}
                                            << u"velmora-launcher "_qs;
        QTest::newRow("installer --version") << qEnvironmentVariable("VELMORA_INSTALLER_EXE") << QStringList{u"--version"_qs}
                                             << u"velmora-installer "_qs;
        QTest::newRow("installer --help") << qEnvironmentVariable("VELMORA_INSTALLER_EXE") << QStringList{u"--help"_qs}
                                          << u"--unattended"_qs;
    }
    void windowed_programs_answer_on_their_output()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QProcess process;
        process.start(program, arguments);
        // Also false when the program could not be started, so the message names its path.
        QVERIFY2(process.waitForFinished(60000), qPrintable(program));
        QCOMPARE(process.exitCode(), 0);
        // Standard error is kept apart by default, so only text sent to standard output counts.
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(output.contains(expected), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestWindowsRuntime)
#include "test_windows_runtime.moc"
