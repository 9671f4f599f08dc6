// The uninstall against what could turn it on the user's files: another run at work in the
// folder, links swapped in while it runs, record paths read by another system's rules, a
// record naming someone else's plugin or process.
#include "installer/steps/bundle_owners.h"
#include "installer/platform/process_identity.h"
#include "tests/installer/installation_fixture.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Hidden files count, subfolders do not, and a folder that is missing gives 0.
int files_in(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}

// A signal handler is given nothing but the signal's number, so it finds its pipe here. Only the
// forked server sets this; in the test process it stays -1.
int told_fd = -1;

void tell_and_carry_on(int)
{
    // Only a plain write is used, since little else may be called in a signal handler. When the
    // handler returns, the interrupted pause returns as well, and the loop around it waits again.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(told_fd, &byte, 1);
}

// A process started in `folder` that stays until it is killed. With `stubborn`, it answers
// SIGTERM by a byte on `told` and carries on; with `child`, it leads its own group and starts a
// child that stays as long as it is not signalled.
struct FakeServer {
    pid_t pid = -1;
    // The id of the server's own child, or -1 when there is none.
    pid_t child = -1;
    // The read end of the pipe: it gives one byte for each SIGTERM that a stubborn server answers,
    // and end of file once the server is gone.
    int told = -1;

    FakeServer(const QString& folder, bool stubborn, bool with_child)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            qFatal("no pipe");
        // This second pipe reports that the server is ready. The constructor waits on it, so a
        // test cannot send a signal before the server is in its folder with its handler set.
        int child_fds[2];
        if (::pipe(child_fds) != 0)
            qFatal("no pipe");
        // The name is encoded before the fork, so the new process needs nothing but plain system
        // calls.
        const QByteArray where = QFile::encodeName(folder);
        pid = ::fork();
        if (pid == 0) {
            // The test's own crash report is not the fake server's business.
            ::signal(SIGTERM, SIG_DFL);
            ::close(fds[0]);
            ::close(child_fds[0]);
            // From here on the handler has its pipe, which must be so before the handler is
            // installed further down.
            told_fd = fds[1];
            if (::chdir(where.constData()) != 0)
                ::_exit(2);
            // Zero means no child. It is sent all the same, because the message also says that the
            // server is ready, and the constructor turns it into -1.
            pid_t grandchild = 0;
            if (with_child) {
                ::setsid();
                // The fork comes after setsid, so the child belongs to the group the server leads
                // and a signal to the group reaches both. The end of the server alone would not
                // end it.
                grandchild = ::fork();
                if (grandchild == 0) {
                    for (;;)
                        ::pause();
                }
            }
            // The handler is set after the child was forked, so the child keeps the default and
            // dies on SIGTERM even when the server does not.
            if (stubborn)
                ::signal(SIGTERM, tell_and_carry_on);
            // Ready: in its folder, with its answer to SIGTERM in place.
            [[maybe_unused]] const auto w = ::write(child_fds[1], &grandchild, sizeof grandchild);
            ::close(child_fds[1]);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        ::close(child_fds[1]);
        told = fds[0];
        // The write ends were closed just above, so if the server exits early, say because it
        // could not enter its folder, this read gets end of file instead of waiting for good.
        if (::read(child_fds[0], &child, sizeof child) != sizeof child || child == 0)
            child = -1;
        ::close(child_fds[0]);
    }

    ~FakeServer()
    {
        // SIGKILL, because a stubborn server lives through SIGTERM. The test for a positive id
        // matters: kill with -1 would signal every process the user may signal.
        for (const pid_t p : {child, pid})
            if (p > 0)
                ::kill(p, SIGKILL);
        // Only the server is this process's own child and can be waited for. Until then its id
        // stays taken, so the signal above cannot hit a stranger.
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        ::close(told);
    }

    RecordedServer recorded() const
    {
        QString started;
        // Asks up to 200 times with 10 ms between, about 2 seconds in all. If no start time is
        // found, the record gets an empty one.
        for (int i = 0; i < 200 && started.isEmpty(); ++i) {
            started = process_start_time(pid);
            QThread::msleep(10);
        }
        return RecordedServer{pid, started};
    }
};

// Whether the process is gone (or a zombie nobody reaped yet).
bool ended(pid_t pid)
{
    // Reads the system's process table and does not wait for the process, so it also works for a
    // process that is not a child of the test.
    return process_start_time(pid).isEmpty();
}

// The path is the one the record and the user know, not the place the folder was moved to. The
// line end belongs to the text because the checks compare the end of the output.
QString changed_line(const QString& path)
{
    return path + u" changed while the uninstall ran (a link or another folder took its place); nothing more removed\n"_qs;
}

}  // namespace

class TestUninstallGuards : public QObject {
    Q_OBJECT

private slots:
    void an_installation_at_work_keeps_its_folder()
    {
        FakeInstallation inst;
        // The lock file lies beside the installation folder and not in it, so it can be held while
        // the folder itself is removed.
        QLockFile running(inst.folder + u".velmora-lock"_qs);
        QVERIFY(running.tryLock(0));
        const auto refused = inst.uninstall();
        QCOMPARE(refused.status, 1);
        // The process named is the holder of the lock, and here that is the test itself.
        QCOMPARE(refused.err, u"Another installation is running in %1 (process %2)\n"_qs.arg(inst.folder).arg(
                                  QCoreApplication::applicationPid()));
        QCOMPARE(standing(inst.installed), inst.installed);
        running.unlock();
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QCOMPARE(standing(inst.installed), QStringList());
        // A finished run must also clear its own lock file, or a trace would stay beside a folder
        // that is gone.
        QVERIFY(!QFileInfo::exists(inst.folder + u".velmora-lock"_qs));
    }

    // The server ignores the request to end; during its grace the installation folder becomes a
    // link to another folder, which must lose nothing and gain no record.
    void a_folder_swapped_while_the_server_stops_is_not_touched()
    {
        FakeInstallation inst;
        const QString victim = inst.home.filePath(u"Victim"_qs);
        // main.py and env/pyvenv.cfg also exist in the installation, so a removal by path through
        // the link would find them here.
        const QStringList theirs = {victim + u"/env/pyvenv.cfg"_qs, victim + u"/main.py"_qs, victim + u"/.git/config"_qs};
        for (const QString& file : theirs)
            write_file(file, "the other folder's");
        // Stubborn, so the uninstall has to wait out its grace period, which gives the swap its
        // time.
        FakeServer server(inst.folder, true, false);
        InstallationRecord r = inst.record();
        r.server = server.recorded();
        inst.save(r);
        std::atomic<bool> swapped = false;
        std::thread swapper([&] {
            char byte = 0;
            // The byte comes when the SIGTERM arrives, so the swap is tied to the moment the
            // uninstall begins to wait and not to a guessed delay.
            if (::read(server.told, &byte, 1) != 1)
                return;  // the server ended without being asked: nothing to race
            swapped = QDir().rename(inst.folder, inst.folder + u".moved"_qs) && QFile::link(victim, inst.folder);
        });
        const auto run = inst.uninstall();
        ::kill(server.pid, SIGKILL);
        // The server is killed first: that closes the last write end of the pipe, so a swapper
        // still waiting for its byte gets end of file and the join cannot hang. The join comes
        // before the checks because leaving the function with a running thread would end the
        // program.
        swapper.join();
        QVERIFY(swapped.load());
        QCOMPARE(standing(theirs), theirs);
        // The run would normally leave what remains in a record in the folder. Written by path,
        // that record would land in the other folder through the link.
        QVERIFY(!QFileInfo::exists(installation_record_path(victim)));
        QCOMPARE(run.status, 1);
        // Other messages may come before this one, but none after it: the run stops there.
        QVERIFY2(run.err.endsWith(changed_line(inst.folder)), qPrintable(run.err));
    }

    // A swapper process keeps replacing a recorded folder by a link to the user's music while
    // the uninstall empties it; rounds repeat the race, none may cost the user a file.
    void a_folder_swapped_while_it_is_emptied_leads_nowhere()
    {
        constexpr int rounds = 5;
        // The many files keep the uninstall busy in one folder while the swaps come a few
        // milliseconds apart, so some of them fall between two removals.
        constexpr int parts = 2000;
        for (int round = 0; round < rounds; ++round) {
            FakeInstallation inst;
            // The user's folder holds files of the very names the build folder's list gives:
            // a removal led into it by the link would find each of them on that list.
            const QString music = inst.home.filePath(u"Music"_qs);
            const QString build = inst.path("vst/build");
            InstallationRecord r = inst.record();
            // part0.o to part1999.o are made in both folders and put on the record's list, so a
            // wrong removal shows at once as a missing file.
            for (int i = 0; i < parts; ++i) {
                const QString name = u"part%1.o"_qs.arg(i);
                write_file(music + u'/' + name, "the user's");
                write_file(build + u'/' + name, "object");
                r.folder_files[build] << name;
            }
            inst.save(r);
            // All three names are encoded before the fork, so the swapper's loop makes only system
            // calls.
            const QByteArray name = QFile::encodeName(build);
            const QByteArray away = QFile::encodeName(build + u".away"_qs);
            const QByteArray target = QFile::encodeName(music);
            // A process of its own keeps swapping while the uninstall runs, and can be killed at
            // any point of its loop.
            const pid_t swapper = ::fork();
            if (swapper == 0) {
                // The link stands long enough for a removal by path to list and unlink through
                // it, and the folder long enough to be taken for the folder.
                for (;;) {
                    // When the folder is not there, because the uninstall has removed it, the
                    // rename fails and the loop just tries again after its pause.
                    if (::rename(name.constData(), away.constData()) == 0) {
                        // Between the rename and this line the name does not exist at all, so the
                        // uninstall may meet a folder, a link or nothing.
                        [[maybe_unused]] const int linked = ::symlink(target.constData(), name.constData());
                        ::usleep(1000);
                        ::unlink(name.constData());
                        ::rename(away.constData(), name.constData());
                    }
                    ::usleep(2000);
                }
            }
            const auto run = inst.uninstall();
            ::kill(swapper, SIGKILL);
            ::waitpid(swapper, nullptr, 0);
            // The swapper is stopped and collected by now, so the count is final: all 2000 files,
            // in each of the 5 rounds.
            QVERIFY2(files_in(music) == parts, qPrintable(u"round %1: %2 of the user's %3 files left; %4"_qs.arg(round).arg(
                                                   files_in(music)).arg(parts).arg(run.err)));
            // Both ends are allowed. A run may finish, or give up because of the swaps, but then
            // its message must give one of these two reasons.
            if (run.status != 0)
                QVERIFY2(run.err.contains(u"changed while the uninstall ran"_qs) || run.err.contains(u"Could not remove"_qs),
                         qPrintable(run.err));
        }
    }

    void empty_folders_behind_a_link_stay()
    {
        FakeInstallation inst;
        QTemporaryDir user;
        QVERIFY(QDir(user.path()).mkpath(u"b"_qs));
        QVERIFY(QDir(user.path()).mkpath(u"sub/empty"_qs));
        QVERIFY(QFile::link(user.path(), inst.path("a")));
        InstallationRecord r = inst.record();
        // Neither file exists. What counts is their folders: through the link, a/b and a/sub/empty
        // are empty folders of the user's, which clearing empty source folders by path would
        // remove.
        r.source << inst.path("a/b/f.py") << inst.path("a/sub/empty/g.py");
        inst.save(r);
        const auto run = inst.uninstall();
        QVERIFY(QFileInfo(user.filePath(u"b"_qs)).isDir());
        QVERIFY(QFileInfo(user.filePath(u"sub/empty"_qs)).isDir());
        QVERIFY(QFileInfo(inst.path("a")).isSymLink());
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    }

    void a_backslash_is_part_of_a_name_on_linux()
    {
        FakeInstallation inst;
        // With an installation in /h/V this is /h/V\Documents, one folder beside V. Read by the
        // rules of Windows it would be Documents inside V and would pass as part of the
        // installation.
        const QString sibling = inst.folder + u"\\Documents"_qs;
        write_file(sibling + u"/letter.odt"_qs, "the user's");
        InstallationRecord r = inst.record();
        r.other << sibling;
        inst.save(r);
        const auto run = inst.uninstall();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(u"names paths outside the installation folder, the VST3 folder and the desktop: "_qs
                                  + sibling + u"; nothing removed"_qs),
                 qPrintable(run.err));
        QVERIFY(QFileInfo::exists(sibling + u"/letter.odt"_qs));
        // The refusal covers the whole run, so the installation's own items stay as well.
        QCOMPARE(standing(inst.installed), inst.installed);
    }

    void another_vendors_bundle_is_refused()
    {
        FakeInstallation inst;
        const QString other = inst.vst + u"/OtherSynth.vst3"_qs;
        write_file(other + u"/Contents/x86_64-linux/OtherSynth.so"_qs, "their plugin");
        InstallationRecord r = inst.record();
        // The place is right and the fingerprint matches what is on the disk, so only the name is
        // left to show that the bundle is not Velmora's.
        r.plugin_bundle = RecordedBundle{other, true, bundle_fingerprint(other), inst.vst};
        inst.save(r);
        const auto run = inst.uninstall();
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(u"names paths outside"_qs) && run.err.contains(other), qPrintable(run.err));
        QVERIFY(QFileInfo::exists(other + u"/Contents/x86_64-linux/OtherSynth.so"_qs));
    }

    // The VST3 folder chosen at installation is remembered by the record.
    void a_bundle_in_the_folder_the_installation_chose_goes()
    {
        FakeInstallation inst;
        const QString chosen = inst.home.filePath(u"Plugins/VST3"_qs);
        const QString bundle = chosen + u"/Velmora.vst3"_qs;
        // Only the parent folder is made, since the rename puts the bundle itself there.
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(QDir().rename(inst.bundle, bundle));
        // A neighbour in the chosen folder: the record opens that folder for one bundle, not for
        // all that lies in it.
        write_file(chosen + u"/Other.vst3/Contents/other.so"_qs, "another plugin");
        // Recorded as the plugin step records it.
        InstallRecorder recorder;
        // The recorder has to know its folder before the bundle is set, and nothing is on the disk
        // until write. A true result from write would mean that it failed.
        recorder.begin(inst.folder, true);
        recorder.set_plugin_bundle(RecordedBundle{bundle, true, bundle_fingerprint(bundle), chosen});
        QVERIFY(!recorder.write());
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY(!QFileInfo::exists(bundle));
        QVERIFY(QFileInfo::exists(chosen + u"/Other.vst3/Contents/other.so"_qs));
    }

    void a_shared_bundle_goes_with_its_last_installation()
    {
        FakeInstallation inst;
        const QString second = inst.home.filePath(u"V2"_qs);
        // The second installation is only a folder with a record that names the same bundle.
        // Nothing more is needed for it to count as a user of the bundle.
        QVERIFY(QDir().mkpath(second));
        InstallRecorder recorder;
        recorder.begin(second, true);
        recorder.set_plugin_bundle(RecordedBundle{inst.bundle, true, bundle_fingerprint(inst.bundle), inst.vst});
        QVERIFY(!recorder.write());
        // Both folders are entered as owners, and the bundle may go only when the last of them is
        // uninstalled.
        add_bundle_owner(inst.bundle, inst.folder);
        add_bundle_owner(inst.bundle, second);

        const auto first = inst.uninstall();
        QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
        QVERIFY2(first.out.contains(u"Kept the plugin bundle %1: the installation in %2 still uses it\n"_qs.arg(inst.bundle, second)),
                 qPrintable(first.out));
        QVERIFY(QFileInfo::exists(inst.bundle + u"/Contents/moduleinfo.json"_qs));
        // The first run must also strike its own folder from the list, or the bundle would stay
        // for good after the second.
        QCOMPARE(read_bundle_owners(inst.bundle), QStringList{second});

        // This run is for the second folder, so its request is put together by hand, with the same
        // host as the fixture's runs.
        const InstallerRequest request = parse_installer_arguments({u"--uninstall"_qs, u"--install-path="_qs + second});
        QString out, err;
        const int status = run_uninstall(request, inst.host(), [&](const QString& t) { out += t + u'\n'; },
                                         [&](const QString& t) { err += t + u'\n'; });
        QVERIFY2(status == 0, qPrintable(out + err));
        QVERIFY(out.contains(u"Removed "_qs + inst.bundle));
        QVERIFY(!QFileInfo::exists(inst.bundle));
        // The list of owners has to go together with the bundle it speaks of.
        QVERIFY(!QFileInfo::exists(bundle_owners_path(inst.bundle)));
    }

    void a_server_must_run_from_the_installation()
    {
        FakeInstallation inst;
        QTemporaryDir elsewhere;
        // The id and the start time in the record will be right for this process. Only the folder
        // it runs in is not the installation's.
        FakeServer stranger(elsewhere.path(), false, false);
        InstallationRecord r = inst.record();
        r.server = stranger.recorded();
        inst.save(r);
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(u"Process %1 is not the server this installation started; left alone"_qs.arg(stranger.pid)),
                 qPrintable(run.out));
        QVERIFY(!ended(stranger.pid));
    }

    void the_servers_children_end_with_it()
    {
        FakeInstallation inst;
        // It runs in a folder below the installation folder, which must count as running from the
        // installation too.
        FakeServer server(inst.path("server"), false, true);
        QVERIFY(server.child > 0);
        InstallationRecord r = inst.record();
        r.server = server.recorded();
        inst.save(r);
        const auto run = inst.uninstall();
        QVERIFY2(run.out.contains(u"Stopped the server (process %1)"_qs.arg(server.pid)), qPrintable(run.out + run.err));
        // The child is not ours to reap: gone from the system is gone.
        QTRY_VERIFY_WITH_TIMEOUT(ended(server.child), 5000);
    }

    // Items that could not go keep their folders in the record until they are gone too.
    void a_partial_failure_is_finished_by_the_next_runs()
    {
        FakeInstallation inst;
        const QString stuck = inst.path("vst/build/out.o");
        // Only the attribute is used here, so the test is skipped where chattr fails, for instance
        // for a user without the right to set it.
        if (QProcess::execute(u"chattr"_qs, {u"+i"_qs, stuck}) != 0)
            QSKIP("this file system cannot make a file unremovable for root");
        const auto first = inst.uninstall();
        // The file is freed before the first check, since a failed check would leave the function
        // with the file still locked.
        QProcess::execute(u"chattr"_qs, {u"-i"_qs, stuck});
        QCOMPARE(first.status, 1);
        const auto second = inst.uninstall();
        QVERIFY2(second.status == 0, qPrintable(second.out + second.err));
        // The second run may leave the folder standing. Then a third must finish the work, and
        // after it nothing of the installation may be left.
        if (QFileInfo::exists(inst.folder)) {
            const auto third = inst.uninstall();
            QVERIFY2(third.status == 0, qPrintable(third.out + third.err));
        }
        QCOMPARE(standing(inst.installed), QStringList());
    }

    void a_users_file_in_the_models_folder_is_listed()
    {
        FakeInstallation inst;
        const QString mine = inst.path("models/mine/other.gguf");
        // "the user's model" is 16 bytes long, the size the dry run must show.
        write_file(mine, "the user's model");
        const auto dry = inst.uninstall({u"--dry-run"_qs});
        QVERIFY2(dry.out.contains(u"Would keep "_qs + mine + u" (16 B)\n"_qs), qPrintable(dry.out));
        const auto run = inst.uninstall();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        // The sentence keeps its plural for one file, and the path is relative to the installation
        // folder.
        QVERIFY2(run.out.contains(u"Kept 1 files that Velmora did not install: ['models/mine/other.gguf']\n"_qs),
                 qPrintable(run.out));
        QVERIFY(QFileInfo::exists(mine));
        QVERIFY(!QFileInfo::exists(inst.model));
    }

    void the_folder_given_must_be_the_folder_itself_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("message");
        // In the messages %1 is the path as given and %2 the real installation folder.
        QTest::newRow("missing") << u"Missing"_qs << u"The folder %1 does not exist; nothing removed\n"_qs;
        QTest::newRow("a link to it") << u"VL"_qs
                                      << u"%1 is a link to %2; nothing removed. Give the folder itself: --install-path=%2\n"_qs;
    }

    void the_folder_given_must_be_the_folder_itself()
    {
        QFETCH(QString, given);
        QFETCH(QString, message);
        FakeInstallation inst;
        const QString path = inst.home.filePath(given);
        // The link is made in both rows, but only the second gives it as the path. The first names
        // a folder that was never made.
        QVERIFY(QFile::link(inst.folder, inst.home.filePath(u"VL"_qs)));
        const InstallerRequest request = parse_installer_arguments({u"--uninstall"_qs, u"--install-path="_qs + path});
        QString out, err;
        const int status = run_uninstall(request, inst.host(), [&](const QString& t) { out += t + u'\n'; },
                                         [&](const QString& t) { err += t + u'\n'; });
        QCOMPARE(status, 1);
        // The whole error output is compared, so no other message may be told. Each replacement
        // fills all places of its marker, and %2 stands twice in the message about the link.
        QCOMPARE(err, QString(message).replace(u"%1"_qs, path).replace(u"%2"_qs, inst.folder));
        QCOMPARE(out, QString());
        QCOMPARE(standing(inst.installed), inst.installed);
    }
};

// As the class stands in this source, its .moc file is included after it.
QTEST_MAIN(TestUninstallGuards)
#include "test_uninstall_guards.moc"
