// The rules of an update that need no world: what the new tree takes over from an installation,
// the names of the trees beside it, and the journal a killed run leaves.
#include "installer/update/switch_journal.h"
#include "installer/update/update_rules.h"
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
