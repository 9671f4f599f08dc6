#include "installer/platform/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// A shell script (or a plain file when `executable` is false) in `dir`.
QString write_script(const QString& dir, const QString& name, const QByteArray& body,
                     bool executable = true)
{
    const QString path = dir + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\n" + body + '\n');
    f.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    f.setPermissions(p);
    return path;
}

QString error_kind(const QStringList& command, const RunOptions& options)
{
    try {
        return u"result:"_qs + QString::number(safe_subprocess_run(command, options).exit_status);
    } catch (const CommandNotFoundError&) {
        return u"not found"_qs;
    } catch (const CommandTimeoutError&) {
        return u"timeout"_qs;
    } catch (const CommandFailedError& e) {
        return u"failed:"_qs + QString::number(e.exit_status());
    } catch (const CommandStartError&) {
        return u"cannot start"_qs;
    }
}

bool process_gone(pid_t pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT
private slots:
    // "not found" is decided before the start and told apart from a file that may not be
    // run; a non-zero status is a result unless the caller asked for the check.
    void error_kinds_data()
    {
        QTest::addColumn<QStringList>("command");  // "{dir}" stands for the scripts' folder
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing program on PATH") << QStringList{u"velmora-no-such-tool"_qs} << false << u"not found"_qs;
        QTest::newRow("missing program by path") << QStringList{u"{dir}/absent"_qs} << false << u"not found"_qs;
        QTest::newRow("no run bit, by path") << QStringList{u"{dir}/plain"_qs} << false << u"cannot start"_qs;
        QTest::newRow("no run bit, on PATH") << QStringList{u"plain"_qs} << false << u"cannot start"_qs;
        QTest::newRow("a folder, by path") << QStringList{u"{dir}"_qs} << false << u"cannot start"_qs;
        QTest::newRow("exit 1 without check") << QStringList{u"fail"_qs} << false << u"result:1"_qs;
        QTest::newRow("exit 1 with check") << QStringList{u"fail"_qs} << true << u"failed:1"_qs;
        QTest::newRow("exit 0 with check") << QStringList{u"ok"_qs} << true << u"result:0"_qs;
        QTest::newRow("killed by a signal") << QStringList{u"{dir}/suicide"_qs} << false << u"result:-9"_qs;
        QTest::newRow("killed, with check") << QStringList{u"suicide"_qs} << true << u"failed:-9"_qs;
        // The file is there, but exec() finds no interpreter for it: the tool is not installed.
        QTest::newRow("missing interpreter, on PATH") << QStringList{u"orphan"_qs} << false << u"not found"_qs;
        QTest::newRow("missing interpreter, by path") << QStringList{u"{dir}/orphan"_qs} << true << u"not found"_qs;
    }
    void error_kinds()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, check);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        write_script(dir.path(), u"plain"_qs, "exit 0", false);
        write_script(dir.path(), u"fail"_qs, "echo out; echo err >&2; exit 1");
        write_script(dir.path(), u"ok"_qs, "exit 0");
        write_script(dir.path(), u"suicide"_qs, "kill -KILL $$");
        QFile orphan(dir.filePath(u"orphan"_qs));
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write("#!/nonexistent/velmora-interpreter\nexit 0\n");
        orphan.close();
        orphan.setPermissions(orphan.permissions() | QFile::ExeOwner);
        command.replaceInStrings(u"{dir}"_qs, dir.path());
        RunOptions options;
        options.check = check;
        options.capture = true;
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, dir.path());
        options.environment = env;
        QCOMPARE(error_kind(command, options), expected);
    }

    // A given environment without PATH finds nothing, even what the installer's PATH holds.
    void environment_without_path_searches_nothing()
    {
        QTemporaryDir dir;
        write_script(dir.path(), u"ok"_qs, "exit 0");
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8());
        RunOptions options;
        QProcessEnvironment env;
        env.insert(u"HOME"_qs, dir.path());
        options.environment = env;
        const QString without_path = error_kind({u"ok"_qs}, options);
        env.insert(u"PATH"_qs, QString());
        options.environment = env;
        const QString empty_path = error_kind({u"ok"_qs}, options);
        const QString inherited = error_kind({u"ok"_qs}, {});
        qputenv("PATH", saved);
        QCOMPARE(without_path, u"not found"_qs);
        QCOMPARE(empty_path, u"not found"_qs);
        QCOMPARE(inherited, u"result:0"_qs);
    }

    // A missing working folder is no missing program, though exec() never runs either.
    void missing_working_folder_is_no_missing_program()
    {
        QTemporaryDir dir;
        const QString ok = write_script(dir.path(), u"ok"_qs, "exit 0");
        RunOptions options;
        options.working_folder = dir.filePath(u"gone"_qs);
        try {
            safe_subprocess_run({ok}, options);
            QFAIL("the child started");
        } catch (const CommandNotFoundError& e) {
            QFAIL(qPrintable(e.message()));
        } catch (const CommandStartError& e) {
            QVERIFY2(e.message().contains(ok), qPrintable(e.message()));
        }
    }

    void failed_check_carries_status_and_output()
    {
        QTemporaryDir dir;
        const QString fail = write_script(dir.path(), u"fail"_qs, "echo out; echo err >&2; exit 1");
        RunOptions options;
        options.check = true;
        options.capture = true;
        try {
            safe_subprocess_run({fail, u"--flag"_qs}, options);
            QFAIL("no CommandFailedError");
        } catch (const CommandFailedError& e) {
            QCOMPARE(e.exit_status(), 1);
            QCOMPARE(e.stdout_text(), u"out\n"_qs);
            QCOMPARE(e.stderr_text(), u"err\n"_qs);
            QVERIFY2(e.message().contains(fail + u" --flag"_qs), qPrintable(e.message()));
        }
    }

    // The caller hears of the time-out only once the child is gone, on the UI thread as on a
    // plain thread that has no event loop.
    void timeout_kills_and_reaps_the_child_data()
    {
        QTest::addColumn<bool>("plain_thread");
        QTest::newRow("calling thread") << false;
        QTest::newRow("plain std::thread") << true;
    }
    void timeout_kills_and_reaps_the_child()
    {
        QFETCH(bool, plain_thread);
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(u"pid"_qs);
        const QString sleeper = write_script(
            dir.path(), u"sleeper"_qs, "echo $$ > \"$1\"; exec /bin/sleep 30");
        QString outcome;
        double reported = 0;
        qint64 elapsed = 0;
        auto attempt = [&] {
            RunOptions options;
            options.capture = true;
            options.timeout_seconds = 0.3;
            QElapsedTimer timer;
            timer.start();
            try {
                safe_subprocess_run({sleeper, pid_file}, options);
                outcome = u"finished"_qs;
            } catch (const CommandTimeoutError& e) {
                outcome = u"timeout"_qs;
                reported = e.timeout_seconds();
                QFile f(pid_file);
                f.open(QIODevice::ReadOnly);
                if (!process_gone(pid_t(f.readAll().trimmed().toLongLong())))
                    outcome = u"timeout, child still there"_qs;
            }
            elapsed = timer.elapsed();
        };
        if (plain_thread) {
            std::thread worker(attempt);
            worker.join();
        } else {
            attempt();
        }
        QCOMPARE(outcome, u"timeout"_qs);
        QCOMPARE(reported, 0.3);
        QVERIFY2(elapsed >= 300 && elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    void capture_decodes_text_and_keeps_streams_apart()
    {
        QTemporaryDir dir;
        const QString talker = write_script(
            dir.path(), u"talker"_qs,
            "printf 'caf\\303\\251 \\342\\234\\223\\r\\nline two\\r'; printf 'problem\\r\\n' >&2");
        RunOptions options;
        options.capture = true;
        const CommandResult result = safe_subprocess_run({talker}, options);
        QCOMPARE(result.exit_status, 0);
        QCOMPARE(result.stdout_text, u"café ✓\nline two\n"_qs);
        QCOMPARE(result.stderr_text, u"problem\n"_qs);

        const CommandResult uncaptured = safe_subprocess_run({talker}, {});
        QVERIFY(uncaptured.stdout_text.isEmpty() && uncaptured.stderr_text.isEmpty());
    }

    // Every word reaches the child as it is: nothing is read by a shell on the way.
    void arguments_reach_the_child_verbatim()
    {
        QTemporaryDir dir;
        const QString echo = write_script(dir.path(), u"echo-args"_qs, "printf '%s\\0' \"$@\"");
        const QString marker = dir.filePath(u"touched"_qs);
        const QStringList words{u"two words"_qs, u"\"quoted\""_qs, u"it's"_qs, u"back\\slash\\"_qs,
                                u"$(touch "_qs + marker + u')', u"; touch "_qs + marker, u"*"_qs,
                                QString(), u"line\nbreak"_qs, u"Grüße"_qs};
        RunOptions options;
        options.capture = true;
        const CommandResult result = safe_subprocess_run(QStringList{echo} + words, options);
        QStringList received = result.stdout_text.split(QChar(0));
        received.removeLast();  // after the last NUL
        QCOMPARE(received, words);
        QVERIFY(!QFile::exists(marker));
    }

    // An address from outside may carry a password; no text that shows a command may.
    void credentials_are_masked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("user and password") << u"git clone -- http://user:pw@host/repo.git F"_qs
                                           << u"git clone -- http://***@host/repo.git F"_qs;
        QTest::newRow("token alone") << u"https://ghp_token@github.com/o/r.git"_qs
                                     << u"https://***@github.com/o/r.git"_qs;
        QTest::newRow("at sign in password") << u"https://u:p@ss@host:8080/x"_qs << u"https://***@host:8080/x"_qs;
        QTest::newRow("index-url value") << u"pip install x --index-url=https://u:p@idx/simple"_qs
                                         << u"pip install x --index-url=https://***@idx/simple"_qs;
        QTest::newRow("extra-index-url word") << u"--extra-index-url https://u:p@idx/simple"_qs
                                              << u"--extra-index-url https://***@idx/simple"_qs;
        QTest::newRow("environment assignment") << u"PIP_INDEX_URL=http://u:p@idx/simple/"_qs
                                                << u"PIP_INDEX_URL=http://***@idx/simple/"_qs;
        QTest::newRow("two addresses") << u"a http://u:p@h1/ b ssh://git:x@h2/r"_qs
                                       << u"a http://***@h1/ b ssh://***@h2/r"_qs;
        QTest::newRow("at sign in the path") << u"https://host/users/@me"_qs << u"https://host/users/@me"_qs;
        QTest::newRow("scp-like") << u"git@github.com:o/r.git"_qs << u"git@github.com:o/r.git"_qs;
        QTest::newRow("plain") << u"https://host/x.git"_qs << u"https://host/x.git"_qs;
    }
    void credentials_are_masked()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(mask_credentials(text), masked);
        QCOMPARE(command_text(text.split(u' ')), masked);
    }

    // Every message the runner words itself names the command without its password.
    void runner_messages_mask_credentials_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("cancel") << u"cancel"_qs;
        QTest::newRow("cancelled before the start") << u"cancelled before"_qs;
        QTest::newRow("time-out") << u"timeout"_qs;
        QTest::newRow("failure") << u"failure"_qs;
    }
    void runner_messages_mask_credentials()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString tool = write_script(dir.path(), u"tool"_qs, path == u"failure"_qs ? "exit 3" : "exec /bin/sleep 30");
        const QStringList command{tool, u"clone"_qs, u"--"_qs, u"http://user:hunter2@127.0.0.1/repo.git"_qs};
        RunOptions options;
        options.capture = true;
        options.check = true;
        options.cancellation = std::make_shared<RunCancellation>();
        if (path == u"timeout"_qs)
            options.timeout_seconds = 0.2;
        if (path == u"cancelled before"_qs)
            options.cancellation->cancel();
        std::thread canceller;
        if (path == u"cancel"_qs)
            canceller = std::thread([c = options.cancellation] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                c->cancel();
            });
        QString message;
        try {
            safe_subprocess_run(command, options);
        } catch (const VelmoraError& e) {
            message = e.message();
        }
        if (canceller.joinable())
            canceller.join();
        QVERIFY2(!message.isEmpty(), "no error");
        QVERIFY2(!message.contains(u"hunter2"_qs), qPrintable(message));
        QVERIFY2(message.contains(u" clone -- http://***@127.0.0.1/repo.git"_qs), qPrintable(message));
    }

    void environment_and_working_folder()
    {
        QTemporaryDir bin;
        QTemporaryDir work;
        write_script(bin.path(), u"show-env"_qs, "printf '%s|%s|%s' \"$VELMORA_PROBE\" \"$HOME\" \"$(pwd)\"");
        write_script(work.path(), u"local-tool"_qs, "printf local");
        RunOptions options;
        options.capture = true;
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, bin.path());
        env.insert(u"VELMORA_PROBE"_qs, u"given"_qs);
        options.environment = env;
        options.working_folder = work.path();
        // The bare name is found on the given environment's PATH, not the installer's.
        const CommandResult shown = safe_subprocess_run({u"show-env"_qs}, options);
        QCOMPARE(shown.stdout_text, u"given||"_qs + QDir(work.path()).canonicalPath());
        // A relative path is read from the working folder, as the child would see it.
        QCOMPARE(safe_subprocess_run({u"./local-tool"_qs}, options).stdout_text, u"local"_qs);
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_process_runner.moc"
