#include "installer/platform/process_runner.h"

#include "installer/steps/install_context.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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

struct ProcessEntry {
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QString name;
};

// Every live process of the machine (zombies waiting for a reaper are no longer running).
QList<ProcessEntry> process_table()
{
    QList<ProcessEntry> table;
    for (const QString& name : QDir(u"/proc"_qs).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_qs.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields.at(0) == "Z" || fields.at(0) == "X")
            continue;
        table.append({pid, fields.at(1).toLongLong(), fields.at(2).toLongLong(),
                      QString::fromUtf8(text.mid(open + 1, close - open - 1))});
    }
    return table;
}

QList<ProcessEntry> descendants_of(qint64 root)
{
    const QList<ProcessEntry> table = process_table();
    QList<ProcessEntry> found;
    QSet<qint64> parents{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& entry : table) {
            if (parents.contains(entry.parent) && !parents.contains(entry.pid)) {
                parents.insert(entry.pid);
                found.append(entry);
                grew = true;
            }
        }
    }
    return found;
}

// What is left of a run: the processes seen in it, and any process of their groups.
QStringList left_over(const QList<ProcessEntry>& seen, const QSet<qint64>& groups)
{
    QSet<qint64> pids;
    for (const ProcessEntry& entry : seen)
        pids.insert(entry.pid);
    QStringList left;
    for (const ProcessEntry& entry : process_table())
        if (pids.contains(entry.pid) || groups.contains(entry.group))
            left << u"%1 %2 (group %3)"_qs.arg(entry.pid).arg(entry.name).arg(entry.group);
    return left;
}

QString python_program()
{
    const QString configured = qEnvironmentVariable("VELMORA_PYTHON");
    return configured.isEmpty() ? u"python3"_qs : configured;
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

    // The installer blocks the termination signals on every thread but one and may ignore
    // others; a tool must start with neither, or `kill` and Ctrl+C would not reach it.
    void child_starts_with_default_signal_state()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int s : {SIGHUP, SIGINT, SIGTERM})
            sigaddset(&blocked, s);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
        const auto old_usr1 = ::signal(SIGUSR1, SIG_IGN);
        // A signal the C library keeps for itself, ignored by whatever started the installer
        // (a CI runner does this), is inherited too; the C library will not set it, the kernel will.
        const int reserved = SIGRTMIN - 1;
        struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            unsigned long mask;
        } ignore{SIG_IGN, 0, nullptr, 0}, old_reserved{};
        QCOMPARE(::syscall(SYS_rt_sigaction, reserved, &ignore, &old_reserved, sizeof ignore.mask), 0L);
        RunOptions options;
        options.capture = true;
        const CommandResult result = safe_subprocess_run({u"/bin/cat"_qs, u"/proc/self/status"_qs}, options);
        ::syscall(SYS_rt_sigaction, reserved, &old_reserved, nullptr, sizeof ignore.mask);
        ::signal(SIGUSR1, old_usr1);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        const QStringList lines = result.stdout_text.split(u'\n');
        QCOMPARE(lines.filter(QRegularExpression(u"^SigBlk:"_qs)), QStringList{u"SigBlk:\t0000000000000000"_qs});
        QCOMPARE(lines.filter(QRegularExpression(u"^SigIgn:"_qs)), QStringList{u"SigIgn:\t0000000000000000"_qs});
    }

    // A Python tool imports from its working folder first: the folder the installer was
    // started from (a `token.py` among the user's downloads) must never be it.
    void tools_never_run_in_the_callers_folder_data()
    {
        QTest::addColumn<bool>("in_a_run");
        QTest::newRow("a command of its own") << false;
        QTest::newRow("a command of an installation") << true;
    }
    void tools_never_run_in_the_callers_folder()
    {
        QFETCH(bool, in_a_run);
        QTemporaryDir callers, install;
        QFile token(callers.filePath(u"token.py"_qs));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("raise SystemExit('the caller\\'s token.py was imported')\n");
        token.close();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(callers.path()));
        const QStringList command{python_program(), u"-c"_qs,
                                  u"import os, tokenize; print(os.getcwd())"_qs};
        CommandResult result;
        try {
            RunOptions options;
            options.capture = true;
            if (in_a_run) {
                InstallContext context;
                context.set_work_folder(install.path());
                result = context.run(command, options);
            } else {
                result = safe_subprocess_run(command, options);
            }
        } catch (...) {
            QDir::setCurrent(previous);
            throw;
        }
        QDir::setCurrent(previous);
        QVERIFY2(result.exit_status == 0, qPrintable(result.stderr_text));
        const QString folder = result.stdout_text.trimmed();
        QCOMPARE(folder, in_a_run ? QDir(install.path()).canonicalPath() : QDir::rootPath());
    }

    // A step's command sees the run's environment (found on its PATH, with its variables)
    // unless the step gives one of its own; an empty one is the installer's, inherited.
    void commands_of_a_run_see_its_environment_data()
    {
        QTest::addColumn<QString>("step_value");    // empty: the run has no environment of its own
        QTest::addColumn<QString>("caller_value");  // empty: the caller gives none
        QTest::addColumn<QString>("seen");
        QTest::newRow("the run's") << u"run"_qs << QString() << u"run"_qs;
        QTest::newRow("the caller's") << u"run"_qs << u"caller"_qs << u"caller"_qs;
        QTest::newRow("the installer's own") << QString() << QString() << u"own"_qs;
    }
    void commands_of_a_run_see_its_environment()
    {
        QFETCH(QString, step_value);
        QFETCH(QString, caller_value);
        QFETCH(QString, seen);
        QTemporaryDir dir;
        write_script(dir.path(), u"velmora-env-probe"_qs, "printf '%s\\n' \"$VELMORA_PROBE\"");
        const auto environment = [&](const QString& value) {
            QProcessEnvironment e;
            e.insert(u"PATH"_qs, dir.path());
            e.insert(u"VELMORA_PROBE"_qs, value);
            return e;
        };
        InstallContext context;
        if (!step_value.isEmpty())
            context.environment = environment(step_value);
        RunOptions options = captured_output(10);
        if (!caller_value.isEmpty())
            options.environment = environment(caller_value);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toLocal8Bit() + ':' + path);
        qputenv("VELMORA_PROBE", "own");
        CommandResult result;
        try {
            result = context.run({u"velmora-env-probe"_qs}, options);
        } catch (...) {
            qputenv("PATH", path);
            qunsetenv("VELMORA_PROBE");
            throw;
        }
        qputenv("PATH", path);
        qunsetenv("VELMORA_PROBE");
        QCOMPARE(result.exit_status, 0);
        QCOMPARE(result.stdout_text.trimmed(), seen);
    }

    // However the installer dies, no tool of its run is left: neither the tool nor what it
    // started (ensurepip under venv, git-remote-http under git), each in the tool's group.
    void killed_installer_leaves_no_tool_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("started");  // a process whose arrival means the tool is busy
        QTemporaryDir dir;
        QTest::newRow("venv creation") << QStringList{python_program(), u"-m"_qs, u"venv"_qs, u"{dir}/env"_qs}
                                       << u"ensurepip"_qs;
        QTest::newRow("pip against a silent index")
            << QStringList{python_program(), u"-m"_qs, u"pip"_qs, u"download"_qs, u"--no-deps"_qs,
                           u"--retries"_qs, u"0"_qs, u"--index-url"_qs, u"{url}/simple/"_qs, u"-d"_qs,
                           u"{dir}/wheels"_qs, u"torch"_qs}
            << QString();
        QTest::newRow("git clone from a silent host")
            << QStringList{u"git"_qs, u"clone"_qs, u"--"_qs, u"{url}/ormund/zendrel.git"_qs, u"{dir}/clone"_qs}
            << u"git-remote-http"_qs;
    }
    void killed_installer_leaves_no_tool()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, started);
        const QString probe = qEnvironmentVariable("VELMORA_RUNNER_PROBE");
        QVERIFY(!probe.isEmpty());
        // Accepts connections (the system does, from its backlog) and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        for (QString& word : command) {
            word.replace(u"{dir}"_qs, dir.path());
            word.replace(u"{url}"_qs, u"http://127.0.0.1:%1"_qs.arg(silent.serverPort()));
        }
        if (command.first() == python_program() && command.at(2) == u"pip"_qs) {
            QProcess check;
            check.setStandardOutputFile(QProcess::nullDevice());
            check.setStandardErrorFile(QProcess::nullDevice());
            check.start(python_program(), {u"-m"_qs, u"pip"_qs, u"--version"_qs});
            if (!check.waitForFinished(30000) || check.exitCode() != 0)
                QSKIP("this Python has no pip");
        }

        QProcess installer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys())
            if (name.startsWith(u"PIP_"_qs) || name.endsWith(u"_proxy"_qs, Qt::CaseInsensitive))
                environment.remove(name);
        environment.insert(u"PIP_CONFIG_FILE"_qs, u"/dev/null"_qs);
        installer.setProcessEnvironment(environment);
        installer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        installer.start(probe, command);
        QVERIFY(installer.waitForReadyRead(10000));
        // Busy: the named helper is there, or (without one) the tool has had time to connect.
        QList<ProcessEntry> seen;
        QElapsedTimer busy;
        busy.start();
        for (;;) {
            seen = descendants_of(installer.processId());
            bool ready = !seen.isEmpty() && busy.elapsed() > 1500;
            if (!started.isEmpty()) {
                ready = false;
                for (const ProcessEntry& entry : seen) {
                    QFile cmdline(u"/proc/%1/cmdline"_qs.arg(entry.pid));
                    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(started.toUtf8()))
                        ready = true;
                }
            }
            if (ready)
                break;
            QVERIFY2(installer.state() == QProcess::Running, "the tool ended before it was busy");
            QVERIFY2(busy.elapsed() < 30000, "the tool never got busy");
            QTest::qWait(50);
        }
        QSet<qint64> groups;
        for (const ProcessEntry& entry : seen)
            if (entry.group != ::getpgrp())
                groups.insert(entry.group);
        QVERIFY(!groups.isEmpty());

        ::kill(pid_t(installer.processId()), SIGKILL);
        QVERIFY(installer.waitForFinished(5000));
        QElapsedTimer gone;
        gone.start();
        QStringList left = left_over(seen, groups);
        while (!left.isEmpty() && gone.elapsed() < 2000) {
            QTest::qWait(50);
            left = left_over(seen, groups);
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u"; "_qs)));
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_process_runner.moc"
