// One installation run without any window: the session's lines, progress, log file, outcome
// and cancellation, with stand-in step operations.
#include "installer_host_fixture.h"

#include "installer/pipeline/install_session.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Every step logs its name; `failing` throws instead; `hold` waits until cancelled.
StepOperations stand_in_steps(std::optional<StepId> failing = {}, std::optional<StepId> hold = {},
                              std::shared_ptr<std::atomic<bool>> holding = {})
{
    StepOperations ops;
    // The loop casts every number from InstallPython to Benchmark to a StepId, so it relies on the
    // enumerators following each other without gaps.
    for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i) {
        const StepId id = StepId(i);
        // The captures are copies because the operations run later on the session's worker, long
        // after this function and its arguments are gone. The log call comes before the failure
        // check, so a failing step still leaves its own line ahead of the error.
        ops.steps[id] = [id, failing, hold, holding](InstallContext& context, const QString&) {
            context.log(u"stand-in step %1"_qs.arg(int(id)));
            if (failing && *failing == id)
                throw VelmoraError(u"stand-in failure"_qs);
            // `holding` must be given whenever `hold` is, since it is dereferenced here. Setting
            // it tells the test thread that the worker is inside the step. The loop has no exit of
            // its own: it ends when throw_if_cancelled() throws, at most about 5 ms after a
            // cancel.
            if (hold && *hold == id) {
                holding->store(true);
                for (;;) {
                    context.throw_if_cancelled();
                    QThread::msleep(5);
                }
            }
            return QString();
        };
    }
    // The server start is an operation of its own beside the step map, so the loop above does not
    // reach it.
    ops.start_server = [](InstallContext& context, const QString&) { context.log(u"stand-in server"_qs); };
    return ops;
}

// The lines without their time stamps ("[HH:MM:SS] " is 11 characters).
QStringList untimed(const QStringList& lines)
{
    QStringList out;
    // "[12:34:56] ℹ️ text" becomes "ℹ️ text", with the level mark kept. A line shorter than 11
    // characters would come out empty rather than fail.
    for (const QString& line : lines)
        out << line.mid(11);
    return out;
}

// What a session reported, in order.
struct Reports {
    QStringList lines;
    QList<QPair<double, QString>> progress;
    QStringList events;  // "lines", "progress", "transfer", "succeeded", "finished" in order
    std::optional<PipelineOutcome> outcome;

    // The session is the context object of each connection, so the lambdas run on its thread and
    // the members need no lock. They capture `this`, so a Reports must stay where it was built and
    // not be copied or moved.
    explicit Reports(InstallSession& session)
    {
        QObject::connect(&session, &InstallSession::lines, &session, [this](const QStringList& batch) {
            lines += batch;
            // One event stands for one delivered batch, however many lines it holds; the flood
            // test counts on this to tell the two delivery modes apart.
            events << u"lines"_qs;
        });
        QObject::connect(&session, &InstallSession::progress, &session, [this](double value, const QString& status) {
            progress.append({value, status});
            events << u"progress"_qs;
        });
        QObject::connect(&session, &InstallSession::transfer, &session, [this] { events << u"transfer"_qs; });
        QObject::connect(&session, &InstallSession::succeeded, &session, [this] { events << u"succeeded"_qs; });
        QObject::connect(&session, &InstallSession::finished, &session, [this](const PipelineOutcome& o) {
            outcome = o;
            events << u"finished"_qs;
        });
    }
};

}  // namespace

// Each test builds its own session over a temporary home. start() returns while the run goes on in
// another thread, and its reports arrive only while the test thread runs its event loop, which is
// what the QTRY_ macros do as they wait.
class TestInstallSession : public QObject {
    Q_OBJECT
private slots:
    void a_run_reports_lines_progress_and_its_outcome()
    {
        // Declared before the session so that it is destroyed after it: the folder is removed once
        // the session no longer uses its log file there.
        QTemporaryDir home;
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()), stand_in_steps());
        Reports seen(session);
        session.set_options(no_optional_steps(home.filePath(u"Velmora"_qs)));
        session.log(u"before the run"_qs);  // delivered at once on the owning thread
        QCOMPARE(untimed(seen.lines), QStringList{u"ℹ️ before the run"_qs});

        QVERIFY(session.start({}, false));
        QVERIFY(session.running());
        QVERIFY(!session.start({}, false));  // one run at a time
        // A blocking wait would never succeed here, because `outcome` is filled by a signal
        // handler that needs this thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QVERIFY(!session.running());
        QVERIFY(seen.outcome->success);
        QCOMPARE(seen.outcome->install_dir, home.filePath(u"Velmora"_qs));

        const QString log_path = home.filePath(u".local/state/velmora/installer.log"_qs);
        QCOMPARE(session.log_file_path(), log_path);
        const QStringList lines = untimed(seen.lines);
        // Index 0 is the line logged before the run, so the run's own lines begin at 1. value()
        // gives an empty string for a missing line, which makes the comparison fail instead of
        // stopping the program.
        QCOMPARE(lines.value(1), u"ℹ️ Log file: "_qs + log_path);
        QCOMPARE(lines.value(2), u"ℹ️ Startup: Downloading the source code"_qs);
        QCOMPARE(lines.value(3), u"ℹ️ stand-in step %1"_qs.arg(int(StepId::DownloadSource)));
        QCOMPARE(lines.last(), u"✅ 🎉 Velmora installation completed successfully!"_qs);
        QCOMPARE(seen.progress.last(), qMakePair(100.0, u"Installation completed successfully!"_qs));
        // indexOf() gives -1 for an event that never came, and -1 would pass the "less than" check
        // below, so presence is checked first.
        QVERIFY(seen.events.indexOf(u"succeeded"_qs) >= 0);
        QVERIFY(seen.events.indexOf(u"succeeded"_qs) < seen.events.indexOf(u"finished"_qs));
        QCOMPARE(seen.events.last(), u"finished"_qs);

        // The log file holds every line, the one logged before it opened included, in order.
        QFile file(log_path);
        // The session is still alive and its log file open, so this also requires the lines to
        // have reached the disk by the time the outcome is delivered.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList written = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Compared with the time stamps on: a line carries the same stamp in the file as in the
        // signal.
        QCOMPARE(written, seen.lines);

        // A second run on the same session: the file stays open and is named again.
        seen.outcome.reset();
        seen.lines.clear();
        QVERIFY(session.start({}, false));
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QCOMPARE(untimed(seen.lines).value(0), u"ℹ️ Log file: "_qs + log_path);
        // The earlier readAll() left the position at the end. A count of 2 shows that the second
        // run appended to the file and did not empty it.
        QVERIFY(file.seek(0));
        QCOMPARE(QString::fromUtf8(file.readAll()).count(u"Log file: "_qs), 2);
    }

    void a_failing_step_ends_the_run()
    {
        QTemporaryDir home;
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()),
                               stand_in_steps(StepId::InstallPythonDeps));
        Reports seen(session);
        session.set_options(no_optional_steps(home.filePath(u"Velmora"_qs)));
        QVERIFY(session.start({}, false));
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QVERIFY(!seen.outcome->success);
        // The exception's message is passed on unchanged as the outcome's error; the "Installation
        // failed: " prefix belongs to the log line alone.
        QCOMPARE(seen.outcome->error, u"stand-in failure"_qs);
        QCOMPARE(untimed(seen.lines).last(), u"❌ Installation failed: stand-in failure"_qs);
        QVERIFY(!seen.events.contains(u"succeeded"_qs));
    }

    // Options changed during a run count from then on: the server start reads them at the end.
    void options_are_read_when_the_run_needs_them()
    {
        QTemporaryDir home;
        auto holding = std::make_shared<std::atomic<bool>>(false);
        StepOperations ops = stand_in_steps();
        ops.steps[StepId::EnvironmentConfiguration] = [holding](InstallContext& context, const QString&) {
            // The step asks the context for the options on each pass. If a run worked from a copy
            // taken at its start, this loop would never end and the wait for the outcome would
            // time out.
            holding->store(true);
            while (!context.options().start_after_install)
                QThread::msleep(5);
            return QString();
        };
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()), ops);
        Reports seen(session);
        session.set_options(no_optional_steps(home.filePath(u"Velmora"_qs)));
        QVERIFY(session.start({}, false));
        QTRY_VERIFY_WITH_TIMEOUT(holding->load(), 10000);
        // set_options() takes a whole set, so the change starts from the current options to keep
        // the install path and the rest.
        InstallOptions later = session.options();
        later.start_after_install = true;
        session.set_options(later);
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QCOMPARE(untimed(seen.lines).last(), u"ℹ️ stand-in server"_qs);
    }

    void cancel_and_close_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("cancel: the run fails and reports") << false;
        QTest::newRow("close: joined, nothing reported after") << true;
    }
    void cancel_and_close()
    {
        QFETCH(bool, close);
        QTemporaryDir home;
        auto holding = std::make_shared<std::atomic<bool>>(false);
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()),
                               stand_in_steps({}, StepId::InstallPythonDeps, holding));
        Reports seen(session);
        session.set_options(no_optional_steps(home.filePath(u"Velmora"_qs)));
        QVERIFY(session.start({}, false));
        // Waits until the worker is inside the held step, so that the cancel or close strikes in
        // the middle of a step and not before the run has got going.
        QTRY_VERIFY_WITH_TIMEOUT(holding->load(), 10000);
        if (close) {
            QVERIFY(session.close());
            QVERIFY(!session.running());
            // Runs the event loop for a while, so that an outcome still queued by the worker would
            // be delivered now and fail the next check.
            QTest::qWait(50);
            QVERIFY(!seen.outcome);
            // Closing is final, whereas a cancelled session can be started again.
            QVERIFY(!session.start({}, false));
            return;
        }
        // cancel() only asks. The step notices at its next poll and throws, and the outcome
        // follows through the event loop.
        session.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QVERIFY(!seen.outcome->success);
        QCOMPARE(seen.outcome->error, u"Installation cancelled"_qs);
        QVERIFY(!session.running());
        // The session takes a new run after a cancelled one.
        session.set_step_operations(stand_in_steps());
        seen.outcome.reset();
        QVERIFY(session.start({}, false));
        QTRY_VERIFY_WITH_TIMEOUT(seen.outcome.has_value(), 10000);
        QVERIFY(seen.outcome->success);
    }

    // A worker's flood arrives complete and in order either way. Coalesced, what waited comes
    // as one batch of lines, then the latest progress (with the latest status given) and the
    // latest transfer line; otherwise every report comes in its place between the lines.
    void delivery_of_a_flood_data()
    {
        QTest::addColumn<bool>("coalesced");
        QTest::newRow("coalesced") << true;
        QTest::newRow("every report") << false;
    }
    void delivery_of_a_flood()
    {
        QFETCH(bool, coalesced);
        constexpr int n = 2000;
        QTemporaryDir home;
        // No steps are given because no run is started: the worker thread below calls the
        // reporting methods directly.
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()), {},
                               coalesced ? InstallSession::Delivery::Coalesced
                                         : InstallSession::Delivery::EveryReport);
        Reports seen(session);
        QList<QPair<int, QString>> transfers;
        // Reports notes only that a transfer came, so its percent and text are collected here.
        connect(&session, &InstallSession::transfer, &session,
                [&](int percent, const QString& line) { transfers.append({percent, line}); });
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < n; ++i) {
                session.log(u"flood %1"_qs.arg(i));
                // A status goes with every hundredth report, so the last one given is "block
                // 1900"; the call after it passes none.
                session.update_progress(i / 20.0, i % 100 == 0 ? u"block %1"_qs.arg(i) : QString());
                session.update_progress((i + 0.5) / 20.0);
                session.report_transfer(i * 100 / n, u"transfer %1"_qs.arg(i));
            }
        });
        worker->start();
        // wait() blocks without running the event loop, so all 8000 reports are made before the
        // first delivery. That makes the coalesced result the same on each run.
        QVERIFY(worker->wait(10000));  // nothing is delivered before this thread's event loop runs
        delete worker;
        QVERIFY(seen.events.isEmpty());
        QCoreApplication::processEvents();

        QStringList expected;
        for (int i = 0; i < n; ++i)
            expected << u"ℹ️ flood %1"_qs.arg(i);
        QCOMPARE(untimed(seen.lines), expected);
        if (coalesced) {
            QCOMPARE(seen.events, (QStringList{u"lines"_qs, u"progress"_qs, u"transfer"_qs}));
            // The last value is (1999 + 0.5) / 20 = 99.975. Its report had no status, so the one
            // from i = 1900 is kept.
            QCOMPARE(seen.progress, (QList<QPair<double, QString>>{{(n - 0.5) / 20.0, u"block 1900"_qs}}));
            // Integer division: 1999 * 100 / 2000 gives 99, not 100.
            QCOMPARE(transfers, (QList<QPair<int, QString>>{{(n - 1) * 100 / n, u"transfer 1999"_qs}}));
        } else {
            QCOMPARE(seen.events.size(), 4 * n);
            QCOMPARE(seen.events.mid(0, 8), (QStringList{u"lines"_qs, u"progress"_qs, u"progress"_qs, u"transfer"_qs,
                                                         u"lines"_qs, u"progress"_qs, u"progress"_qs, u"transfer"_qs}));
            QCOMPARE(seen.progress.size(), 2 * n);
            // Each round makes two progress reports, so index 1400 is the first of round 700: 700
            // / 20 = 35, with a status since 700 divides by 100. Index 1401 is the second, 700.5 /
            // 20 = 35.025, and its status stays empty because nothing is merged in this mode.
            QCOMPARE(seen.progress.at(1400), qMakePair(35.0, u"block 700"_qs));
            QCOMPARE(seen.progress.at(1401), qMakePair(35.025, QString()));
            QCOMPARE(transfers.size(), n);
            QCOMPARE(transfers.at(700), qMakePair(35, u"transfer 700"_qs));
        }
    }

    // Reports from any thread: values out of range are kept within 0…100.
    void progress_is_kept_in_range_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("kept");
        QTest::newRow("above") << 150.0 << 100.0;
        QTest::newRow("below") << -5.0 << 0.0;
        // NaN compares false with both bounds, so a plain clamp would let it through; it has to be
        // turned into 0 separately.
        QTest::newRow("not a number") << qQNaN() << 0.0;
        QTest::newRow("infinite") << qInf() << 100.0;
    }
    void progress_is_kept_in_range()
    {
        QFETCH(double, value);
        QFETCH(double, kept);
        QTemporaryDir home;
        InstallSession session(test_host(Os::Linux, linux_facts(), home.path()), {});
        QSignalSpy progress(&session, &InstallSession::progress);
        QThread* worker = QThread::create([&] { session.update_progress(value, u"status"_qs); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(progress.size(), 1);
        QCOMPARE(progress.first().at(0).toDouble(), kept);
        QCOMPARE(progress.first().at(1).toString(), u"status"_qs);
    }
};

// Queued delivery needs only an event loop, so the tests run on a core application without a
// display.
QTEST_GUILESS_MAIN(TestInstallSession)
#include "test_install_session.moc"
