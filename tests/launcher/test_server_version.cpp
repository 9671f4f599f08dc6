// The installed server's version in the Control tab and "Check for updates": a real Git
// repository, and a stand-in installer that answers as the real one does.
#include "launcher/server/server_version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks how ServerVersion turns Git's answer into a version text and how it passes on the
// installer's dry run. git() runs the real program with a fixed identity and date, so the test's
// commit carries the 2025-02-01 it later expects, and write_script() makes the shell script that
// plays the installer. ServerVersion answers through signals, so each test sets up its spy before
// it asks.
bool git(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    // A copy of the system environment, since setProcessEnvironment() replaces everything the
    // child would otherwise inherit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"})
        env.insert(QString::fromLatin1(name), u"2025-02-01T12:00:00Z"_qs);
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
        env.insert(QString::fromLatin1(name), u"Tests"_qs);
    // Git refuses to commit without an identity, so giving one here keeps the test independent of
    // the machine's Git configuration.
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
        env.insert(QString::fromLatin1(name), u"tests@velmora.invalid"_qs);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(u"git"_qs, arguments);
    // False as well when git cannot be started or takes longer than 30 seconds.
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

void write_script(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // The owner's execute right is what lets the script be started as a program.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

class TestServerVersion : public QObject {
    Q_OBJECT

private slots:
    void version_text_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        // The expected texts show the first seven characters of this id, bfb9e15.
        const QString id = u"bfb9e1564fd0c2e31b1c9d8f7a6e5d4c3b2a1908"_qs;
        QTest::newRow("a tag") << id + u"\t2025-02-01\tHEAD, tag: v2\n"_qs << u"v2 (bfb9e15, 2025-02-01)"_qs;
        // The tag is picked out from between two branch names; without a tag, as in the next row,
        // the short id takes its place and only the date stays in brackets.
        QTest::newRow("a branch and a tag") << id + u"\t2025-02-01\tHEAD -> main, tag: v2.1, origin/main"_qs
                                            << u"v2.1 (bfb9e15, 2025-02-01)"_qs;
        QTest::newRow("no tag") << id + u"\t2025-01-01\tHEAD -> main"_qs << u"bfb9e15 (2025-01-01)"_qs;
        QTest::newRow("no names") << id + u"\t2025-01-01\t"_qs << u"bfb9e15 (2025-01-01)"_qs;
        QTest::newRow("not Git's answer") << u"fatal: not a git repository"_qs << u"unknown"_qs;
    }

    void version_text()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(server_version_text(line), text);
    }

    void reads_the_version_of_the_source_tree()
    {
        QTemporaryDir dir;
        QVERIFY(git(dir.path(), {u"init"_qs, u"-q"_qs}));
        // The temporary QFile creates an empty main.py and closes it at once; with no file added,
        // the commit would fail for having no content.
        QFile(dir.filePath(u"main.py"_qs)).open(QIODevice::WriteOnly);
        QVERIFY(git(dir.path(), {u"add"_qs, u"-A"_qs}));
        QVERIFY(git(dir.path(), {u"commit"_qs, u"-q"_qs, u"-m"_qs, u"v2"_qs}));
        QVERIFY(git(dir.path(), {u"tag"_qs, u"v2"_qs}));
        ServerVersion version({});
        QSignalSpy known(&version, &ServerVersion::known);
        version.read(dir.path());
        QVERIFY(known.wait(20000));
        const QString text = known.at(0).at(0).toString();
        // Only the two ends are compared, which leaves the commit id between them open.
        QVERIFY2(text.startsWith(u"v2 ("_qs) && text.endsWith(u", 2025-02-01)"_qs), qPrintable(text));

        // A folder that is no clone has no version to tell.
        QTemporaryDir copy;
        version.read(copy.path());
        // There is no wait here: for such a folder the answer has to be sent before read()
        // returns.
        QCOMPARE(known.size(), 2);
        QCOMPARE(known.at(1).at(0).toString(), u"unknown"_qs);
    }

    // The installer's dry run, shown without its time stamps; its refusal, shown as it said it.
    void checks_for_updates_through_the_installer()
    {
        QTemporaryDir dir;
        const QString installer = dir.filePath(u"velmora-installer"_qs);
        // The script exits with 9 unless it is called with --update --dry-run. A path ending in
        // "ok" gets the three report lines; another one gets the refusal on standard error and
        // exit code 1. Neither folder is created, as only the text of the path matters.
        write_script(installer,
                     "#!/bin/sh\n"
                     "[ \"$1 $2\" = '--update --dry-run' ] || exit 9\n"
                     "case \"$3\" in --install-path=*ok) ;; *) echo \"$3 holds no Velmora installation record\" >&2; exit 1;; esac\n"
                     "echo '[12:00:01] ℹ️ Installed: 3dfd2e6 (2025-01-01)'\n"
                     "echo '[12:00:01] ℹ️ Available: v2 (bfb9e15, 2025-02-01)'\n"
                     "echo '[12:00:01] ℹ️    M main.py'\n");
        ServerVersion version(installer);
        QSignalSpy report(&version, &ServerVersion::update_report);
        QSignalSpy failed(&version, &ServerVersion::update_check_failed);
        version.check_for_updates(dir.filePath(u"ok"_qs));
        QVERIFY(version.checking());
        QVERIFY(report.wait(20000));
        // The time stamp, the sign and one space after it are cut from each line. The third line
        // has four spaces there, so three remain before "M main.py".
        QCOMPARE(report.at(0).at(0).toString(),
                 u"Installed: 3dfd2e6 (2025-01-01)\nAvailable: v2 (bfb9e15, 2025-02-01)\n   M main.py"_qs);
        QVERIFY(!version.checking());

        // The same object is used again, which the checking() test above allows by showing that
        // the first check has ended.
        version.check_for_updates(dir.filePath(u"other"_qs));
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.at(0).at(0).toString(),
                 u"--install-path="_qs + dir.filePath(u"other"_qs) + u" holds no Velmora installation record"_qs);

        ServerVersion without({});
        QSignalSpy none(&without, &ServerVersion::update_check_failed);
        without.check_for_updates(dir.path());
        // With no installer to start, the failure is told before check_for_updates() returns, so
        // nothing is waited for.
        QCOMPARE(none.size(), 1);
        QVERIFY(none.at(0).at(0).toString().startsWith(u"The installer (velmora-installer) was found neither"_qs));
    }
};

// QProcess and the spies' wait() need an application object and its event loop, but no display.
QTEST_GUILESS_MAIN(TestServerVersion)
#include "test_server_version.moc"
