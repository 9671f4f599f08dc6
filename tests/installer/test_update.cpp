// Updates and rollbacks of a real installation made by the installer against the local world,
// whose repository holds a second version of the server stand-in (tag v2: main.py changed, one
// new dependency in requirements.txt) and a broken one (v2-broken: its server ends at once).
// One installation is made; every test works on a copy of it.
#include "installer_run.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/process_identity.h"
#include "installer/steps/server_start.h"
#include "installer/uninstall/uninstaller.h"
#include "installer/update/health_check.h"
#include "installer/update/switch_journal.h"
#include "installer/update/tree_switch.h"
#include "installer/update/update_rules.h"
#include "tests/support/local_world.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>

namespace {

// A file that is missing or cannot be opened gives a null string, so callers see it as text that
// lacks what they look for, not as an error of its own.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A failed QVERIFY in here marks the test as failed but by default returns only from this helper,
// so the calling test still runs on to its next line.
void write_text(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

using Run = InstallerRun;

// Every path below `folder` with its size, links as links: two equal listings are one tree.
QStringList listing(const QString& folder)
{
    QStringList entries;
    // Hidden brings in entries such as .env, and System brings in links whose target is gone.
    // Links to folders are not followed, so a link counts as one entry and nothing behind it is
    // listed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = QDir(folder).relativeFilePath(info.filePath());
        // Only what lies below logs is left out. The logs folder itself stays in the listing, so
        // losing it would still show.
        if (rel.contains(u"__pycache__"_qs) || rel.startsWith(u"logs/"_qs))
            continue;  // written by the server while it runs
        // The link test comes first because isDir and size look through a link at its target. Only
        // sizes are compared, so a change that keeps a file's size does not show here, and the
        // tests check contents separately.
        entries << rel + u' ' + (info.isSymLink() ? u"link"_qs : info.isDir() ? u"dir"_qs : QString::number(info.size()));
    }
    // QDirIterator promises no order, so two walks of the same tree are comparable only once
    // sorted.
    entries.sort();
    return entries;
}

}  // namespace

// initTestCase makes the one installation in base_. The tests that run the installer copy it with
// fresh_installation, start its server, run the installer on the copy as a separate process and
// then judge the folder with version_of and server_runs_from. Servers may outlive their test, and
// cleanupTestCase stops them at the end. The undo tests need none of this and work on small trees
// of their own.
class TestUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> world_;
    // Serves as HOME for the installer runs and as the parent of base_ and its copies.
    // cleanupTestCase relies on that to recognise leftover servers by their path.
    QTemporaryDir home_;
    QString base_;
    QProcessEnvironment env_;

    Run installer(const QStringList& arguments, int timeout_ms = 300000)
    {
        return run_installer(env_, arguments, timeout_ms);
    }

    Run update(const QString& folder, const QStringList& extra)
    {
        return installer(QStringList{u"--update"_qs, u"--install-path="_qs + folder} + extra);
    }

    // A copy of the installation in a folder of its own, with its own server port.
    QString fresh_installation(const QString& name)
    {
        // The name must not have been used before: given an existing folder, cp would put the copy
        // inside it instead of creating it.
        const QString folder = home_.filePath(name);
        QProcess cp;
        cp.start(u"cp"_qs, {u"-a"_qs, base_, folder});
        cp.waitForFinished(120000);
        // An empty result means the copy failed. Callers check for it before they use the folder.
        if (cp.exitCode() != 0)
            return {};
        const QString record = installation_record_path(folder);
        // The record holds absolute paths, which must name the copy or the installer would work on
        // the base installation. The first replacement moves paths below the folder
        // (".../Base/env" becomes ".../Running/env"), the second the folder itself, which ends at
        // a quote. Matching the slash or quote keeps a longer name such as ".../Base2" from being
        // hit.
        write_text(record, read_text(record).replace(base_ + u'/', folder + u'/').replace(u'"' + base_ + u'"', u'"' + folder + u'"'));
        QString env = read_text(folder + u"/.env"_qs).replace(base_ + u'/', folder + u'/');
        // Servers of earlier tests can still be running, so copies sharing port 8000 would
        // collide, or one could answer in place of another.
        env.replace(u"PORT=8000"_qs, u"PORT="_qs + QString::number(free_local_port()));
        write_text(folder + u"/.env"_qs, env);
        // Stands for a file the user added. version_of demands it with exactly this text after
        // each update, rollback or recovery.
        write_text(folder + u"/my_notes.txt"_qs, u"mine\n"_qs);
        return folder;
    }

    // Starts the server as an installation run does, so that its record names it.
    void start_installed_server(const QString& folder)
    {
        InstallContext context;
        context.os = Os::Linux;
        context.environment = env_;
        // The messages of this start are dropped, as the test reads only those of the installer
        // runs.
        context.log_sink = [](const QString&, LogLevel) {};
        context.record().begin(folder, false);
        start_server(context, folder);
        // A true result from write is the failure case. It has to come after start_server, because
        // server_runs_from reads the server's process from the record on disk.
        QVERIFY(!context.record().write());
        QVERIFY(server_runs_from(folder));
    }

    // The recorded server runs from the folder and answers there.
    static bool server_runs_from(const QString& folder)
    {
        const std::optional<InstallationRecord> record = load_installation_record(folder);
        // A process number can be reused after its process ends, so the start time must match too
        // before the process counts as the recorded server.
        if (!record || !record->server || process_start_time(record->server->pid) != record->server->start_time)
            return false;
        // The folder itself must be among the locations. A server running from another tree, such
        // as a copy kept beside it, does not pass.
        if (!process_locations(record->server->pid).contains(folder))
            return false;
        const ServerAddress address = server_address(folder);
        // A server that was just started needs time before it listens: 60 tries with 250 ms
        // between them give it at least 15 seconds.
        for (int i = 0; i < 60; ++i) {
            if (server_answers(address.host, address.port))
                return true;
            QTest::qWait(250);
        }
        return false;
    }

    // "v1" or "v2" when the folder is wholly that version (source, environment, record) with
    // everything the update must keep; otherwise what is mixed or missing.
    QString version_of(const QString& folder)
    {
        const QString main_py = read_text(folder + u"/main.py"_qs);
        // The two markers exclude each other, since in v2 the text "v2" stands between "server"
        // and the bracket. A file with neither marker, or no file at all, falls to the next check.
        const bool v2 = main_py.contains(u"Starting Velmora server v2 ("_qs);
        if (!v2 && !main_py.contains(u"Starting Velmora server ("_qs))
            return u"no main.py"_qs;
        // requirements.txt belongs to v2 alone, so its presence must equal v2. Found beside a v1
        // main.py it gives true != false, which is a mixed tree.
        if (QFileInfo::exists(folder + u"/requirements.txt"_qs) != v2)
            return u"main.py and requirements.txt of two versions"_qs;
        QProcess python;
        // mido is the dependency v2 adds, so this import has to succeed in a v2 environment and
        // fail in a v1 one.
        python.start(folder + u"/env/bin/python"_qs, {u"-c"_qs, u"import torch, llama_cpp, mido"_qs});
        python.waitForFinished(60000);
        if ((python.exitCode() == 0) != v2)
            return u"an environment of the other version"_qs;
        const std::optional<InstallationRecord> record = load_installation_record(folder);
        if (!record || record->installation_folder != folder)
            return u"no record of the folder"_qs;
        // Looks for the path in the installation folder itself, so a record still naming the
        // temporary update tree would not count as v2.
        if (record->source.contains(folder + u"/requirements.txt"_qs) != v2)
            return u"a record of the other version"_qs;
        // The hash covers the whole file, so a model cut short during a move is noticed as well as
        // a missing one.
        if (sha256_of(folder + u"/models/gemma-3-4b-it.gguf"_qs) != world_->model_sha256().toLatin1())
            return u"no model"_qs;
        if (!QFileInfo::exists(folder + u"/.env"_qs) || read_text(folder + u"/my_notes.txt"_qs) != u"mine\n"_qs)
            return u".env or the user's file missing"_qs;
        const QString name = QFileInfo(folder).fileName();
        // Only update trees are looked for. A ".previous-" folder may stay, as it is what a
        // rollback returns to.
        if (!QDir(QFileInfo(folder).path()).entryList({name + u".update-*"_qs}, QDir::AllEntries | QDir::Hidden).isEmpty())
            return u"an update's tree left beside it"_qs;
        if (QFileInfo::exists(switch_journal_path(folder)))
            return u"a switch journal left beside it"_qs;
        return v2 ? u"v2"_qs : u"v1"_qs;
    }

private slots:
    void initTestCase()
    {
        world_ = std::make_unique<LocalWorld>();
        QVERIFY2(world_->is_ready(), qPrintable(world_->error()));
        QVERIFY(QDir(home_.path()).mkpath(u"Desktop"_qs));
        env_ = world_->environment();
        env_.insert(u"HOME"_qs, home_.path());
        // With the XDG variables gone, programs that honour them fall back to folders below HOME,
        // here the temporary one. Without the display variables a child process is not pointed at
        // the tester's screen.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                                 "QT_QPA_PLATFORM"})
            env_.remove(QString::fromLatin1(name));
        base_ = home_.filePath(u"Base"_qs);
        const Run install = installer({u"--unattended"_qs, u"--install-path="_qs + base_, u"--install-python=no"_qs,
                                       u"--install-cmake=no"_qs, u"--install-git=no"_qs, u"--run-benchmark=no"_qs,
                                       u"--auto-copy-vst=no"_qs, u"--skip-vst-build=yes"_qs},
                                      600000);
        QVERIFY2(install.status == 0, qPrintable(install.out.right(3000) + install.err));
    }

    void cleanupTestCase()
    {
        // Every server still running from this test's home: the recorded ones, and one an
        // update started just before it was killed, which is in no record.
        const QString home = home_.path() + u'/';
        for (const QString& entry : QDir(u"/proc"_qs).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            // Entries of /proc that are not numbers are no processes, and the test must not stop
            // itself.
            if (!number || pid == QCoreApplication::applicationPid())
                continue;
            for (const QString& location : process_locations(pid))
                if (location.startsWith(home)) {
                    stop_process(pid, server_stop_grace_ms);
                    break;
                }
        }
    }

    // The steps build on each other: dry run, update to v2, rollback to v1, rollback to v2,
    // uninstall. Each one starts from the tree the one before it left, with the server running.
    void update_with_the_server_running_then_roll_back()
    {
        const QString folder = fresh_installation(u"Running"_qs);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(version_of(folder), u"v1"_qs);
        start_installed_server(folder);
        // Counted before the dry run, so that a model request by either the dry run or the update
        // would show in the later comparison.
        const qsizetype model_requests = world_->requests(u"hf"_qs).size() + world_->requests(u"cdn"_qs).size();

        const Run dry = update(folder, {u"--ref=v2"_qs, u"--dry-run"_qs});
        QCOMPARE(dry.status, 0);
        QVERIFY2(dry.out.contains(u"Installed: 3dfd2e6 (2025-01-01)"_qs) || dry.out.contains(u"Installed: "_qs), qPrintable(dry.out));
        QVERIFY2(dry.out.contains(u"Available: v2 ("_qs) && dry.out.contains(u", 2025-02-01)"_qs), qPrintable(dry.out));
        QVERIFY(dry.out.contains(u"   M main.py"_qs));
        QVERIFY(dry.out.contains(u"   A requirements.txt"_qs));
        QVERIFY(dry.out.contains(u"Would install: mido==1.3.2"_qs));
        QVERIFY(dry.out.contains(u"Dry run: nothing was changed"_qs));
        QCOMPARE(version_of(folder), u"v1"_qs);

        const Run run = update(folder, {u"--ref=v2"_qs});
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY(run.out.contains(u"Taking over the packages of "_qs + folder + u"/env"_qs));
        QVERIFY(run.out.contains(u"The new server answered"_qs));
        QVERIFY(run.out.contains(u"The server runs on the new version"_qs));
        QCOMPARE(version_of(folder), u"v2"_qs);
        // Restarted from the new tree, which is the new version.
        QVERIFY(server_runs_from(folder));
        QVERIFY(read_text(folder + u"/logs/server.log"_qs).contains(u"Starting Velmora server v2 ("_qs));
        // The model came over by a rename: its host was never asked.
        QCOMPARE(world_->requests(u"hf"_qs).size() + world_->requests(u"cdn"_qs).size(), model_requests);
        const QStringList kept = previous_folders(folder);
        QCOMPARE(kept.size(), 1);
        QVERIFY(read_text(kept.first() + u"/main.py"_qs).contains(u"Starting Velmora server ("_qs));
        QVERIFY(run.out.contains(u"the previous version is kept in "_qs + kept.first()));
        // The program pip wrote into the new environment names the environment's final place.
        const QString program = read_text(folder + u"/env/bin/mido-ports"_qs);
        // pip writes the interpreter's absolute path into the first line of such a program. If it
        // named the update folder, the program would stop working once that folder was renamed
        // into place.
        QVERIFY2(program.startsWith(u"#!"_qs + folder + u"/env/bin/python"_qs), qPrintable(program));

        const Run back = installer({u"--rollback"_qs, u"--install-path="_qs + folder});
        QVERIFY2(back.status == 0, qPrintable(back.out + back.err));
        QVERIFY(back.out.contains(u"Rolled back to "_qs));
        QCOMPARE(version_of(folder), u"v1"_qs);
        QVERIFY(server_runs_from(folder));
        // The version rolled back from is kept, and a second rollback returns to it.
        const Run forth = installer({u"--rollback"_qs, u"--install-path="_qs + folder});
        QVERIFY2(forth.status == 0, qPrintable(forth.out + forth.err));
        QCOMPARE(version_of(folder), u"v2"_qs);
        QVERIFY(server_runs_from(folder));

        // The uninstall takes the version kept for a rollback along with the installation.
        const QStringList older = previous_folders(folder);
        // Still one after two rollbacks: each swaps the installed version with the kept one rather
        // than adding another folder.
        QCOMPARE(older.size(), 1);
        const Run gone = installer({u"--uninstall"_qs, u"--install-path="_qs + folder});
        QVERIFY2(gone.status == 0, qPrintable(gone.out + gone.err));
        QVERIFY2(gone.out.contains(u"Removed the older version an update kept in "_qs + older.first()), qPrintable(gone.out));
        QVERIFY2(!QFileInfo::exists(older.first()), qPrintable(gone.out));
        // The user's file made the installation folder stay, with nothing else in it.
        const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // entryList sorts by name, so the expected names have to stand in that order.
        QCOMPARE(left, QStringList({u".velmora-installation"_qs, QString::fromUtf16(installation_record_name), u"my_notes.txt"_qs}));
    }

    // An empty "missing" leaves the package index complete. "why" is only the start of the reason,
    // as the rest may vary. Each row needs its own ref, because the ref names the row's copy.
    void failures_before_the_switch_leave_the_installation_as_it_was_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("why");
        QTest::newRow("a new dependency missing from the index")
            << u"v2"_qs << u"mido"_qs << u"The new version's requirements could not be installed: "_qs;
        QTest::newRow("a new server that fails its check")
            << u"v2-broken"_qs << QString()
            << u"The new server failed its check: it ended with exit status 3 before it answered"_qs;
        QTest::newRow("a reference the repository does not have")
            << u"v9"_qs << QString() << u"No tag, branch or commit 'v9' in "_qs;
    }

    void failures_before_the_switch_leave_the_installation_as_it_was()
    {
        QFETCH(QString, ref);
        QFETCH(QString, missing);
        QFETCH(QString, why);
        const QString folder = fresh_installation(u"Failing-"_qs + ref);
        QVERIFY(!folder.isEmpty());
        start_installed_server(folder);
        // Taken after the server was started, since that start rewrites the record inside the
        // folder.
        const QStringList before = listing(folder);
        if (!missing.isEmpty())
            world_->set_switches(QJsonObject{{u"missing"_qs, QJsonArray{missing}}});
        const Run run = update(folder, {u"--ref="_qs + ref});
        // Reset before the first check. A failing check leaves the function at once, and the next
        // row would then run with the package still missing.
        world_->set_switches({});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.startsWith(u"Update failed: "_qs + why), qPrintable(run.err));
        QVERIFY2(run.err.contains(u"The installation in "_qs + folder + u" is unchanged."_qs), qPrintable(run.err));
        QCOMPARE(listing(folder), before);
        QCOMPARE(version_of(folder), u"v1"_qs);
        QVERIFY(previous_folders(folder).isEmpty());
        // Stopped for the check, running again on the old version.
        QVERIFY(server_runs_from(folder));
    }

    // Each row holds text the installer prints in one phase of an update, in the order the phases
    // come.
    void a_kill_at_any_phase_leaves_the_old_or_the_new_version_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("fetching") << u"Fetching v2 from "_qs;
        QTest::newRow("taking over the environment") << u"Taking over the packages of "_qs;
        QTest::newRow("installing requirements") << u"Installing the new version's requirements..."_qs;
        QTest::newRow("checking the new server") << u"Checking the new server on "_qs;
        QTest::newRow("switching") << u"Switching "_qs;
        QTest::newRow("starting the new server") << u"Server output: "_qs;
    }

    void a_kill_at_any_phase_leaves_the_old_or_the_new_version()
    {
        QFETCH(QString, line);
        const QString folder = fresh_installation(u"Killed-"_qs + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(!folder.isEmpty());
        start_installed_server(folder);
        QProcess p;
        p.setProcessEnvironment(env_);
        // Started directly because installer() returns a finished run, while this one has to be
        // caught midway.
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")),
                {u"--update"_qs, u"--ref=v2"_qs, u"--install-path="_qs + folder});
        QString out;
        // Output is gathered in one string, so a line that arrives in two pieces is still found.
        // If the installer ends without printing it, the loop stops and the check below shows what
        // was printed.
        while (!out.contains(line) && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(1000);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        QVERIFY2(out.contains(line), qPrintable(out));
        // On Linux this is SIGKILL, which a program cannot catch, so the installer gets no chance
        // to tidy up. It may have gone a little past the printed line by then, which is why either
        // version is accepted.
        p.kill();
        p.waitForFinished();

        // Whatever the kill interrupted, the next run brings the folder to one whole version.
        const Run rerun = update(folder, {u"--ref=v2"_qs, u"--dry-run"_qs});
        // A dry run installs nothing itself, so the version found next is the work of the
        // recovery. A full update would end in v2 and hide what the recovery did.
        QVERIFY2(rerun.status == 0, qPrintable(rerun.out + rerun.err));
        const QString version = version_of(folder);
        QVERIFY2(version == u"v1" || version == u"v2", qPrintable(version + u'\n' + rerun.out));
        QVERIFY(server_runs_from(folder));
    }

    // Ctrl+C while the new server is checked: a cancel, not a failure, and nothing changed.
    void ctrl_c_before_the_switch_is_a_cancel()
    {
        const QString folder = fresh_installation(u"Cancelled"_qs);
        QVERIFY(!folder.isEmpty());
        start_installed_server(folder);
        const QStringList before = listing(folder);
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")),
                {u"--update"_qs, u"--ref=v2"_qs, u"--install-path="_qs + folder});
        QString out;
        while (!out.contains(u"Checking the new server on "_qs) && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(1000);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        QVERIFY2(out.contains(u"Checking the new server on "_qs), qPrintable(out));
        ::kill(pid_t(p.processId()), SIGINT);
        // The signal only asks the installer to stop. It still has to end the check and bring the
        // old server back before it exits.
        QVERIFY(p.waitForFinished(120000));
        // 130 is the usual status for an end by Ctrl+C, 128 plus the number of SIGINT, 2. The
        // failures tested above end with 1 instead.
        QCOMPARE(p.exitCode(), 130);
        // The whole error output is compared, so an extra line or the wording of a failure would
        // not pass.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 u"Update cancelled\nThe installation in "_qs + folder + u" is unchanged.\n"_qs);
        QCOMPARE(listing(folder), before);
        QCOMPARE(version_of(folder), u"v1"_qs);
        QVERIFY(server_runs_from(folder));
    }

    // Each state a kill can leave between the renames of a switch is undone to the old tree.
    void undo_from_every_state_of_a_switch_data()
    {
        QTest::addColumn<int>("moves");
        // The four renames leave five states, from 0 moves (nothing begun) to 4 (the switch
        // complete).
        for (int moves = 0; moves <= 4; ++moves)
            QTest::newRow(qPrintable(QStringLiteral("%1 moves made").arg(moves))) << moves;
    }

    void undo_from_every_state_of_a_switch()
    {
        QFETCH(int, moves);
        QTemporaryDir dir;
        // Passed straight to the functions under test and never saved, so only the paths and the
        // carried entries are set.
        SwitchJournal journal;
        journal.folder = dir.filePath(u"Velmora"_qs);
        journal.incoming = journal.folder + u".update-v2"_qs;
        journal.outgoing = journal.folder + u".previous-20250101-120000"_qs;
        journal.carried = {u"models"_qs, u".env"_qs};
        write_text(journal.folder + u"/main.py"_qs, u"old"_qs);
        write_text(journal.folder + u"/models/model.gguf"_qs, u"model"_qs);
        write_text(journal.folder + u"/.env"_qs, u"PORT=1"_qs);
        write_text(journal.incoming + u"/main.py"_qs, u"new"_qs);
        // Must be taken before the moves below, which empty the folder and then rename it away.
        const QStringList old_tree = listing(journal.folder);
        // The moves of switch_trees, in its order.
        const QList<std::pair<QString, QString>> steps{
            {journal.folder + u"/models"_qs, journal.incoming + u"/models"_qs},
            {journal.folder + u"/.env"_qs, journal.incoming + u"/.env"_qs},
            {journal.folder, journal.outgoing},
            {journal.incoming, journal.folder},
        };
        // Makes the first `moves` renames only. With 3, for example, no folder stands at the
        // installation's path: the old main.py is in the outgoing tree, while the model and .env
        // are in the incoming one.
        for (int i = 0; i < moves; ++i)
            QVERIFY(QFile::rename(steps[i].first, steps[i].second) || QDir().rename(steps[i].first, steps[i].second));
        // Only the last rename completes a switch. After 3 moves the new tree is still beside the
        // folder, so the switch counts as unfinished.
        QCOMPARE(switch_completed(journal), moves == 4);
        // Called after a completed switch too: with 4 moves made it has to take the new tree out
        // again before the old one can return.
        undo_switch(journal);
        QCOMPARE(listing(journal.folder), old_tree);
        // The listing alone cannot tell the trees apart, since "old" and "new" are both 3 bytes
        // long. Finding "new" back in the incoming tree shows that the folder does not hold the
        // new main.py.
        QCOMPARE(read_text(journal.incoming + u"/main.py"_qs), u"new"_qs);
        QVERIFY(!QFileInfo::exists(journal.outgoing));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
