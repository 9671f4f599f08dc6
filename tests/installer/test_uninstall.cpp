// The uninstall on installations made by hand in a temp home: what goes, what stays, and the
// records and file systems it must refuse or step around.
#include "installer/platform/process_identity.h"
#include "tests/installer/installation_fixture.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace {

// A file that cannot be opened reads as an empty array, so a comparison with expected text fails
// for a missing file just as it does for a changed one.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file the system will not let anyone remove, root included where the file system allows it.
// Returns an empty text when it could not be made so; `undo` makes it removable again.
QString make_unremovable(const QString& file, std::function<void()>& undo)
{
    // Removing a file needs write permission on the folder that holds it, not on the file, so for
    // an ordinary user the folder loses its write bit. Root passes over permission bits, which is
    // why it takes the other way, the immutable attribute.
    if (::geteuid() != 0) {
        const QString folder = QFileInfo(file).path();
        // The bits are replaced, not added to: the folder ends as read and enter for its owner
        // only. Its other direct entries cannot be removed either, while files in deeper folders
        // still can. The undo gives the owner full access and does not bring back the earlier
        // mode.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        undo = [folder] { QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); };
        return file;
    }
    // A chattr that is not there or cannot start gives a negative result, and a file system
    // without the attribute gives a non-zero exit. Both end in the empty text, on which the caller
    // skips its test.
    if (QProcess::execute(u"chattr"_qs, {u"+i"_qs, file}) != 0)
        return {};
    // The undo must run before the temp home is cleaned up, since an immutable file would
    // withstand that too.
    undo = [file] { QProcess::execute(u"chattr"_qs, {u"-i"_qs, file}); };
    return file;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the slot of the same name. Each test, and each row, builds its own folders in a temp
// home, so none depends on what another left behind.
class TestUninstall : public QObject {
    Q_OBJECT

private slots:
    void removes_what_was_installed_and_keeps_the_rest()
    {
        // The foreign files lie at two depths, in the installation folder itself and in a source
        // folder below it, because a kept file must also keep the folders above it.
        FakeInstallation inst;
        write_file(inst.path("my song.wav"), "the user's own");
        write_file(inst.path("server/notes.txt"), "the user's, inside a source folder");
        write_file(inst.path("config.db"), "settings a server left here");
        // This file lies outside the installation folder, so it must survive without being
        // counted: the summary below speaks of 3 kept files, not 4.
        const QString settings = inst.home.filePath(u".config/velmora/config.db"_qs);
        write_file(settings, "the launcher's settings");

        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        // Of the recorded items only two may be left, and both only as holders of foreign files:
        // server because of notes.txt, and the installation folder because of all three.
        QCOMPARE(standing(inst.installed), QStringList({inst.path("server"), inst.folder}));
        // A cache folder inside server has to go even though server itself stays for the sake of
        // notes.txt.
        QVERIFY(!QFileInfo::exists(inst.path("server/__pycache__")));
        QCOMPARE(read(inst.path("my song.wav")), QByteArray("the user's own"));
        QCOMPARE(read(inst.path("config.db")), QByteArray("settings a server left here"));
        QCOMPARE(read(settings), QByteArray("the launcher's settings"));
        // The list is compared as one text, so it also fixes the order, sorted by path, and the
        // form, relative to the installation folder.
        QVERIFY2(run.out.contains(u"Kept 3 files that Velmora did not install: ['config.db', 'my song.wav', 'server/notes.txt']\n"_qs),
                 qPrintable(run.out));

        // The record stays with the folder, and a second run has nothing left to do.
        const auto again = inst.uninstall();
        QCOMPARE(again.status, 0);
        // With only foreign files left this is a success with nothing done, unlike a run on a
        // folder that is gone, which ends with status 1.
        QCOMPARE(again.out, u"Nothing to remove\n"_qs);
        QVERIFY(QFileInfo::exists(inst.path("my song.wav")));
    }

    void an_emptied_folder_goes_and_a_second_run_has_nothing_to_do()
    {
        // Nothing foreign is added here, so the installation folder empties completely and goes,
        // and its record with it.
        FakeInstallation inst;
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QCOMPARE(standing(inst.installed), QStringList());
        QVERIFY(run.out.contains(u"Removed "_qs + inst.bundle));
        // The closing line must be the last one told, after the lines for the single items.
        QVERIFY(run.out.endsWith(u"Velmora was removed from "_qs + inst.folder + u'\n'));
        QVERIFY(QFileInfo(inst.vst).isDir());  // the VST3 folder is the user's
        // The folder is gone: a second run has nothing to work on and says so.
        const auto again = inst.uninstall();
        // No folder means no record to read, so the run fails instead of reporting that there is
        // nothing to remove.
        QCOMPARE(again.status, 1);
        QCOMPARE(again.err, u"The folder %1 does not exist; nothing removed\n"_qs.arg(inst.folder));
    }

    void dry_run_tells_and_removes_nothing()
    {
        FakeInstallation inst;
        // Five bytes, which the line for the kept file must show as "(5 B)".
        write_file(inst.path("mine.txt"), "12345");
        const auto run = inst.uninstall({u"--dry-run"_qs});
        QCOMPARE(run.status, 0);
        // The whole list must still stand, in the same order. The record is checked apart from it,
        // since a dry run that rewrote or dropped the record would spoil the real run after it.
        QCOMPARE(standing(inst.installed), inst.installed);
        QVERIFY(QFileInfo::exists(installation_record_path(inst.folder)));
        QVERIFY2(run.out.contains(u"Would remove "_qs + inst.model + u" (16 B)\n"_qs), qPrintable(run.out));
        QVERIFY(run.out.contains(u"Would remove "_qs + inst.shortcut));
        QVERIFY(run.out.contains(u"Would keep "_qs + inst.path("mine.txt") + u" (5 B)\n"_qs));
        QVERIFY(run.out.contains(u"nothing was removed"_qs));
    }

    // What a user put in a folder the installation made stays and is listed, the dry run lists
    // the same, and the folder is told as kept, not as removed.
    void a_users_files_in_installed_folders_stay()
    {
        FakeInstallation inst;
        // Two files lie directly in env, one in a folder of the user's own below models, and one
        // in the build folder, so both recorded folders and folders they do not know are covered.
        const QStringList theirs = {u"env/config.db"_qs, u"env/my-song2.wav"_qs, u"models/mine/other.gguf"_qs,
                                    u"vst/build/my-song.wav"_qs};
        for (const QString& name : theirs)
            write_file(inst.folder + u'/' + name, "the user's " + name.toUtf8());
        // The size is taken from the disk. For env/config.db the content is the 11 bytes of "the
        // user's " and the 13 of the name, so the line ends in " (24 B)".
        const auto size_of = [&](const QString& name) { return u" (%1 B)\n"_qs.arg(QFileInfo(inst.folder + u'/' + name).size()); };

        const auto dry = inst.uninstall({u"--dry-run"_qs});
        QCOMPARE(dry.status, 0);
        for (const QString& name : theirs)
            QVERIFY2(dry.out.contains(u"Would keep "_qs + inst.folder + u'/' + name + size_of(name)), qPrintable(dry.out));
        // The text ends in " (" so that it matches only a line that removes env as a whole. Lines
        // for paths below env go on with a slash and do not count.
        QVERIFY2(!dry.out.contains(u"Would remove "_qs + inst.path("env") + u" ("_qs), qPrintable(dry.out));
        // "{Kept|Would keep} {folder} (…); {removed|would remove} the {n} files Velmora made in it ({size})"
        const auto kept_folder = [&](const QString& done, const char* folder, const QString& removed, int n, const QString& size) {
            // The first call fills %1 to %3 in one go, so a percent sign in a path is not taken
            // for a marker. The two calls after it fill the lowest markers left, %4 with the count
            // and %5 with the size.
            return u"%1 %2 (it holds files that Velmora did not install); %3 the %4 files Velmora made in it (%5)\n"_qs
                .arg(done, inst.path(folder), removed).arg(n).arg(size);
        };
        // Only the installation's own files are counted: bin/python and pyvenv.cfg make 2 files of
        // 26 B together. The user's two files in env must not raise either number.
        QVERIFY2(dry.out.contains(kept_folder(u"Would keep"_qs, "env", u"would remove"_qs, 2, u"26 B"_qs)), qPrintable(dry.out));
        // The build folder has one file of its own, out.o with 6 B. The sentence keeps its plural
        // for a single file, "the 1 files".
        QVERIFY2(dry.out.contains(kept_folder(u"Would keep"_qs, "vst/build", u"would remove"_qs, 1, u"6 B"_qs)),
                 qPrintable(dry.out));

        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        for (const QString& name : theirs)
            QCOMPARE(read(inst.folder + u'/' + name), "the user's " + name.toUtf8());
        // Keeping the user's files must not save the installation's: in the same folders each file
        // Velmora made has to be gone.
        QCOMPARE(standing({inst.path("env/bin/python"), inst.path("env/pyvenv.cfg"), inst.path("vst/build/out.o"),
                           inst.path("vst/JUCE"), inst.model}),
                 QStringList());
        QVERIFY2(run.out.contains(u"Kept 4 files that Velmora did not install: ['env/config.db', 'env/my-song2.wav', "
                                  "'models/mine/other.gguf', 'vst/build/my-song.wav']\n"_qs),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(kept_folder(u"Kept"_qs, "env", u"removed"_qs, 2, u"26 B"_qs)), qPrintable(run.out));
        QVERIFY2(!run.out.contains(u"the launcher's settings"_qs), qPrintable(run.out));

        // The folders stay with the record, and the next run finds only the user's files.
        const auto again = inst.uninstall();
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out, u"Nothing to remove\n"_qs);
        QCOMPARE(standing({inst.path("env/my-song2.wav"), inst.path("vst/build/my-song.wav")}).size(), 2);
    }

    // A record written before the records listed each folder's files: nothing tells the user's
    // files in such a folder from the installation's, so it stays whole.
    void a_folder_recorded_without_its_files_stays_whole()
    {
        FakeInstallation inst;
        write_file(inst.path("env/my-song2.wav"), "the user's");
        InstallationRecord r = inst.record();
        // Without this entry the erase below would change nothing, and the test would pass on an
        // ordinary record without proving its point.
        QVERIFY(r.folder_files.count(inst.path("env")));
        r.folder_files.erase(inst.path("env"));
        inst.save(r);
        // One sentence serves both runs: the dry run puts it after "Would keep" on the normal
        // output, the real run gives it as a warning on the error output.
        const QString why = inst.path("env") + u" was recorded without the list of the files Velmora made in it; kept "
                                                "with everything in it"_qs;
        const auto dry = inst.uninstall({u"--dry-run"_qs});
        QVERIFY2(dry.out.contains(u"Would keep "_qs + inst.path("env") + u": "_qs + why + u'\n'), qPrintable(dry.out));
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains(why + u'\n'), qPrintable(run.err));
        // The two files of the installation stay as well, not only the song: without a list
        // nothing in env may be taken for Velmora's.
        QCOMPARE(standing({inst.path("env/bin/python"), inst.path("env/pyvenv.cfg"), inst.path("env/my-song2.wav")}).size(), 3);
        // The caution holds for one folder at a time. The build folder still has its list, so it
        // is emptied and removed in the same run.
        QVERIFY(!QFileInfo::exists(inst.path("vst/build")));
    }

    // The older versions an update kept beside the installation go with it, each by its own
    // record read where it stands now: a user's file in one stays with its record, and a folder
    // of that name that no installation made (or a link) is not touched.
    void the_older_versions_an_update_kept_go_too()
    {
        // All four neighbours have names of the form an update gives, so the name alone cannot
        // decide: two are real older versions, one is a plain folder without a record, and one is
        // a link.
        FakeInstallation inst;
        const QString older = inst.folder + u".previous-20260101-120000"_qs;
        const QString oldest = inst.folder + u".previous-20250101-120000"_qs;
        const QString foreign = inst.folder + u".previous-20240101-120000"_qs;
        const QString linked = inst.folder + u".previous-20230101-120000"_qs;
        // The -a option takes hidden files, modes and links along, so each copy has a record of
        // its own. That record still names the paths of inst.folder, not those of the copy, and
        // the uninstall must apply it where the copy stands.
        for (const QString& copy : {older, oldest})
            QCOMPARE(QProcess::execute(u"cp"_qs, {u"-a"_qs, inst.folder, copy}), 0);
        write_file(oldest + u"/env/my-song.wav"_qs, "the user's");
        write_file(foreign + u"/notes.txt"_qs, "not Velmora's");
        const QString theirs = inst.home.filePath(u"Music"_qs);
        // The file has the name of a recorded source file, so a removal that went through the link
        // would find something to delete here.
        write_file(theirs + u"/main.py"_qs, "the user's");
        QVERIFY(QFile::link(theirs, linked));

        const auto dry = inst.uninstall({u"--dry-run"_qs});
        QCOMPARE(dry.status, 0);
        // The marker %1 stands twice in the text, and a single arg call fills both places with the
        // same path.
        QVERIFY2(dry.out.contains(u"The older version an update kept in %1:\nWould remove %1/env (26 B)\n"_qs.arg(older)),
                 qPrintable(dry.out));
        QVERIFY2(dry.out.contains(u"Would keep %1: Velmora did not make it\n"_qs.arg(foreign)), qPrintable(dry.out));
        // The link is passed over without a word, whereas the plain folder is named as one that
        // would be kept.
        QVERIFY2(!dry.out.contains(linked), qPrintable(dry.out));
        QCOMPARE(standing({older + u"/main.py"_qs, oldest + u"/main.py"_qs}).size(), 2);

        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY(!QFileInfo::exists(older));
        QVERIFY2(run.out.contains(u"Removed the older version an update kept in %1\n"_qs.arg(older)), qPrintable(run.out));
        // One foreign file in env keeps the oldest version's folder, but must not save its source,
        // environment, model or settings file.
        QCOMPARE(standing({oldest + u"/main.py"_qs, oldest + u"/env/bin/python"_qs, oldest + u"/models/gemma-3-4b-it.gguf"_qs,
                           oldest + u"/.env"_qs}),
                 QStringList());
        QCOMPARE(read(oldest + u"/env/my-song.wav"_qs), QByteArray("the user's"));
        QVERIFY2(run.out.contains(u"The older version in %1 stays with what it still holds\n"_qs.arg(oldest)),
                 qPrintable(run.out));
        QCOMPARE(read(foreign + u"/notes.txt"_qs), QByteArray("not Velmora's"));
        QCOMPARE(read(theirs + u"/main.py"_qs), QByteArray("the user's"));
        QCOMPARE(standing(inst.installed), QStringList());
        // What stays keeps its record as the update left it: in the installation's paths, where
        // a rollback puts it back.
        const InstallationRecord stays = *load_installation_record(oldest);
        QCOMPARE(stays.installation_folder, inst.folder);
        QCOMPARE(stays.environment, inst.path("env"));
        // The source files are gone, so their list is empty, while the paths checked above still
        // name inst.folder and not the folder the record now lies in.
        QVERIFY(stays.source.isEmpty());
    }

    void keep_models_keeps_the_model()
    {
        FakeInstallation inst;
        const auto run = inst.uninstall({u"--keep-models=yes"_qs});
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        // A kept model keeps the folders above it too, models and the installation folder.
        // Everything else on the list goes.
        QCOMPARE(standing(inst.installed), QStringList({inst.model, inst.path("models"), inst.folder}));
        QVERIFY(run.out.contains(u"Kept the model "_qs + inst.model));
        // A model kept on request is no unfinished work: the same request again finds nothing to
        // do.
        QCOMPARE(inst.uninstall({u"--keep-models=yes"_qs}).out, u"Nothing to remove\n"_qs);
        // Asked again without keeping it, the model goes after all: the record still names it.
        QCOMPARE(inst.uninstall().status, 0);
        QCOMPARE(standing(inst.installed), QStringList());
    }

    void refused_records_remove_nothing_data()
    {
        // The first column is only a key that tells the test which damage to do. The second is a
        // part of the error text that the run must give.
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("garbage") << u"is damaged (it is not a JSON object); nothing removed"_qs;
        QTest::newRow("cut short") << QByteArray("cut") << u"is damaged"_qs;
        QTest::newRow("wrong kind") << QByteArray("source-kind") << u"is damaged (source is not a list)"_qs;
        QTest::newRow("relative path") << QByteArray("relative") << u"is not an absolute path"_qs;
        QTest::newRow("dot-dot") << QByteArray("dotdot") << u"holds '.' or '..'"_qs;
        QTest::newRow("environment outside") << QByteArray("env-outside") << u"names paths outside the installation folder, the VST3 folder and the desktop: /etc; nothing removed"_qs;
        QTest::newRow("bundle outside a VST3 folder") << QByteArray("bundle-outside") << u"names paths outside"_qs;
        QTest::newRow("shortcut off the desktop") << QByteArray("shortcut-outside") << u"names paths outside"_qs;
        QTest::newRow("another file on the desktop") << QByteArray("desktop-file") << u"names paths outside"_qs;
        QTest::newRow("another folder's record") << QByteArray("other-folder") << u"names paths outside"_qs;
    }

    void refused_records_remove_nothing()
    {
        QFETCH(QByteArray, change);
        QFETCH(QString, message);
        FakeInstallation inst;
        // It starts from a valid record and spoils one thing in each row, so a refusal can come
        // only from that change.
        InstallationRecord r = inst.record();
        const QString record_file = installation_record_path(inst.folder);
        if (change == "garbage") {
            write_file(record_file, "this is no record");
        } else if (change == "cut") {
            // After its first 200 bytes the JSON text breaks off before its closing brace, as
            // after a write that was interrupted.
            write_file(record_file, read(record_file).left(200));
        } else {
            if (change == "env-outside")
                r.environment = u"/etc"_qs;
            // The fixture must have recorded a bundle, since the optional is used here without a
            // check. The new path keeps the bundle's name and changes only the folder it lies in.
            if (change == "bundle-outside")
                r.plugin_bundle->path = inst.home.filePath(u"Documents/Velmora.vst3"_qs);
            if (change == "shortcut-outside")
                r.shortcut = inst.home.filePath(u"Documents/velmora-server.desktop"_qs);
            // The folder is an allowed one, but the file is not the installation's shortcut: lying
            // on the desktop is not enough to be removed.
            if (change == "desktop-file")
                r.other << inst.desktop + u"/My Notes.odt"_qs;
            // The record lies in inst.folder but speaks for another folder, and claims that the
            // installation created it.
            if (change == "other-folder") {
                r.installation_folder = inst.home.filePath(u"Elsewhere"_qs);
                r.folder_created = true;
            }
            QByteArray json = record_to_json(r);
            // The array becomes the value of a key called unused, and source becomes a plain text.
            // The JSON stays well formed, so the kind of the value is the only thing wrong. The
            // replacement needs the exact spacing that record_to_json writes.
            if (change == "source-kind")
                json.replace("\"source\": [", "\"source\": \"main.py\", \"unused\": [");
            // This works on the written text, where the absolute path of the .env file turns into
            // a relative one. If the path were not found, the record would stay valid and the
            // status check below would fail.
            if (change == "relative")
                json.replace(inst.path(".env").toUtf8(), "Velmora/.env");
            // The path still begins with the installation folder and leaves it only by the dots,
            // so comparing beginnings would not notice it.
            if (change == "dotdot")
                json.replace(inst.path(".env").toUtf8(), inst.path("../Documents").toUtf8());
            write_file(record_file, json);
        }
        const auto run = inst.uninstall();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.err.contains(u"nothing removed"_qs));
        // One bad entry stops the whole run: the items whose entries are in order stay too, so the
        // checks must be finished before the first removal.
        QCOMPARE(standing(inst.installed), inst.installed);
    }

    void a_folder_without_a_record_is_refused()
    {
        // The fixture always comes with a record, so this test builds a bare folder that holds one
        // source file and nothing else.
        QTemporaryDir home;
        const QString folder = home.filePath(u"Velmora"_qs);
        write_file(folder + u"/main.py"_qs, "an older installation");
        InstallerRequest request = parse_installer_arguments({u"--uninstall"_qs, u"--install-path="_qs + folder});
        QString out, err;
        // The two callbacks join the messages without a line end. The exact comparison of err
        // below therefore also proves that only one message was told.
        const int status = run_uninstall(request, test_host(Os::Linux, linux_facts(), home.path()),
                                         [&](const QString& t) { out += t; }, [&](const QString& t) { err += t; });
        QCOMPARE(status, 1);
        QCOMPARE(err, folder + u" holds no Velmora installation record; nothing removed"_qs);
        QVERIFY(QFileInfo::exists(folder + u"/main.py"_qs));
    }

    void links_go_as_links()
    {
        FakeInstallation inst;
        QTemporaryDir outside;
        write_file(outside.filePath(u"precious/data.txt"_qs), "not the installer's");
        // The same name as the recorded server/app.py: once server is a link to this folder, the
        // recorded path leads to this file.
        write_file(outside.filePath(u"app.py"_qs), "a file of the same name elsewhere");
        // The environment became a link to a folder elsewhere; a link stands inside the
        // source; the folder holding a recorded source file became a link.
        QDir(inst.path("env")).removeRecursively();
        // A link cannot be made where something already stands, so the real folder has to be
        // removed first. The same goes for server below.
        QVERIFY(QFile::link(outside.filePath(u"precious"_qs), inst.path("env")));
        QVERIFY(QFile::link(outside.filePath(u"precious"_qs), inst.path("vst/build/elsewhere")));
        QDir(inst.path("server")).removeRecursively();
        QVERIFY(QFile::link(outside.path(), inst.path("server")));

        const auto run = inst.uninstall();
        QCOMPARE(read(outside.filePath(u"precious/data.txt"_qs)), QByteArray("not the installer's"));
        QCOMPARE(read(outside.filePath(u"app.py"_qs)), QByteArray("a file of the same name elsewhere"));
        // The link that took the place of env goes, while the content check above shows that the
        // folder it leads to was not entered.
        QVERIFY(!QFileInfo(inst.path("env")).isSymLink());
        // The link put into the build folder is no file of the installation's: it stays, as a link.
        QVERIFY(QFileInfo(inst.path("vst/build/elsewhere")).isSymLink());
        QVERIFY(!QFileInfo::exists(inst.path("vst/build/out.o")));
        // Here the link stands above the recorded file and not in its place, so the file behind it
        // is kept with a warning. The run still ends with status 0.
        QVERIFY2(run.err.contains(inst.path("server/app.py") + u" lies behind a link; kept"_qs), qPrintable(run.err));
        QVERIFY(QFileInfo(inst.path("server")).isSymLink());  // a link that no step made
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    }

    void changed_or_foreign_things_are_kept_data()
    {
        // The key says what to change. In the warning %1 stands for the path of the changed thing
        // and %2 for the installation folder.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("warning");
        QTest::newRow("bundle replaced") << u"bundle"_qs << u"The plugin bundle %1 has changed since it was installed; kept"_qs;
        QTest::newRow("bundle with a file more") << u"bundle-more"_qs << u"The plugin bundle %1 has changed since it was installed; kept"_qs;
        QTest::newRow("shortcut to another folder") << u"shortcut"_qs << u"The shortcut %1 no longer points at %2; kept"_qs;
        QTest::newRow("model replaced") << u"model"_qs << u"The model %1 has changed since it was downloaded; kept"_qs;
    }

    void changed_or_foreign_things_are_kept()
    {
        QFETCH(QString, what);
        QFETCH(QString, warning);
        FakeInstallation inst;
        QString path;
        if (what == u"bundle") {
            path = inst.bundle;
            // This row changes the content of a recorded file, while the next adds a file and
            // leaves the rest alone. Both must count as a change of the bundle.
            write_file(inst.bundle + u"/Contents/x86_64-linux/Velmora.so"_qs, "a newer plugin the user copied");
        } else if (what == u"bundle-more") {
            path = inst.bundle;
            write_file(inst.bundle + u"/Contents/extra.txt"_qs, "added");
        } else if (what == u"shortcut") {
            path = inst.shortcut;
            write_file(inst.shortcut, "[Desktop Entry]\nPath=" + inst.home.filePath(u"Velmora2"_qs).toUtf8() + "\n");
        } else {
            path = inst.model;
            // These are 35 bytes, against the 16 B that the dry run gives for the fixture's model.
            write_file(inst.model, "GGUF another model, of another size");
        }
        // A bundle is a folder and would read as empty, so its plugin file is compared in its
        // place.
        const QByteArray before = what.startsWith(u"bundle"_qs) ? read(inst.bundle + u"/Contents/x86_64-linux/Velmora.so"_qs) : read(path);
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        // The replacement works in place, so it is done on a copy of the warning.
        QVERIFY2(run.err.contains(QString(warning).replace(u"%1"_qs, path).replace(u"%2"_qs, inst.folder)), qPrintable(run.err));
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(what.startsWith(u"bundle"_qs) ? read(inst.bundle + u"/Contents/x86_64-linux/Velmora.so"_qs) : read(path), before);
        // Kept once, the thing is the user's: no longer in the record, no warning again.
        const auto again = inst.uninstall();
        // A kept model lies in the installation folder, so the folder still stands and the second
        // run ends with 0. A kept bundle or shortcut lies outside, so the folder is gone and the
        // second run ends with 1.
        QCOMPARE(again.status, QFileInfo::exists(inst.folder) ? 0 : 1);
        QVERIFY2(!again.err.contains(path), qPrintable(again.err));
    }

    void the_server_is_stopped_only_when_it_is_ours_data()
    {
        // The flag ended decides first. In the last row the recorded process is already gone, so
        // its altered start time plays no part.
        QTest::addColumn<bool>("ours");
        QTest::addColumn<bool>("ended");
        QTest::newRow("the started server") << true << false;
        QTest::newRow("another process with that id") << false << false;
        QTest::newRow("ended, another server on the port") << false << true;
    }

    void the_server_is_stopped_only_when_it_is_ours()
    {
        QFETCH(bool, ours);
        QFETCH(bool, ended);
        FakeInstallation inst;
        QProcess server;
        server.setWorkingDirectory(inst.folder);  // a server runs from its installation
        // The process only has to live and have a start time. It listens on no port, so it is
        // known by its identity and not by an answer.
        server.start(u"sleep"_qs, {u"60"_qs});
        QVERIFY(server.waitForStarted());
        const qint64 pid = server.processId();
        const QString started = process_start_time(pid);
        QVERIFY(!started.isEmpty());
        InstallationRecord r = inst.record();
        // A later process that got the same id has another start time.
        r.server = RecordedServer{pid, ours ? started : started + u"1"_qs};
        inst.save(r);
        QTcpServer other;  // someone else's server, where the installed one would listen
        if (ended) {
            // Waiting also collects the dead process, so that its id is truly gone before the
            // uninstall looks for it.
            server.kill();
            QVERIFY(server.waitForFinished());
            // Port 0 lets the system choose a free one, so the test cannot clash with a server
            // that is really running.
            QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        }

        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        if (ended) {
            QVERIFY2(!run.out.contains(QString::number(pid)), qPrintable(run.out));
            QVERIFY(other.isListening());
            QTcpSocket client;
            // The system completes the connection for a listening socket by itself, so this
            // succeeds without an accept or an event loop here.
            client.connectToHost(QHostAddress::LocalHost, other.serverPort());
            QVERIFY(client.waitForConnected(2000));
        } else if (ours) {
            QVERIFY(run.out.contains(u"Stopped the server (process %1)"_qs.arg(pid)));
            QVERIFY(server.waitForFinished(2000));
            // sleep does not handle SIGTERM and dies by the signal itself, which QProcess reports
            // as a crash and not as a normal exit.
            QCOMPARE(server.exitStatus(), QProcess::CrashExit);  // ended by SIGTERM
        } else {
            QVERIFY(run.out.contains(u"Process %1 is not the server this installation started; left alone"_qs.arg(pid)));
            // The wait must run out: a process that is still there after 300 ms was not asked to
            // end. The test then has to end it itself.
            QVERIFY(!server.waitForFinished(300));
            server.kill();
            server.waitForFinished();
        }
    }

    void an_unremovable_file_is_listed_and_the_rest_goes()
    {
        FakeInstallation inst;
        std::function<void()> undo;
        const QString stuck = make_unremovable(inst.path("env/pyvenv.cfg"), undo);
        if (stuck.isEmpty())
            QSKIP("this file system cannot make a file unremovable for root");
        const auto run = inst.uninstall();
        // This comes before the checks because a failed check leaves the function at once, and the
        // file would stay locked.
        undo();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(u"Could not remove "_qs + stuck + u": "_qs), qPrintable(run.err));
        QVERIFY(run.err.contains(u"Uninstall incomplete: 1 item could not be removed"_qs));
        // env stays for the stuck file, and the installation folder stays for env. The file itself
        // is missing here because the list names the folder and not what is in it.
        QCOMPARE(standing(inst.installed), QStringList({inst.path("env"), inst.folder}));
        // Once the file is free, the next run removes what was left.
        const auto again = inst.uninstall();
        QVERIFY2(again.status == 0, qPrintable(again.out + again.err));
        QVERIFY(again.out.contains(u"Removed "_qs + inst.path("env")));
        QCOMPARE(standing(inst.installed), QStringList());
    }
};

// The class with Q_OBJECT stands in this source and not in a header, so the .moc file has to be
// included here, after the class.
QTEST_MAIN(TestUninstall)
#include "test_uninstall.moc"
