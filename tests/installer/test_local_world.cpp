// The one helper that starts the local world, used the way installer tests use it: every tool
// gets environment() and finds the world's services and the recording fakes through it alone.
#include "tests/support/local_world.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Proves that the environment a LocalWorld hands out is enough on its own to lead git, pip, curl
// and the faked system tools to local services. A test requires is_ready(), takes environment()
// and passes it to run(), which looks programs up on that environment's PATH. What happened is
// then read back from the world, through fake_calls() for the tools and requests() for the HTTP
// hosts. The data-driven fake test shares one world among its rows and clears the log before each
// command, while the other tests start their own.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// QProcess looks a bare name up on this process's PATH, not on the child's; the installer's
// tests that run in-process must do the same lookup on the environment they pass.
QString find_program(const QString& name, const QProcessEnvironment& env)
{
    // Gives an empty string when no directory has the program. An environment without PATH yields
    // an empty list, and findExecutable then searches this process's own PATH.
    return QStandardPaths::findExecutable(name, env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts));
}

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // A name with a slash is started as it stands. A bare name that is not found becomes an empty
    // program, which cannot start, so the caller gets status -1 and empty output.
    p.start(program.contains(u'/') ? program : find_program(program, env), args);
    Run r;
    // False both after two minutes and when the program never started. The second wait lets the
    // killed process end before QProcess is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash has no meaningful exit code, so it is reported as -1, a value outside the 0 to 255
    // that a normal Unix exit gives.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace

class TestLocalWorld : public QObject {
    Q_OBJECT

private slots:
    void environment_points_at_the_world_only()
    {
        LocalWorld world;
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        // Starts empty, so the result depends on these four entries and not on the variables of
        // the machine running the test.
        QProcessEnvironment base;
        base.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        // Either pip variable would let pip take packages from somewhere besides PIP_INDEX_URL, so
        // both must be gone from the result.
        base.insert(QStringLiteral("PIP_FIND_LINKS"), QStringLiteral("/opt/wheels"));
        base.insert(QStringLiteral("PIP_EXTRA_INDEX_URL"), QStringLiteral("https://pypi.org/simple"));
        base.insert(QStringLiteral("HF_TOKEN"), QStringLiteral("hf_from_the_machine"));
        const QProcessEnvironment env = world.environment(base);

        QVERIFY(world.index_url().startsWith(u"http://127.0.0.1:"));
        QCOMPARE(env.value(QStringLiteral("PIP_INDEX_URL")), world.index_url());
        QVERIFY(!env.contains(QStringLiteral("PIP_FIND_LINKS")));
        QVERIFY(!env.contains(QStringLiteral("PIP_EXTRA_INDEX_URL")));
        QVERIFY(!env.contains(QStringLiteral("HF_TOKEN")));
        QCOMPARE(env.value(QStringLiteral("VELMORA_REPO_URL")), world.repo_url());
        QCOMPARE(env.value(QStringLiteral("VELMORA_JUCE_URL")), world.juce_url());
        QCOMPARE(env.value(QStringLiteral("VELMORA_SOUNDTOUCH_URL")), world.soundtouch_url());
        QCOMPARE(env.value(QStringLiteral("VELMORA_PYTORCH_INDEX")), world.pytorch_index());
        QCOMPARE(env.value(QStringLiteral("VELMORA_LLAMA_CUDA_INDEX")), world.llama_cuda_index());
        QCOMPARE(env.value(QStringLiteral("HF_ENDPOINT")), world.hf_endpoint());
        // The fakes come first, so a bare sudo resolves to the fake even though /usr/bin may hold
        // a real one.
        QCOMPARE(env.value(QStringLiteral("PATH")), world.fake_bin_dir() + QStringLiteral(":/usr/bin:/bin"));
        QVERIFY(QFileInfo(QDir(world.fake_bin_dir()).filePath(QStringLiteral("sudo"))).isExecutable());
        QCOMPARE(world.model_size(), qint64(256 * 1024));
        // A SHA-256 written in hex: 32 bytes, two digits each.
        QCOMPARE(world.model_sha256().size(), 64);
    }

    void fakes_record_and_answer_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("status_variable");
        // Used twice: as the value put into status_variable and as the exit code expected from the
        // command.
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");

        const QStringList apt{QStringLiteral("sudo"), QStringLiteral("apt-get"), QStringLiteral("install"),
                              QStringLiteral("-y"), QStringLiteral("libasound2-dev")};
        // The fake sudo logs itself and then starts its arguments as a command, so one call leaves
        // two entries, sudo first.
        QTest::newRow("sudo runs the command") << apt << QString() << 0
            << QStringList{QStringLiteral("sudo apt-get install -y libasound2-dev"),
                           QStringLiteral("apt-get install -y libasound2-dev")};
        QTest::newRow("the command's status comes back through sudo")
            << apt << QStringLiteral("VELMORA_FAKE_STATUS_APT_GET") << 100
            << QStringList{QStringLiteral("sudo apt-get install -y libasound2-dev"),
                           QStringLiteral("apt-get install -y libasound2-dev")};
        // A failing sudo must stop before the command, hence a single entry and no apt-get line.
        QTest::newRow("a refused sudo runs nothing") << apt << QStringLiteral("VELMORA_FAKE_STATUS_SUDO") << 1
            << QStringList{QStringLiteral("sudo apt-get install -y libasound2-dev")};
        // For brew this sets VELMORA_FAKE_STATUS_BREW to 3 and expects exit code 3 and the one
        // entry "brew x".
        for (const char* tool : {"brew", "dnf", "pacman", "zypper", "msiexec", "icacls"})
            QTest::newRow(tool) << QStringList{QLatin1StringView(tool), QStringLiteral("x")}
                                << QStringLiteral("VELMORA_FAKE_STATUS_") + QString::fromLatin1(tool).toUpper() << 3
                                << QStringList{QLatin1StringView(tool) + QStringLiteral(" x")};
        // The line break inside the argument is logged as a backslash and an n, so one call stays
        // one entry.
        QTest::newRow("powershell keeps a script on one line")
            << QStringList{QStringLiteral("powershell"), QStringLiteral("-Command"),
                           QStringLiteral("$s = 1\n$s.Save()")}
            << QString() << 0 << QStringList{QStringLiteral("powershell -Command $s = 1\\n$s.Save()")};
    }

    void fakes_record_and_answer()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, status_variable);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        // Started by the first row and kept for the rest, which saves a start per row.
        if (!shared_)
            shared_ = std::make_unique<LocalWorld>();
        LocalWorld& world = *shared_;
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        // The log outlives a row, so it is removed here; otherwise fake_calls() would also return
        // the calls of earlier rows.
        QFile::remove(world.fake_log_path());
        QProcessEnvironment env = world.environment();
        if (!status_variable.isEmpty())
            env.insert(status_variable, QString::number(status));
        // The fakes are found by name on PATH, as the installer's runner finds the real tools.
        QCOMPARE(run(command.first(), command.mid(1), env).status, status);
        QCOMPARE(world.fake_calls(), calls);
    }

    void clone_and_pip_through_the_environment()
    {
        LocalWorld world({QStringLiteral("--repo"), QStringLiteral("no-vst")});
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        const QProcessEnvironment env = world.environment();
        QTemporaryDir tmp;

        const QString clone = tmp.filePath(QStringLiteral("clone"));
        // The address is read from the environment, as a tool would read it, not from repo_url().
        const Run git = run(QStringLiteral("git"),
                            {QStringLiteral("clone"), QStringLiteral("--depth"), QStringLiteral("1"),
                             QStringLiteral("--single-branch"), QStringLiteral("--branch"), QStringLiteral("main"),
                             env.value(QStringLiteral("VELMORA_REPO_URL")), clone}, env);
        QVERIFY2(git.status == 0, git.err.constData());
        QVERIFY(QFileInfo::exists(clone + QStringLiteral("/main.py")));
        QVERIFY(!QFileInfo::exists(clone + QStringLiteral("/vst")));

        // pip with no index option of its own: the environment alone leads it to the world.
        const QString wheels = tmp.filePath(QStringLiteral("wheels"));
        // Dependencies are left out so that exactly the two named packages are fetched.
        const Run pip = run(python_program(),
                            {QStringLiteral("-m"), QStringLiteral("pip"), QStringLiteral("download"),
                             QStringLiteral("--no-deps"), QStringLiteral("-d"), wheels,
                             QStringLiteral("torch"), QStringLiteral("llama-cpp-python==0.3.9")}, env);
        QVERIFY2(pip.status == 0, QByteArray(pip.out + pip.err).constData());
        // QDir sorts by name, so llama comes before torch. The unpinned torch resolves to 2.1.0,
        // the version the index offers.
        QCOMPARE(QDir(wheels).entryList(QDir::Files),
                 (QStringList{QStringLiteral("llama_cpp_python-0.3.9-py3-none-any.whl"),
                              QStringLiteral("torch-2.1.0-py3-none-any.whl")}));
        QStringList paths;
        for (const QJsonObject& request : world.requests(QStringLiteral("index")))
            paths << request.value(QStringLiteral("path")).toString();
        QVERIFY2(paths.contains(QStringLiteral("/simple/torch/")), qPrintable(paths.join(u' ')));
    }

    void model_host_switches_while_running()
    {
        LocalWorld world;
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        const QProcessEnvironment env = world.environment();
        const QStringList head{QStringLiteral("-s"), QStringLiteral("-L"), QStringLiteral("-r"), QStringLiteral("0-9"),
                               QStringLiteral("-o"), QStringLiteral("-"), world.model_url()};
        // curl follows the redirect from the model address to the file host and asks for the first
        // ten bytes.
        const Run first = run(QStringLiteral("curl"), head, env);
        QCOMPARE(first.status, 0);
        // The length is given because the literal holds zero bytes: four for "GGUF", four for
        // version 3, two from the start of the tensor count.
        QCOMPARE(first.out, QByteArray("GGUF\x03\0\0\0\x01\0", 10));
        const QList<QJsonObject> cdn = world.requests(QStringLiteral("cdn"));
        QCOMPARE(cdn.size(), 1);
        QCOMPARE(cdn.first().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=0-9"));
        QCOMPARE(cdn.first().value(QStringLiteral("status")).toInt(), 206);

        world.set_switches(QJsonObject{{QStringLiteral("hf_status"), 401}});
        // Without -L curl reports the first host's own answer, so an untroubled world shows the
        // redirect's 302.
        const QStringList code{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                               QStringLiteral("-w"), QStringLiteral("%{http_code}"), world.model_url()};
        QCOMPARE(run(QStringLiteral("curl"), code, env).out, QByteArray("401"));
        // An empty object takes the 401 back without a restart.
        world.set_switches({});
        QCOMPARE(run(QStringLiteral("curl"), code, env).out, QByteArray("302"));
    }

    void cleanupTestCase() { shared_.reset(); }

private:
    // Null until fakes_record_and_answer first needs it.
    std::unique_ptr<LocalWorld> shared_;
};

QTEST_GUILESS_MAIN(TestLocalWorld)
#include "test_local_world.moc"
