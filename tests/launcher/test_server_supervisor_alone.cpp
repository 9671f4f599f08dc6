// The server supervisor built on its own, without the launcher: its Inputs are plain values
// the test sets, the answer to its question is an argument, and the server is the stand-in run
// as a real child process.
#include "installation_fixture.h"
#include "launcher/server/crash_restarter.h"
#include "launcher/server/restart_budget.h"
#include "launcher/server/server_supervisor.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Drives a real ServerSupervisor through refused starts, the stored-keys question, restarts after
// crashes and a whole run. Each test builds an AloneSupervisor, which lays out a temporary home
// with a copied installation and gives the supervisor lambdas that read its fields, so a test sets
// the fields first and then starts the server. What the supervisor tells comes back through the
// log and two signal spies, and the tests compare these with expected values. HOME, PATH and the
// working directory belong to the whole process, so only one fixture may live at a time.
struct AloneSupervisor {
    // Declared first and so destroyed last: the folder is deleted only after the other members are
    // gone.
    QTemporaryDir home;
    QString installation;
    QString model;
    QString saved_cwd = QDir::currentPath();
    ServerSettings settings;
    QString token;
    bool have_keys = false;
    QStringList log;
    std::unique_ptr<ServerSupervisor> supervisor;
    std::unique_ptr<QSignalSpy> statuses;
    std::unique_ptr<QSignalSpy> failures;

    AloneSupervisor()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_qs).toUtf8());
        installation = home.filePath(u"Velmora"_qs);
        InstallationFixture::copy_tree(QDir(source_dir()).filePath(u"tests/fixtures/server"_qs), installation);
        QDir().mkpath(installation + u"/env/bin"_qs);
        // A link, so the "no interpreter" row can remove it without touching the real interpreter
        // behind it.
        QFile::link(InstallationFixture::python_path(), installation + u"/env/bin/python"_qs);
        model = home.filePath(u"model.gguf"_qs);
        // Without this file a start is refused with NoModel, as the "model file missing" row
        // shows.
        QFile f(model);
        f.open(QIODevice::WriteOnly);
        f.write("GGUF");
        f.close();
        settings = {u"127.0.0.1"_qs, QString::number(InstallationFixture::free_port()), model, u"dev"_qs,
                    u"stabilityai/stable-audio-open-1.0"_qs};
        // The lambdas hold this, which stays valid because the unique_ptr members and the declared
        // destructor leave the struct neither copyable nor movable. They read the fields when
        // called, so changes made after construction still count.
        ServerSupervisor::Inputs inputs{
            [this] { return settings; },
            [this] { return token; },
            [] { return QString(); },
            [this] { return have_keys; }};
        supervisor = std::make_unique<ServerSupervisor>(
            [this](const QString& m, LogLevel) { log << m; }, std::move(inputs));
        statuses = std::make_unique<QSignalSpy>(supervisor.get(), &ServerSupervisor::status_changed);
        failures = std::make_unique<QSignalSpy>(supervisor.get(), &ServerSupervisor::start_failed);
    }

    ~AloneSupervisor()
    {
        // A child still running is stopped first, with up to 8 seconds for server_stopped, because
        // its files lie in the folder that is deleted afterwards.
        if (supervisor && supervisor->is_server_running()) {
            QSignalSpy stopped(supervisor.get(), &ServerSupervisor::server_stopped);
            supervisor->stop_server();
            stopped.wait(8000);
        }
        // Destroyed by hand while the fields its lambdas read and the log they write to are still
        // alive.
        supervisor.reset();
        QDir::setCurrent(saved_cwd);
    }

    // A spy entry is the argument list of one emission, so this gives the statuses in the order
    // they were told, repeats included.
    QList<ServerSupervisor::Status> status_list() const
    {
        QList<ServerSupervisor::Status> out;
        for (const QList<QVariant>& args : *statuses)
            out << args[0].value<ServerSupervisor::Status>();
        return out;
    }

    // value(0) gives an empty string when no command was logged, where indexing the filtered list
    // would go out of range.
    QString command_line() const { return log.filter(u"Command: "_qs).value(0); }
};

using Status = ServerSupervisor::Status;
using Failure = ServerSupervisor::StartFailure;

}  // namespace

class TestServerSupervisorAlone : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, so an HF_TOKEN set in this
    // process cannot reach the next one.
    void cleanup() { qunsetenv("HF_TOKEN"); }

    // Before the watchdog looks, the status is unknown; its first pass tells "stopped" once,
    // and later passes without a change tell nothing.
    void status_starts_unchecked()
    {
        AloneSupervisor a;
        QCOMPARE(a.supervisor->status(), Status::NotChecked);
        QCOMPARE(a.supervisor->server_url().get(), QString());
        // The passes are made by hand, without start_watchdog(), so there are exactly two of them
        // before the comparison.
        a.supervisor->monitor_server();
        a.supervisor->monitor_server();
        QCOMPARE(a.status_list(), QList<Status>{Status::Stopped});
        QCOMPARE(a.supervisor->status(), Status::Stopped);
    }

    void refused_starts_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("failure");
        QTest::newRow("no model path") << u"no model"_qs << int(Failure::NoModel);
        QTest::newRow("model file missing") << u"missing model"_qs << int(Failure::NoModel);
        QTest::newRow("no main.py") << u"no main"_qs << int(Failure::NoScript);
        QTest::newRow("no interpreter") << u"no python"_qs << int(Failure::NoInterpreter);
    }
    void refused_starts()
    {
        QFETCH(QString, problem);
        QFETCH(int, failure);
        AloneSupervisor a;
        const QByteArray saved_path = qgetenv("PATH");
        if (problem == u"no model")
            a.settings.model_path.clear();
        if (problem == u"missing model")
            a.settings.model_path = a.home.filePath(u"nothing.gguf"_qs);
        if (problem == u"no main")
            QFile::remove(a.installation + u"/main.py"_qs);
        // Both steps are needed: with the link gone an interpreter could still be found through
        // PATH, so PATH is pointed at the temporary home, which has none directly in it.
        if (problem == u"no python") {
            QFile::remove(a.installation + u"/env/bin/python"_qs);
            qputenv("PATH", a.home.path().toUtf8());
        }
        a.supervisor->start_server();
        // Put back before the first check, because a failing QCOMPARE returns at once and would
        // leave the later tests with the narrowed PATH.
        qputenv("PATH", saved_path);

        QCOMPARE(a.failures->size(), 1);
        QCOMPARE(int(a.failures->at(0)[0].value<Failure>()), failure);
        if (problem == u"no main")  // without main.py the folder is not an installation
            QCOMPARE(a.failures->at(0)[1].toString(), QDir::currentPath());
        QVERIFY(!a.supervisor->is_server_running());
        // A refused start tells no status at all, not even Stopped; start_failed is the only
        // signal expected here.
        QVERIFY(a.statuses->isEmpty());
    }

    // Development mode with stored keys wants the answer to its question and follows it;
    // production and development without keys want none and ignore it.
    void stored_keys_question_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("have_keys");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("stored_keys");
        QTest::newRow("dev, keys, yes") << u"dev"_qs << true << true << true << true;
        QTest::newRow("dev, keys, no") << u"dev"_qs << true << false << true << false;
        // The answer is yes but no flag is expected, and the "prod" row has the reverse, so a
        // start that wrongly followed the answer would fail in both rows.
        QTest::newRow("dev, no keys") << u"dev"_qs << false << true << false << false;
        QTest::newRow("prod") << u"prod"_qs << true << false << false << true;
    }
    void stored_keys_question()
    {
        QFETCH(QString, environment);
        QFETCH(bool, have_keys);
        QFETCH(bool, answer);
        QFETCH(bool, asks);
        QFETCH(bool, stored_keys);
        AloneSupervisor a;
        a.settings.environment = environment;
        a.have_keys = have_keys;
        const std::optional<ServerSupervisor::StartPlan> plan = a.supervisor->prepare_start();
        // Must come before *plan below, since prepare_start() returns an empty optional when there
        // is no plan.
        QVERIFY(plan);
        QCOMPARE(plan->auth == AuthMode::AskUser, asks);
        QVERIFY(!a.supervisor->is_server_running());  // nothing runs before the answer
        a.supervisor->start_server(*plan, answer);
        QVERIFY(a.failures->isEmpty());
        QVERIFY(a.supervisor->is_server_running());
        // The check relies on the flag being the last argument in the logged command.
        QCOMPARE(a.command_line().endsWith(u" --use-stored-keys"_qs), stored_keys);
    }

    // Three restarts within the window, each after a longer wait; the fourth crash gets none
    // until the first restart has aged out of the window.
    void restart_budget_data()
    {
        QTest::addColumn<QList<qint64>>("crashes");
        QTest::addColumn<QList<int>>("waits");  // -1: no restart
        const qint64 minute = 60 * 1000;
        QTest::newRow("four quick crashes") << QList<qint64>{0, 1000, 2000, 3000} << QList<int>{2000, 5000, 10000, -1};
        // The crash at 3 minutes gets no restart and takes no place in the budget. At 5 minutes
        // the restart for the crash at 0 no longer counts, which leaves those of minutes 1 and 2,
        // so this one is the third again and waits 10000 ms.
        QTest::newRow("fifth after the first aged out")
            << QList<qint64>{0, minute, 2 * minute, 3 * minute, 5 * minute} << QList<int>{2000, 5000, 10000, -1, 10000};
        // Gaps of 6 minutes exceed the window, so each crash finds an empty budget and gets the
        // first wait.
        QTest::newRow("far apart") << QList<qint64>{0, 6 * minute, 12 * minute} << QList<int>{2000, 2000, 2000};
    }
    void restart_budget()
    {
        QFETCH(QList<qint64>, crashes);
        QFETCH(QList<int>, waits);
        // One budget serves the whole row, because each wait depends on the crashes before it.
        RestartBudget budget;
        QList<int> got;
        for (qint64 at : crashes)
            got << budget.wait_after_crash(at).value_or(-1);
        QCOMPARE(got, waits);
    }

    // With the setting on, a crashing server is started again three times, unattended, each
    // wait logged; the fourth crash leaves it crashed. Off, nothing restarts.
    void crashes_are_restarted_within_the_budget()
    {
        AloneSupervisor a;
        // Set before the start, as a child process takes over the environment at launch, and kept
        // until the fourth crash so that every restarted server exits too.
        qputenv("VELMORA_STANDIN_EXIT_AFTER", "2.5");
        qputenv("VELMORA_STANDIN_EXIT_CODE", "3");
        // Three waits in milliseconds allow three restarts; they are short to keep the test quick,
        // and 50 appears in the log as 0.05 s.
        CrashRestarter restarter(*a.supervisor, [&a](const QString& m, LogLevel) { a.log << m; },
                                 RestartBudget({50, 100, 150}));
        QList<CrashRestarter::Outcome::Kind> outcomes;
        // The test itself ties the crash signal to after_crash() and keeps each outcome. With the
        // restarter as context object, the connection ends when the restarter is destroyed.
        connect(a.supervisor.get(), &ServerSupervisor::crashed, &restarter,
                [&] { outcomes << restarter.after_crash().kind; });
        QVERIFY(!restarter.enabled());
        restarter.set_enabled(true);
        QSignalSpy reachable(a.supervisor.get(), &ServerSupervisor::server_reachable);
        a.supervisor->start_server();
        // Four crashes are the first start plus three restarts.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, 60000);
        qunsetenv("VELMORA_STANDIN_EXIT_AFTER");
        qunsetenv("VELMORA_STANDIN_EXIT_CODE");
        using K = CrashRestarter::Outcome::Kind;
        QCOMPARE(outcomes, (QList<K>{K::Restarting, K::Restarting, K::Restarting, K::GivenUp}));
        QVERIFY(a.log.contains(u"Restarting the server in 0.05 s after a crash (restart 1 of 3 within 5 minutes)"_qs));
        QVERIFY(a.log.contains(u"Restarting the server in 0.15 s after a crash (restart 3 of 3 within 5 minutes)"_qs));
        // Counts the restarts carried out, while the lines checked above only announce them.
        QCOMPARE(a.log.filter(u"Restarting server after a crash..."_qs).size(), 3);
        QCOMPARE(a.log.last(), u"Server crashed 4 times within 5 minutes: it is not restarted again"_qs);
        QCOMPARE(a.supervisor->status(), Status::Crashed);
        QCOMPARE(a.supervisor->exit_code(), 3);
        QVERIFY(!restarter.restart_pending());

        // after_crash() is called directly here, so no further crash is needed to see that the
        // switched-off setting gives Off.
        restarter.set_enabled(false);
        QCOMPARE(restarter.after_crash().kind, K::Off);
    }

    // A whole run: start, reachable, the status and the URL following, stop.
    void run_and_stop()
    {
        AloneSupervisor a;
        // Started before the server, so the expected status list opens with Stopped.
        a.supervisor->start_watchdog();
        // The blanks around the token and its recognisable beginning are deliberate: the loop at
        // the end searches every log line for that beginning, so the token must not show up in any
        // of them.
        a.token = u"  hf_alone_0123456789abcdefghij  "_qs;
        QSignalSpy reachable(a.supervisor.get(), &ServerSupervisor::server_reachable);
        a.supervisor->start_server();
        QCOMPARE(a.status_list(), (QList<Status>{Status::Stopped, Status::Running}));
        const QString url = u"http://127.0.0.1:"_qs + a.settings.port;
        QCOMPARE(a.supervisor->server_url().get(), url);
        QCOMPARE(a.supervisor->installation_dir(), a.installation);
        QVERIFY(a.log.contains(u"Hugging Face token added to environment"_qs));
        // Running is told as soon as the process is started; being reachable comes later and has
        // its own signal.
        QVERIFY(reachable.wait(15000));
        QVERIFY(a.log.contains(u"Server is reachable at "_qs + url));

        QSignalSpy stopped(a.supervisor.get(), &ServerSupervisor::server_stopped);
        a.supervisor->stop_server();
        // The signal may already have come during stop_server(). wait() looks only for a new one
        // and would then run into its timeout, so the count is checked first.
        QVERIFY(stopped.count() == 1 || stopped.wait(8000));
        QCOMPARE(a.status_list(), (QList<Status>{Status::Stopped, Status::Running, Status::Stopped}));
        QCOMPARE(a.supervisor->server_url().get(), QString());
        QCOMPARE(a.log.last(), u"Server stopped"_qs);
        for (const QString& line : a.log)
            QVERIFY(!line.contains(u"hf_alone"_qs));
    }
};

QTEST_MAIN(TestServerSupervisorAlone)
#include "test_server_supervisor_alone.moc"
