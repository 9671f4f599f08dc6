// The rules of an update that need no world: what the new tree takes over from an installation,
// the names of the trees beside it, and the journal a killed run leaves.
#include "installer/update/switch_journal.h"
#include "installer/update/update_rules.h"
#include "installer/uninstall/uninstall_rules.h"
#include "tests/installer/installation_fixture.h"

#include <QDateTime>
#include <QTest>

class TestUpdateRules : public QObject {
    Q_OBJECT

private slots:
    // The installation of the uninstall tests: a clone with its .git, env, a model, .env, logs,
    // the plugin build and JUCE inside the source's vst/, the benchmark report, Python caches.
    void the_new_tree_takes_over_all_but_the_old_source()
    {
        FakeInstallation installation;
        write_file(installation.path("my_notes.txt"), "mine");
        write_file(installation.path("vst/my_preset.txt"), "mine");
        QCOMPARE(carried_entries(installation.folder, installation.record()),
                 (QStringList{u".env"_qs, u"benchmark_results.json"_qs, u"logs"_qs, u"models"_qs, u"my_notes.txt"_qs,
                              u"vst/JUCE"_qs, u"vst/build"_qs, u"vst/my_preset.txt"_qs}));
    }

    void names_beside_the_folder()
    {
        QCOMPARE(update_folder_for(u"/home/u/Velmora"_qs, u"v2"_qs), u"/home/u/Velmora.update-v2"_qs);
        QCOMPARE(update_folder_for(u"/home/u/Velmora"_qs, u"feature/x y"_qs), u"/home/u/Velmora.update-feature-x-y"_qs);
        QCOMPARE(update_folder_for(u"/home/u/Velmora"_qs, u".."_qs), u"/home/u/Velmora.update-ref"_qs);
        const QDateTime when(QDate(2025, 2, 1), QTime(12, 30, 5), Qt::UTC);
        QCOMPARE(previous_folder_for(u"/home/u/Velmora"_qs, when), u"/home/u/Velmora.previous-20250201-123005"_qs);

        QTemporaryDir dir;
        const QString folder = dir.filePath(u"Velmora"_qs);
        for (const char* name : {"Velmora.previous-20250101-120000", "Velmora.previous-20250201-120000", "Velmora.update-v2",
                                 "Other.previous-20260101-120000"})
            QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(name)));
        QCOMPARE(previous_folders(folder), (QStringList{dir.filePath(u"Velmora.previous-20250201-120000"_qs),
                                                        dir.filePath(u"Velmora.previous-20250101-120000"_qs)}));
    }

    // A kept older version's record, read where that version stands now: paths in the folder
    // move with it (by Windows' rules there: either separator, any letter case), paths outside
    // it are the installation's and go, and it moves back unchanged for a rollback.
    void a_kept_versions_record_follows_its_folder()
    {
        InstallationRecord record;
        record.installation_folder = u"C:/Users/u/Velmora"_qs;
        record.environment = u"C:\\Users\\u\\Velmora\\env"_qs;
        record.models_folder = u"c:/users/U/velmora/models"_qs;
        record.model = RecordedModel{u"C:/Users/u/Velmora/models/m.gguf"_qs, 16, u"00"_qs, 0, 0, {}};
        record.source = {u"C:/Users/u/Velmora/main.py"_qs, u"C:/Users/u/Velmora.old/main.py"_qs};
        record.folder_files[u"C:/Users/u/Velmora/env"_qs] = {u"pyvenv.cfg"_qs};
        record.shortcut = u"C:/Users/u/Desktop/Velmora Server.lnk"_qs;
        record.plugin_bundle = RecordedBundle{u"C:/VST3/Velmora.vst3"_qs, true, {}, u"C:/VST3"_qs};
        record.server = RecordedServer{};
        const QString kept = u"C:/Users/u/Velmora.previous-20260101-120000"_qs;

        const InstallationRecord there = kept_version_record(record, u"C:/Users/u/Velmora"_qs, kept, Os::Windows);
        QCOMPARE(there.installation_folder, kept);
        QVERIFY(there.folder_created);
        QCOMPARE(there.environment, kept + u"/env"_qs);
        QCOMPARE(there.models_folder, kept + u"/models"_qs);
        QCOMPARE(there.model->path, kept + u"/models/m.gguf"_qs);
        QCOMPARE(there.source, QStringList{kept + u"/main.py"_qs});
        QCOMPARE(there.folder_files.size(), size_t(1));
        QCOMPARE(there.folder_files.begin()->first, kept + u"/env"_qs);
        QVERIFY(there.shortcut.isEmpty() && !there.plugin_bundle && !there.server);

        // On Linux a backslash is part of a name: "Velmora\\env" is no path inside the folder.
        InstallationRecord linux_record;
        linux_record.environment = u"/home/u/Velmora\\env"_qs;
        linux_record.logs = u"/home/u/Velmora/logs"_qs;
        const InstallationRecord linux_there =
            kept_version_record(linux_record, u"/home/u/Velmora"_qs, u"/home/u/Velmora.previous-1"_qs, Os::Linux);
        QVERIFY(linux_there.environment.isEmpty());
        QCOMPARE(linux_there.logs, u"/home/u/Velmora.previous-1/logs"_qs);

        const InstallationRecord back = kept_version_record(there, kept, u"C:/Users/u/Velmora"_qs, Os::Windows);
        QCOMPARE(back.environment, u"C:/Users/u/Velmora/env"_qs);
        QCOMPARE(back.source, QStringList{u"C:/Users/u/Velmora/main.py"_qs});
    }

    // A journal is a file beside the folder that anyone can edit: it never moves anything from
    // or to a place that is not one of the installation's trees.
    void a_journal_is_read_back_and_kept_to_its_folder_data()
    {
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<QString>("carried");
        QTest::addColumn<QString>("error");
        QTest::newRow("its own") << u"{f}.update-v2"_qs << u"models"_qs << QString();
        QTest::newRow("a tree elsewhere") << u"/tmp/elsewhere"_qs << u"models"_qs
                                          << u"names a tree that is not beside the folder: /tmp/elsewhere"_qs;
        QTest::newRow("a tree below another") << u"{f}.update-v2/../../x"_qs << u"models"_qs
                                              << u"names a tree that is not beside the folder"_qs;
        QTest::newRow("an entry that climbs out") << u"{f}.update-v2"_qs << u"../../etc"_qs
                                                  << u"the switch journal names a path outside the installation: ../../etc"_qs;
        QTest::newRow("an absolute entry") << u"{f}.update-v2"_qs << u"/etc"_qs
                                           << u"the switch journal names a path outside the installation: /etc"_qs;
    }

    void a_journal_is_read_back_and_kept_to_its_folder()
    {
        QFETCH(QString, incoming);
        QFETCH(QString, carried);
        QFETCH(QString, error);
        QTemporaryDir dir;
        SwitchJournal journal;
        journal.folder = dir.filePath(u"Velmora"_qs);
        journal.incoming = QString(incoming).replace(u"{f}"_qs, journal.folder);
        journal.outgoing = journal.folder + u".previous-20250101-120000"_qs;
        journal.carried = {carried, u".env"_qs};
        journal.phase = SwitchJournal::Phase::Switching;
        journal.server_stopped = true;
        journal.check_server_pid = 42;
        journal.check_server_start_time = u"123"_qs;
        save_switch_journal(journal);
        try {
            const std::optional<SwitchJournal> read = load_switch_journal(journal.folder);
            QVERIFY2(error.isEmpty(), "a bad journal was accepted");
            QCOMPARE(*read, journal);
        } catch (const VelmoraError& e) {
            QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
        }
        remove_switch_journal(journal.folder);
        QCOMPARE(load_switch_journal(journal.folder), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestUpdateRules)
#include "test_update_rules.moc"
