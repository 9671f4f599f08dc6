// The Python-environment step: a real `python3 -m venv`, reuse of a working environment,
// removal of a broken one, the fallback folder, the creating command's failures through small
// stand-in interpreters, and the rules (version, hints, command, environment, candidates).
#include "source_step_context.h"

#include "installer/steps/python_env.h"
#include "installer/steps/python_env_rules.h"
#include "tests/support/local_world.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A stand-in interpreter: answers --version with `version`; for `-m venv DIR …` it writes its
// arguments and environment beside itself, makes DIR with a Windows or Unix layout as the
// variable FAKE_LAYOUT says, prints FAKE_STDERR to the error output and exits FAKE_STATUS.
const QByteArray kFakePython = R"(#!/bin/sh
if [ "$1" = "--version" ]; then
  if [ -n "$FAKE_VERSION_STATUS" ]; then exit "$FAKE_VERSION_STATUS"; fi
  echo "${FAKE_VERSION:-Python 3.12.1}"; exit 0
fi
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/venv_args"
env > "$here/venv_env"
case "$FAKE_LAYOUT" in
  windows) mkdir -p "$3/Scripts" && cp "$0" "$3/Scripts/python.exe" && touch "$3/Scripts/activate.bat" ;;
  unix) mkdir -p "$3/bin" && cp "$0" "$3/bin/python" && touch "$3/bin/activate" ;;
  *) mkdir -p "$3" ;;
esac
printf '%s' "$FAKE_STDERR" >&2
exit "${FAKE_STATUS:-0}"
)";

// Writes the script with mode 0755 so that it can be started as a program. The default name is the
// first one looked up on PATH. The script puts venv_args and venv_env in its own folder, so a test
// with its own bin folder reads only its own run, and a second creation there overwrites both
// files.
QString make_fake_python(const QString& dir, const QString& name = u"python"_qs)
{
    const QString path = QDir(dir).filePath(name);
    write_file(path, kFakePython, 0755);
    return path;
}

QProcessEnvironment fake_environment(const QString& bin)
{
    QProcessEnvironment env;
    env.insert(u"PATH"_qs, bin + u":/usr/bin:/bin"_qs);
    return env;
}

// A file that cannot be opened reads as an empty string, so only a check for text that must be
// present proves that the file was there.
QString read_text(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

}  // namespace

class TestPythonEnv : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> world_;

    // Needs world_, so it can only be called once initTestCase has run. Each call gives a new
    // context, which lets a test repeat the step with nothing remembered from the run before
    // except what is on disk.
    std::unique_ptr<InstallContext> real_context(const std::shared_ptr<StepLog>& log, Os os = Os::Linux)
    {
        return step_context(log, os, world_->environment());
    }

private slots:
    // Qt Test calls this before the first test and skips the tests if it fails, so they can use
    // world_ without checking it again.
    void initTestCase()
    {
        world_ = std::make_unique<LocalWorld>();
        QVERIFY2(world_->is_ready(), qPrintable(world_->error()));
    }

    // ---- rules ----

    void version_rule_data()
    {
        // The accepted range is major version 3 with minor 8 or higher: 3.7.9 falls just below it,
        // 3.8.0 is the first inside, and 4.0.0 is refused although it is newer. 3.12.1 and 3.13.0
        // also show that the minor part is compared as a number, since as text "12" would sort
        // before "8". The output may or may not end in a newline, and a suffix such as rc1 on the
        // third part does no harm.
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("3.7.9") << u"Python 3.7.9\n"_qs << false;
        QTest::newRow("3.8.0") << u"Python 3.8.0"_qs << true;
        QTest::newRow("3.12.1") << u"Python 3.12.1\n"_qs << true;
        QTest::newRow("3.13.0rc1") << u"Python 3.13.0rc1"_qs << true;
        QTest::newRow("2.7.18") << u"Python 2.7.18"_qs << false;
        QTest::newRow("4.0") << u"Python 4.0.0"_qs << false;
        QTest::newRow("garbage") << u"hello world"_qs << false;
        QTest::newRow("no number") << u"Python 3.x"_qs << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one word") << u"Python"_qs << false;
    }
    void version_rule()
    {
        QFETCH(QString, output);
        QFETCH(bool, accepted);
        QCOMPARE(python_version_accepted(output), accepted);
    }

    void hints_data()
    {
        // The system is stored as an int and cast back to Os in hints().
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("hint");
        const QString pip = u"💡 Try installing/updating pip: python -m pip install --upgrade pip"_qs;
        QTest::newRow("ensurepip") << int(Os::Linux) << u"Error: Command ... ensurepip ... returned 1"_qs << pip;
        // Both words occur in this text, and the ensurepip rule has to win; the result is one
        // hint, not two.
        QTest::newRow("ensurepip and permission: pip only")
            << int(Os::Linux) << u"ensurepip: Permission denied"_qs << pip;
        // The odd capitals check that the search ignores case. The hint for a permission error is
        // the one that depends on the system, hence a Linux and a Windows row.
        QTest::newRow("permission linux") << int(Os::Linux) << u"[Errno 13] PERMISSION denied"_qs
                                          << u"💡 Try running with sudo or check directory permissions"_qs;
        QTest::newRow("permission windows") << int(Os::Windows) << u"Permission denied"_qs
                                            << u"💡 Try running as administrator"_qs;
        QTest::newRow("ssl") << int(Os::MacOs) << u"SSL: CERTIFICATE_VERIFY_FAILED"_qs
                             << u"💡 SSL/Certificate issue - check network/firewall settings"_qs;
        QTest::newRow("certificate") << int(Os::Linux) << u"bad certificate"_qs
                                     << u"💡 SSL/Certificate issue - check network/firewall settings"_qs;
        // No rule matches, which gives an empty string rather than a general hint.
        QTest::newRow("none") << int(Os::Linux) << u"Unknown error"_qs << QString();
    }
    void hints()
    {
        QFETCH(int, os);
        QFETCH(QString, error);
        QFETCH(QString, hint);
        QCOMPARE(venv_failure_hint(Os(os), error), hint);
    }

    void command_and_environment_by_system()
    {
        // The systems differ only in the last argument: copies on Windows, links on macOS, venv's
        // own default on Linux. The inner parentheses keep the commas of the braced list from
        // splitting the macro's arguments.
        QCOMPARE(venv_command(Os::Windows, u"py"_qs, u"E"_qs), (QStringList{u"py"_qs, u"-m"_qs, u"venv"_qs, u"E"_qs, u"--copies"_qs}));
        QCOMPARE(venv_command(Os::MacOs, u"py"_qs, u"E"_qs), (QStringList{u"py"_qs, u"-m"_qs, u"venv"_qs, u"E"_qs, u"--symlinks"_qs}));
        QCOMPARE(venv_command(Os::Linux, u"py"_qs, u"E"_qs), (QStringList{u"py"_qs, u"-m"_qs, u"venv"_qs, u"E"_qs}));
        QCOMPARE(venv_layout(Os::Windows).interpreter, u"Scripts/python.exe"_qs);
        QCOMPARE(venv_layout(Os::Windows).activation_script, u"Scripts/activate.bat"_qs);
        QCOMPARE(venv_layout(Os::MacOs).pip, u"bin/pip"_qs);

        // Every variable starts as "x", so a removed one, a kept one and an overwritten one can be
        // told apart afterwards.
        QProcessEnvironment base;
        for (const QString& name : {u"PYTHONPATH"_qs, u"VIRTUAL_ENV"_qs, u"CONDA_DEFAULT_ENV"_qs, u"CONDA_PREFIX"_qs,
                                    u"PIPENV_ACTIVE"_qs, u"POETRY_ACTIVE"_qs, u"PATH"_qs, u"LANG"_qs})
            base.insert(name, u"x"_qs);
        // QVERIFY2 and QCOMPARE return from the function they stand in, here the lambda. A failure
        // for one system is recorded and the calls for the next systems still run.
        const auto check = [&](Os os, const QList<QPair<QString, QString>>& set) {
            const auto env = venv_creation_environment(os, base);
            for (const QString& gone : {u"PYTHONPATH"_qs, u"VIRTUAL_ENV"_qs, u"CONDA_DEFAULT_ENV"_qs,
                                        u"CONDA_PREFIX"_qs, u"PIPENV_ACTIVE"_qs, u"POETRY_ACTIVE"_qs})
                QVERIFY2(!env.contains(gone), qPrintable(gone));
            QCOMPARE(env.value(u"PATH"_qs), u"x"_qs);
            for (const auto& [name, value] : set)
                QCOMPARE(env.value(name), value);
        };
        // LANG is still "x" here: on Windows the output encoding is set through Python's own
        // variables and the locale is left alone. The other systems below replace both LC_ALL and
        // LANG.
        check(Os::Windows, {{u"PYTHONIOENCODING"_qs, u"utf-8"_qs}, {u"PYTHONLEGACYWINDOWSSTDIO"_qs, u"1"_qs},
                            {u"LANG"_qs, u"x"_qs}});
        check(Os::MacOs, {{u"LC_ALL"_qs, u"en_US.UTF-8"_qs}, {u"LANG"_qs, u"en_US.UTF-8"_qs}});
        check(Os::Linux, {{u"LC_ALL"_qs, u"C.UTF-8"_qs}, {u"LANG"_qs, u"C.UTF-8"_qs}});
        check(Os::Other, {{u"LC_ALL"_qs, u"C.UTF-8"_qs}, {u"LANG"_qs, u"C.UTF-8"_qs}});
    }

    void interpreter_choice()
    {
        // Collects each path handed to the acceptance test, in order. The result alone would not
        // show whether a candidate was skipped, or whether the search went on after a match.
        QStringList tried;
        // Makes an acceptance test that says yes to the paths in `good`. `good` is captured by
        // copy because the returned function outlives the parameter; `tried` is captured by
        // reference so that all of them write to the one list.
        const auto accepts = [&tried](const QStringList& good) {
            return [&tried, good](const QString& p) { tried << p; return good.contains(p); };
        };
        const auto nothing_on_path = [](const QString&) { return QString(); };
        const auto all_exist = [](const QString&) { return true; };
        const QStringList list = windows_python_candidates();
        QCOMPARE(list.size(), 7);
        QCOMPARE(list.first(), u"C:\\Python311\\python.exe"_qs);
        QCOMPARE(list.last(), u"C:\\Users\\Public\\AppData\\Local\\Programs\\Python\\Python311\\python.exe"_qs);

        // Windows: PATH first, then the list in order; the first accepted wins.
        QCOMPARE(choose_system_python(Os::Windows, nothing_on_path, all_exist, accepts({list[4], list[5]})), list[4]);
        // Items 4 and 5 would both be accepted. The search stops at item 4, so five paths were
        // tried, 0 to 4, and item 5 was not.
        QCOMPARE(tried, list.mid(0, 5));
        // Only existing candidates are tested.
        tried.clear();
        QCOMPARE(choose_system_python(Os::Windows, nothing_on_path, [&](const QString& p) { return p == list[6]; },
                                      accepts({list[6]})),
                 list[6]);
        // Items 0 to 5 do not exist according to the predicate, so they must be passed over
        // without being run.
        QCOMPARE(tried, QStringList{list[6]});
        // PATH names in order: python, python3, python.exe.
        tried.clear();
        // Finds every name it is asked for, so the order of the lookups can be read from `tried`.
        // The explicit QString makes the lambda return a finished string even where Qt's operator+
        // yields a string builder that refers to its operands.
        const auto on_path = [](const QString& name) { return QString(u"/p/"_qs + name); };
        QCOMPARE(choose_system_python(Os::Windows, on_path, all_exist, accepts({u"/p/python.exe"_qs})), u"/p/python.exe"_qs);
        QCOMPARE(tried, (QStringList{u"/p/python"_qs, u"/p/python3"_qs, u"/p/python.exe"_qs}));
        // Elsewhere the Windows list is never tried, and nothing accepted means the bare name.
        tried.clear();
        QCOMPARE(choose_system_python(Os::Linux, on_path, all_exist, accepts({})), u"python"_qs);
        // Three are the PATH names. all_exist would let the Windows candidates through as well, so
        // a search that used them here would have tried ten.
        QCOMPARE(tried.size(), 3);
        // With nothing on PATH and all seven candidates refused, Windows ends with the same bare
        // name.
        QCOMPARE(choose_system_python(Os::Windows, nothing_on_path, all_exist, accepts({})), u"python"_qs);
    }

    void interpreter_test_runs_the_program_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("3.12.1") << u"Python 3.12.1"_qs << QString() << true;
        QTest::newRow("3.7.9") << u"Python 3.7.9"_qs << QString() << false;
        QTest::newRow("2.7.18") << u"Python 2.7.18"_qs << QString() << false;
        QTest::newRow("garbage") << u"%%%"_qs << QString() << false;
        // The script leaves before it prints when a status is set, so this good version never
        // reaches the output: the run has a failing status and no text.
        QTest::newRow("exit 1") << u"Python 3.12.1"_qs << u"1"_qs << false;
    }
    void interpreter_test_runs_the_program()
    {
        QFETCH(QString, version);
        QFETCH(QString, status);
        QFETCH(bool, accepted);
        QTemporaryDir bin;
        const QString python = make_fake_python(bin.path());
        auto log = std::make_shared<StepLog>();
        auto env = fake_environment(bin.path());
        env.insert(u"FAKE_VERSION"_qs, version);
        if (!status.isEmpty())
            env.insert(u"FAKE_VERSION_STATUS"_qs, status);
        auto c = step_context(log, Os::Linux, env);
        QCOMPARE(test_python_executable(*c, python), accepted);
        // A program that cannot be started gives false, like one that is too old, and not an
        // exception.
        QVERIFY(!test_python_executable(*c, QDir(bin.path()).filePath(u"absent"_qs)));
    }

    // ---- a real environment ----

    void create_reuse_and_repair()
    {
        // Four runs on one folder, each starting from the state the last one left: create, reuse,
        // repair a broken interpreter, repair a missing activation script. The blocks cannot be
        // reordered.
        QTemporaryDir parent;
        // The space, quotes and non-ASCII letter would break the run if the path were split or
        // quoted by a shell on its way to the command.
        const QString install = QDir(parent.path()).filePath(u"Velmora 'ü'"_qs);
        const QString env = QDir(install).filePath(u"env"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = real_context(log);
        // Imitates an installer started from inside another Python environment. Both variables are
        // among those that venv_creation_environment drops.
        c->environment.insert(u"PYTHONPATH"_qs, u"/nonexistent/site"_qs);
        c->environment.insert(u"VIRTUAL_ENV"_qs, u"/nonexistent/venv"_qs);
        create_venv(*c, install);
        QVERIFY2(log->has(u"INFO Virtual environment created successfully"_qs), qPrintable(log->dump()));
        QVERIFY(log->has(u"INFO Directories created: "_qs + install));
        QVERIFY(log->has(u"INFO Unix permissions set for virtual environment"_qs));
        QVERIFY(log->has(u"INFO Creating Python virtual environment..."_qs));
        QVERIFY(log->has(u"INFO Target directory: "_qs + env));
        // "INFO Using Python: " is 19 characters long, so mid(19) leaves the path. value(0) gives
        // an empty string if the line is missing, which the next check then reports.
        const QString python = log->starting(u"INFO Using Python: "_qs).value(0).mid(19);
        QVERIFY2(QFileInfo(python).isAbsolute(), qPrintable(python));
        QVERIFY(log->has(u"INFO Command: "_qs + python + u" -m venv "_qs + env));
        QVERIFY(log->has(u"INFO Virtual environment created successfully"_qs));
        QVERIFY(log->starting(u"INFO ✅ Virtual environment verified: Python 3."_qs).size() == 1);
        QVERIFY(log->has(u"INFO Virtual environment permissions set"_qs));
        QVERIFY(QFileInfo(QDir(install).filePath(u"models"_qs)).isDir());
        QVERIFY(QFileInfo::exists(QDir(env).filePath(u"bin/pip"_qs)));
        QCOMPARE(mode_of(env), 0755);
        QCOMPARE(c->venv_folder(install), env);

        // A working environment is kept as it is, modes included.
        ::chmod(QFile::encodeName(env).constData(), 0700);
        auto log2 = std::make_shared<StepLog>();
        auto c2 = real_context(log2);
        create_venv(*c2, install);
        QVERIFY(log2->has(u"INFO Virtual environment already exists and is functional"_qs));
        QVERIFY(log2->has(u"INFO Using existing environment: "_qs + env));
        QCOMPARE(log2->starting(u"INFO Python version: Python 3."_qs).size(), 1);
        QVERIFY(!log2->has(u"INFO Creating Python virtual environment..."_qs));
        // The first run left 0755 and the test changed it to 0700. Had the second run set
        // permissions again, this would be 0755.
        QCOMPARE(mode_of(env), 0700);

        // An interpreter that answers with status 1: corrupted, removed, made anew.
        const QString interpreter = QDir(env).filePath(u"bin/python"_qs);
        // bin/python is a link to the system's interpreter. It must be removed first, because
        // writing through it would aim at that interpreter instead of this environment.
        QFile::remove(interpreter);
        write_file(interpreter, "#!/bin/sh\nexit 1\n", 0755);
        auto log3 = std::make_shared<StepLog>();
        auto c3 = real_context(log3);
        create_venv(*c3, install);
        QVERIFY2(log3->has(u"WARNING Existing virtual environment appears corrupted"_qs), qPrintable(log3->dump()));
        QVERIFY(log3->has(u"INFO Removing invalid virtual environment..."_qs));
        QVERIFY(log3->has(u"INFO Old environment removed successfully"_qs));
        QVERIFY(log3->has(u"INFO Virtual environment created successfully"_qs));
        // The broken interpreter was a plain file, so a link here shows that the environment was
        // really made again.
        QVERIFY(QFileInfo(interpreter).isSymLink());

        // An interpreter without its activation script: removed and made anew.
        QFile::remove(QDir(env).filePath(u"bin/activate"_qs));
        // A marker: running venv over an existing folder would restore the activation script but
        // leave this file, so its absence below proves that the old folder was removed first.
        write_file(QDir(env).filePath(u"stale.txt"_qs), "old");
        auto log4 = std::make_shared<StepLog>();
        auto c4 = real_context(log4);
        create_venv(*c4, install);
        QVERIFY(log4->has(u"WARNING Invalid virtual environment detected - missing executables"_qs));
        QVERIFY(log4->has(u"INFO Virtual environment created successfully"_qs));
        QVERIFY(!QFileInfo::exists(QDir(env).filePath(u"stale.txt"_qs)));
        QVERIFY(QFileInfo::exists(QDir(env).filePath(u"bin/activate"_qs)));
    }

    void env_that_cannot_be_removed_gives_another_folder()
    {
        // `env` is a link to a folder elsewhere: removing it would empty that folder.
        QTemporaryDir parent, elsewhere;
        write_file(QDir(elsewhere.path()).filePath(u"keep.txt"_qs), "keep");
        const QString install = QDir(parent.path()).filePath(u"inst"_qs);
        QDir().mkpath(install);
        QVERIFY(QFile::link(elsewhere.path(), QDir(install).filePath(u"env"_qs)));
        QTemporaryDir bin;
        make_fake_python(bin.path());
        auto env = fake_environment(bin.path());
        // Gives the new folder a bin/python and an activation script, so that the step can finish
        // in it.
        env.insert(u"FAKE_LAYOUT"_qs, u"unix"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = step_context(log, Os::Linux, env);
        create_venv(*c, install);
        QCOMPARE(log->starting(u"WARNING Could not remove old environment: "_qs).size(), 1);
        // The context must now answer with the folder actually used, not the usual `env`; whoever
        // asks it later would otherwise be sent to the link.
        const QString chosen = c->venv_folder(install);
        QVERIFY2(QRegularExpression(u"/env_\\d+$"_qs).match(chosen).hasMatch(), qPrintable(chosen));
        QCOMPARE(QFileInfo(chosen).path(), install);
        QVERIFY(log->has(u"INFO Using alternative environment path: "_qs + chosen));
        QVERIFY(log->has(u"INFO Target directory: "_qs + chosen));
        QVERIFY(QFileInfo::exists(QDir(chosen).filePath(u"bin/python"_qs)));
        // The folder behind the link has kept its content.
        QVERIFY(QFileInfo::exists(QDir(elsewhere.path()).filePath(u"keep.txt"_qs)));
    }

    void refused_removal_fails()
    {
        QTemporaryDir parent;
        const QString install = parent.path();
        const QString env = QDir(install).filePath(u"env"_qs);
        QDir().mkpath(QDir(env).filePath(u"bin"_qs));
        // The interpreter runs and exits 0, but there is no activation script, so the environment
        // counts as invalid and the step tries to remove it.
        write_file(QDir(env).filePath(u"bin/python"_qs), "#!/bin/sh\nexit 0\n", 0755);
        // Made only after the interpreter has been written into bin. As a later local it is also
        // destroyed before `parent`, which deletes the folder.
        RefusedChanges refused(QDir(env).filePath(u"bin"_qs));
        QVERIFY(refused.ok());
        auto log = std::make_shared<StepLog>();
        auto c = real_context(log);
        try {
            create_venv(*c, install);
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            // Unlike the link in the test above, a refused removal ends the step with an error
            // instead of moving on to another folder.
            QVERIFY2(e.message().startsWith(u"Cannot remove old virtual environment: "_qs), qPrintable(e.message()));
        }
        QCOMPARE(log->starting(u"ERROR Permission denied removing old environment: "_qs).size(), 1);
        QVERIFY(log->has(u"WARNING Try running with appropriate permissions"_qs));
    }

    // ---- the creating command's failures, with stand-in interpreters ----

    void creation_failures_data()
    {
        QTest::addColumn<QString>("error_output");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("error");
        QTest::newRow("ensurepip and permission")
            << u"Error: ensurepip failed: Permission denied\n"_qs << u"1"_qs << QString()
            << QStringList{u"ERROR Failed to create virtual environment (code 1)"_qs,
                           u"ERROR Error output: Error: ensurepip failed: Permission denied"_qs,
                           u"INFO 💡 Try installing/updating pip: python -m pip install --upgrade pip"_qs}
            << u"Virtual environment creation failed: Error: ensurepip failed: Permission denied"_qs;
        // The script prints nothing here, so "Unknown error" stands in for the text in both the
        // log and the exception. Status 3 shows that the code in the log is the command's own.
        QTest::newRow("empty error output")
            << QString() << u"3"_qs << QString()
            << QStringList{u"ERROR Failed to create virtual environment (code 3)"_qs,
                           u"ERROR Error output: Unknown error"_qs}
            << u"Virtual environment creation failed: Unknown error"_qs;
        // The command reports success but has made an empty folder, so the success line is logged
        // before the missing interpreter is noticed. The expected error stops at the colon because
        // the path that follows differs on each run.
        QTest::newRow("no interpreter in the new environment")
            << QString() << u"0"_qs << u"none"_qs
            << QStringList{u"INFO Virtual environment created successfully"_qs}
            << u"Virtual environment creation failed: Python executable not found in new virtual environment: "_qs;
    }
    void creation_failures()
    {
        QFETCH(QString, error_output);
        QFETCH(QString, status);
        QFETCH(QString, layout);
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        QTemporaryDir bin, install;
        make_fake_python(bin.path());
        auto env = fake_environment(bin.path());
        env.insert(u"FAKE_STDERR"_qs, error_output);
        env.insert(u"FAKE_STATUS"_qs, status);
        env.insert(u"FAKE_LAYOUT"_qs, layout);
        auto log = std::make_shared<StepLog>();
        auto c = step_context(log, Os::Linux, env);
        try {
            create_venv(*c, install.path());
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
        }
        for (const QString& line : lines)
            QVERIFY2(log->has(line), qPrintable(log->dump()));
        // Zero for the rows without a matching hint, one for the ensurepip row, where two rules
        // match.
        QVERIFY(log->starting(u"INFO 💡"_qs).size() <= 1);
        if (layout == u"none"_qs)
            QCOMPARE(log->starting(u"ERROR Unexpected error during virtual environment creation: Python executable not found in new virtual environment: "_qs).size(), 1);
    }

    void no_python_anywhere()
    {
        QTemporaryDir bin, install;
        make_fake_python(bin.path(), u"python3"_qs);  // too old: rejected, and not called "python"
        QProcessEnvironment env;
        // PATH holds this folder alone, since a real Python in /usr/bin would otherwise be found.
        // The script still answers --version, because that branch uses nothing but shell
        // built-ins.
        env.insert(u"PATH"_qs, bin.path());
        env.insert(u"FAKE_VERSION"_qs, u"Python 3.7.9"_qs);
        auto log = std::make_shared<StepLog>();
        auto c = step_context(log, Os::Linux, env);
        try {
            create_venv(*c, install.path());
            QFAIL("no error");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.message(), u"Python executable not found: python"_qs);
        }
        // python3 was found but refused for its version, so the choice ends at the bare name. No
        // program of that name is on PATH, and the failure appears only when the command is
        // started.
        QVERIFY(log->has(u"INFO Using Python: python"_qs));
        QVERIFY(log->has(u"INFO Command: python -m venv "_qs + QDir(install.path()).filePath(u"env"_qs)));
        QVERIFY(log->has(u"ERROR Python executable not found: python"_qs));
        QVERIFY(log->has(u"WARNING Make sure Python is properly installed and in PATH"_qs));
    }

    void windows_run_with_a_stand_in_interpreter()
    {
        QTemporaryDir bin, install;
        make_fake_python(bin.path());
        auto env = fake_environment(bin.path());
        // The script makes Scripts/python.exe and Scripts/activate.bat, so the Windows layout can
        // be checked on a Unix machine.
        env.insert(u"FAKE_LAYOUT"_qs, u"windows"_qs);
        env.insert(u"PYTHONPATH"_qs, u"/x"_qs);
        env.insert(u"CONDA_PREFIX"_qs, u"/x"_qs);
        env.insert(u"PATH"_qs, world_->fake_bin_dir() + u':' + env.value(u"PATH"_qs));
        env.insert(u"VELMORA_FAKE_LOG"_qs, world_->fake_log_path());
        auto log = std::make_shared<StepLog>();
        auto c = step_context(log, Os::Windows, env);
        c->is_admin = true;
        create_venv(*c, install.path());
        const QString target = QDir(install.path()).filePath(u"env"_qs);
        QVERIFY2(log->has(u"INFO Windows permissions set for virtual environment"_qs), qPrintable(log->dump()));
        // The grant is given on the install folder, not on `env` inside it.
        QVERIFY(world_->fake_calls().contains(u"icacls "_qs + install.path() + u" /grant Authenticated Users:(OI)(CI)F"_qs));
        QVERIFY(log->has(u"INFO Command: "_qs + QDir(bin.path()).filePath(u"python"_qs) + u" -m venv "_qs + target + u" --copies"_qs));
        // The version comes from the new environment's interpreter, which is a copy of the script
        // and gives its default answer.
        QVERIFY(log->has(u"INFO ✅ Virtual environment verified: Python 3.12.1"_qs));
        QVERIFY(!log->has(u"INFO Virtual environment permissions set"_qs));
        // The script writes this file only when it is asked to create an environment, as --version
        // exits earlier. It therefore holds the variables of the creating command and not those of
        // a version check.
        const QString seen = read_text(QDir(bin.path()).filePath(u"venv_env"_qs));
        QVERIFY(seen.contains(u"PYTHONIOENCODING=utf-8\n"_qs));
        QVERIFY(seen.contains(u"PYTHONLEGACYWINDOWSSTDIO=1\n"_qs));
        QVERIFY(!seen.contains(u"PYTHONPATH="_qs));
        QVERIFY(!seen.contains(u"CONDA_PREFIX="_qs));

        // The same environment is reused on the next run.
        auto log2 = std::make_shared<StepLog>();
        // A new context with the same variables: what it knows of the environment comes from the
        // files the first run left.
        auto c2 = step_context(log2, Os::Windows, env);
        create_venv(*c2, install.path());
        QVERIFY(log2->has(u"INFO Python version: Python 3.12.1"_qs));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPythonEnv)
#include "test_python_env.moc"
