// The installation record: its file, how runs add to it, that a failed run leaves it right, and
// the command line of the uninstall.
#include "installer/pipeline/install_pipeline.h"
#include "tests/installer/installation_fixture.h"

#include <QProcess>
#include <QTest>

class TestInstallationRecord : public QObject {
    Q_OBJECT

    static std::shared_ptr<InstallContext> context_for(const QString& folder)
    {
        auto context = std::make_shared<InstallContext>();
        context->os = Os::Linux;
        // Options are handed out by a function, not stored, so each read builds a fresh set. The
        // folder is captured by copy because the context outlives this call.
        context->option_reader = [folder] {
            InstallOptions o;
            o.install_path = folder;
            o.run_benchmark = false;
            return o;
        };
        return context;
    }

private slots:
    void the_record_reads_back_whole()
    {
        FakeInstallation inst;
        InstallationRecord r = inst.record();
        // The server is set by hand so that the round trip covers this optional part too.
        r.server = RecordedServer{4242, u"123456"_qs};
        const QByteArray json = record_to_json(r);
        QCOMPARE(record_from_json(json), r);
        // A person reading the file finds what matters first.
        QVERIFY(json.startsWith("{\n  \"format\": 1,\n  \"installer_version\": "));
        QVERIFY(json.contains(QByteArray("\"installation_folder\": {\n    \"path\": \"").append(inst.folder.toUtf8()).append("\",\n    \"created\": true")));
        QVERIFY(json.contains(QByteArray("\"model\": {\n    \"path\": \"").append(inst.model.toUtf8()).append("\",\n    \"size\": 16,\n    \"sha256\": \"00\"")));
        QCOMPARE(r.plugin_bundle->files.size(), size_t(2));
    }

    // A real record of a hundred thousand files is a few megabytes, three levels deep.
    void oversized_or_overnested_records_are_refused_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<QString>("error");
        QTest::newRow("larger than any record") << QByteArray("large") << u"it is far too large"_qs;
        QTest::newRow("nested in an unknown member") << QByteArray("deep") << u"it is nested deeper than a record is"_qs;
        QTest::newRow("nested in a list of paths") << QByteArray("deep-list") << u"it is nested deeper than a record is"_qs;
    }

    void oversized_or_overnested_records_are_refused()
    {
        QFETCH(QByteArray, shape);
        QFETCH(QString, error);
        FakeInstallation inst;
        QByteArray json = record_to_json(inst.record());
        if (shape == "large") {
            // Entries of a list of real paths, just over the limit.
            QByteArray entries;
            // The limit is counted on the entries alone, 16,777,216 bytes, so the whole file is
            // over it whatever else it holds. Each entry ends in a comma and a space, which lets
            // the block be placed ahead of the list's existing first entry.
            while (entries.size() < 16 * 1024 * 1024)
                entries += "\"" + inst.path("env/lib/python3.11/site-packages/some_package/module.py").toUtf8() + "\", ";
            json.replace(QByteArray("\"source\": ["), QByteArray("\"source\": [").append(entries));
        } else {
            // As many brackets close as open, so the text is well-formed JSON and only its depth
            // of 5000 can be the reason to refuse it.
            const QByteArray nested = QByteArray(5000, '[') + QByteArray(5000, ']');
            // "deep" puts the nest under a key the record does not have, which shows that the
            // depth limit covers members that are otherwise ignored. "deep-list" puts it where a
            // path is expected.
            const QByteArray changed = shape == "deep"
                                           ? QByteArray("\"extra\": ").append(nested).append(", \"source\": [")
                                           : QByteArray("\"source\": [").append(nested).append(", ");
            json.replace(QByteArray("\"source\": ["), changed);
        }
        // Written straight to the record's path, because the damaged text cannot come from saving
        // a record.
        write_file(installation_record_path(inst.folder), json);
        QVERIFY_THROWS_EXCEPTION(DamagedRecordError, load_installation_record(inst.folder));
        // The macro above proves that the exception is thrown but gives no access to it, so the
        // record is loaded a second time to read the message.
        try {
            load_installation_record(inst.folder);
        } catch (const DamagedRecordError& e) {
            QCOMPARE(e.message(), error);
        }
        // The uninstall says so and removes nothing.
        const auto run = inst.uninstall();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(u"is damaged ("_qs + error + u"); nothing removed"_qs), qPrintable(run.err));
        QVERIFY(QFileInfo::exists(inst.model));
    }

    void a_later_run_adds_to_the_record()
    {
        FakeInstallation inst;
        // A recorder that is told only about the server: everything else checked below has to come
        // from the record the first run left on disk.
        InstallRecorder second;
        second.begin(inst.folder, false);  // the folder stands: this run did not make it
        second.set_server({77, u"9"_qs});
        // write() gives a value that tests false when it succeeded, hence the negation.
        QVERIFY(!second.write());
        const InstallationRecord r = inst.record();
        // begin() was given false, yet this stays true: a later run does not take back that an
        // earlier one made the folder.
        QVERIFY(r.folder_created);           // the first run did
        QVERIFY(r.model.has_value());        // downloaded by the first run, skipped by this one
        QVERIFY(r.source.contains(inst.path("main.py")));
        QCOMPARE(r.server->pid, 77);
        QVERIFY(!r.installer_version.isEmpty());
        QVERIFY(QDateTime::fromString(r.time, Qt::ISODate).isValid());
    }

    // Each recorded folder's list holds what the runs made in it: a file that stood there
    // before a run began, and no run listed, is the user's and never joins the list.
    void the_record_lists_what_the_runs_made_in_each_folder()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"Velmora"_qs);
        const QString env = folder + u"/env"_qs;
        write_file(env + u"/before.txt"_qs, "the user's, there before the installation");
        const auto run = [&](const QStringList& made) {
            InstallRecorder recorder;
            // begin() must come before the files are written, since what already stands at that
            // moment is how the recorder tells older files from the run's own.
            recorder.begin(folder, false);
            for (const QString& name : made)
                write_file(env + u'/' + name, "made by the run");
            recorder.set_environment(env);
            QVERIFY(!recorder.write());
        };
        // The lists are keyed by the folder's full path, while the names inside them are relative
        // to that folder.
        const auto listed = [&] { return load_installation_record(folder)->folder_files.at(env); };

        run({u"bin/python"_qs, u"pyvenv.cfg"_qs});
        // before.txt is in the same folder but stood there before the first run, so it is left
        // out.
        QCOMPARE(listed(), QStringList({u"bin/python"_qs, u"pyvenv.cfg"_qs}));
        write_file(env + u"/my-song2.wav"_qs, "the user's, put there later");
        run({u"lib/site.py"_qs});
        // The old list and the new file are joined and sorted. my-song2.wav appeared between the
        // runs, so it was there when the second began and no list named it.
        QCOMPARE(listed(), QStringList({u"bin/python"_qs, u"lib/site.py"_qs, u"pyvenv.cfg"_qs}));

        // After a record that listed nothing (an older installer's), what stands is not taken
        // for the installation's: only what the new run makes is.
        InstallationRecord older = *load_installation_record(folder);
        // Clearing the lists leaves a record that knows the environment but not its files.
        // bin/python was made by an earlier run, yet nothing says so any more, so the next list
        // holds lib/more.py alone.
        older.folder_files.clear();
        save_installation_record(folder, older);
        run({u"lib/more.py"_qs});
        QCOMPARE(listed(), QStringList({u"lib/more.py"_qs}));

        // A list naming anything but a file inside its folder is a damaged record.
        InstallationRecord r = *load_installation_record(folder);
        // One name climbs out of the folder, one is absolute and one has an empty part. Each
        // replaces the whole list, so a single bad name is enough to refuse the record.
        for (const QString& bad : {u"../outside.txt"_qs, u"/etc/passwd"_qs, u"a//b"_qs}) {
            r.folder_files[env] = {bad};
            QVERIFY_THROWS_EXCEPTION(DamagedRecordError, record_from_json(record_to_json(r)));
        }
    }

    void a_failed_run_leaves_a_true_record()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.filePath(u"Velmora"_qs);
        auto context = context_for(folder);
        StepOperations ops;
        // Every step first gets an operation that does nothing; the ones that matter to the test
        // are then replaced.
        for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i)
            ops.steps[StepId(i)] = [](InstallContext&, const QString&) { return QString(); };
        ops.steps[StepId::DownloadSource] = [](InstallContext& c, const QString& dir) {
            write_file(dir + u"/main.py"_qs, "print()");
            c.record().add_source({dir + u"/main.py"_qs});
            return QString();
        };
        // The return type is written out because the body only throws: it would otherwise be
        // deduced as void, which does not fit an operation returning a string.
        ops.steps[StepId::CreateVenv] = [](InstallContext& c, const QString& dir) -> QString {
            QDir().mkpath(dir + u"/env"_qs);
            // Recorded before the throw, so the check on `environment` below holds only if the
            // record is written for a failed run as well.
            c.record().set_environment(dir + u"/env"_qs);
            throw VelmoraError(u"no Python"_qs);
        };
        // The step's exception does not leave install_process(); it comes back as an outcome
        // without success.
        QVERIFY(!install_process(*context, ops).success);
        const std::optional<InstallationRecord> r = load_installation_record(folder);
        QVERIFY(r.has_value());
        QCOMPARE(r->installation_folder, folder);
        QVERIFY(r->folder_created);
        QCOMPARE(r->source, QStringList{folder + u"/main.py"_qs});
        QCOMPARE(r->environment, folder + u"/env"_qs);
        // No step here makes this file, so the pipeline itself wrote it and recorded it.
        QCOMPARE(r->other, QStringList{folder + u"/.velmora-installation"_qs});
    }

    void the_record_follows_a_moved_installation()
    {
        QTemporaryDir tmp;
        const QString chosen = tmp.filePath(u"Velmora"_qs);
        const QString clone = tmp.filePath(u"velmora_clone_1"_qs);
        auto context = context_for(chosen);
        StepOperations ops;
        for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i)
            ops.steps[StepId(i)] = [](InstallContext&, const QString&) { return QString(); };
        ops.steps[StepId::DownloadSource] = [clone](InstallContext& c, const QString&) {
            write_file(clone + u"/main.py"_qs, "print()");
            c.record().add_source({clone + u"/main.py"_qs});
            // A non-empty result from this step moves the installation: later steps receive the
            // clone as `dir`, while the empty strings of the other steps change nothing.
            return clone;
        };
        ops.steps[StepId::EnvironmentConfiguration] = [](InstallContext& c, const QString& dir) {
            write_file(dir + u"/.env"_qs, "PORT=8000\n");
            c.record().set_env_file(dir + u"/.env"_qs);
            return QString();
        };
        QVERIFY(install_process(*context, ops).success);
        // Loaded from the clone, not from the chosen folder: the record has to lie where the
        // installation ended up, and name that folder as its own.
        const std::optional<InstallationRecord> r = load_installation_record(clone);
        QVERIFY(r.has_value());
        QCOMPARE(r->installation_folder, clone);
        QCOMPARE(r->env_file, clone + u"/.env"_qs);
        QCOMPARE(r->source, QStringList{clone + u"/main.py"_qs});
    }

    void uninstall_arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("keep_models");
        QTest::addColumn<bool>("dry_run");
        using K = InstallerRequest::Kind;
        QTest::newRow("plain") << QStringList{u"--uninstall"_qs} << int(K::Uninstall) << QString() << false << false;
        QTest::newRow("all") << QStringList{u"--uninstall"_qs, u"--dry-run"_qs, u"--keep-models=yes"_qs, u"--install-path=/v"_qs}
                             << int(K::Uninstall) << QString() << true << true;
        // The flag that only makes sense for an uninstall comes before --uninstall here, so the
        // parser may not judge a flag until it has seen them all.
        QTest::newRow("keep no") << QStringList{u"--keep-models=no"_qs, u"--uninstall"_qs} << int(K::Uninstall) << QString() << false << false;
        QTest::newRow("bad keep") << QStringList{u"--uninstall"_qs, u"--keep-models=perhaps"_qs} << int(K::BadFlag)
                                  << u"--keep-models takes yes or no, not 'perhaps'"_qs << false << false;
        // A flag that belongs to installing is refused, and the error names it without its value.
        QTest::newRow("install flag") << QStringList{u"--uninstall"_qs, u"--run-benchmark=no"_qs} << int(K::BadFlag)
                                      << u"unknown option for --uninstall: --run-benchmark"_qs << false << false;
        QTest::newRow("with unattended") << QStringList{u"--uninstall"_qs, u"--unattended"_qs} << int(K::BadFlag)
                                         << u"--uninstall and --unattended cannot be combined"_qs << false << false;
        QTest::newRow("dry run alone") << QStringList{u"--unattended"_qs, u"--dry-run"_qs} << int(K::BadFlag)
                                       << u"--dry-run goes only with --uninstall, --repair or --update"_qs << false << false;
    }
    void uninstall_arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, error);
        QFETCH(bool, keep_models);
        QFETCH(bool, dry_run);
        const InstallerRequest request = parse_installer_arguments(arguments);
        QCOMPARE(int(request.kind), kind);
        QCOMPARE(request.error, error);
        // Checked for refused requests too: their rows expect both switches to be false.
        QCOMPARE(request.keep_models, keep_models);
        QCOMPARE(request.dry_run, dry_run);
    }

    void the_program_answers_a_bad_flag_with_2_and_points_at_help()
    {
        QProcess p;
        // The path of the built program comes from the environment. If the variable is unset there
        // is nothing to start, and the wait below fails the test.
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), {u"--uninstall"_qs, u"--everything"_qs});
        QVERIFY(p.waitForFinished(20000));
        // 2 stands for a command line that was refused, distinct from the 1 that an uninstall
        // gives for a damaged record.
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY(err.contains(u"unknown option for --uninstall: --everything"_qs));
        QVERIFY(err.contains(u"Run velmora-installer --help to see every option."_qs));
    }
};

QTEST_MAIN(TestInstallationRecord)
#include "test_installation_record.moc"
