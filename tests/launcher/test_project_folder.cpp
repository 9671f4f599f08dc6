/*
 * Checks how the launcher opens its project folder, from the choice of a command to real child
 * processes. The plan table feeds folder_open_plan a made-up PATH lookup, so other platforms can
 * be tried on one machine. The later tests make a temp folder the whole PATH and put at most one
 * program in it, first behind the launcher fixture with its console and prompts, then with
 * ProjectFolder alone. In each of them PATH is set and the spies are attached before the folder is
 * opened, and project_folder_done marks the end of the run.
 */
#include "launcher/folder_opener.h"
#include "launcher/project_folder.h"
#include "launcher_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// A folder for PATH holding executable scripts with the given bodies.
void add_script(const QString& dir, const QString& name, const QByteArray& body)
{
    QFile f(dir + u'/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The interpreter has an absolute path because PATH will hold nothing but the temp folder. For
    // the same reason the bodies keep to shell built-ins such as echo and exit.
    f.write("#!/bin/sh\n" + body + "\n");
    // Closing writes out the buffered text and releases the file; Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

class TestProjectFolder : public QObject {
    Q_OBJECT
    QByteArray saved_path_ = qgetenv("PATH");

private slots:
    // PATH belongs to the whole process, so the value saved when the test object was built is put
    // back after each test function and each data row.
    void cleanup() { qputenv("PATH", saved_path_); }

    void plan_data()
    {
        // The enums travel as int, which QTest can store and print without registering them.
        // QFETCH finds a column by its name and type, so both must match the ones given here.
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QStringList folder{u"/opt/Velmora"_qs};
        const int command = int(FolderOpenPlan::Kind::Command);
        // xdg-open is offered here but must be ignored: on Windows the desktop shell opens the
        // folder, and the program stays empty.
        QTest::newRow("windows shell") << int(Os::Windows) << QStringList{u"xdg-open"_qs}
                                       << int(FolderOpenPlan::Kind::DesktopShell) << QString() << folder;
        QTest::newRow("macos open") << int(Os::MacOs) << QStringList{u"open"_qs} << command
                                    << u"/bin/open"_qs << folder;
        // The names in on_path are in the wrong order on purpose. pcmanfm comes first in the list,
        // yet xdg-open is expected, so the preference must come from the plan and not from the
        // order of the list.
        QTest::newRow("xdg-open first") << int(Os::Linux) << QStringList{u"pcmanfm"_qs, u"xdg-open"_qs}
                                        << command << u"/bin/xdg-open"_qs << folder;
        QTest::newRow("then nautilus") << int(Os::Linux) << QStringList{u"thunar"_qs, u"nautilus"_qs}
                                       << command << u"/bin/nautilus"_qs << folder;
        // Os::Other goes through the same candidates as Linux.
        QTest::newRow("pcmanfm last") << int(Os::Other) << QStringList{u"pcmanfm"_qs} << command
                                      << u"/bin/pcmanfm"_qs << folder;
        // With no file manager the plan falls back to ls, and the folder moves to second place
        // behind -la.
        QTest::newRow("none: listing") << int(Os::Linux) << QStringList{u"ls"_qs}
                                       << int(FolderOpenPlan::Kind::Listing) << u"/bin/ls"_qs
                                       << QStringList{u"-la"_qs, u"/opt/Velmora"_qs};
    }
    void plan()
    {
        QFETCH(int, os);
        QFETCH(QStringList, on_path);
        QFETCH(int, kind);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // The lookup stands in for a PATH search: a listed name such as nautilus gives
        // /bin/nautilus, and any other gives an empty string, meaning not found.
        const FolderOpenPlan p = folder_open_plan(Os(os), u"/opt/Velmora"_qs, [&](const QString& n) {
            return on_path.contains(n) ? u"/bin/"_qs + n : QString();
        });
        QCOMPARE(int(p.kind), kind);
        QCOMPARE(p.program, program);
        QCOMPARE(p.arguments, arguments);
    }

    // The launcher runs what it finds on PATH: a recording file manager, a failing one, and
    // the listing when there is none.
    void opens_with_the_first_file_manager()
    {
        LauncherFixture fx;
        QTemporaryDir bin;
        const QString record = bin.filePath(u"record"_qs);
        // The script writes its arguments to a file, which proves both that it ran and which
        // folder it was given. The single quotes keep the shell from splitting or expanding the
        // path.
        add_script(bin.path(), u"nautilus"_qs, "echo \"$@\" > '" + record.toUtf8() + "'");
        // PATH is replaced, not extended, so a file manager installed on the machine cannot be
        // picked instead of the script.
        qputenv("PATH", bin.path().toUtf8());

        // The spy is attached before the call, as it records only signals sent after its creation.
        QSignalSpy done(&fx.launcher->project_folder(), &ProjectFolder::project_folder_done);
        fx.launcher->project_folder().open_project_folder();
        QVERIFY(done.wait(5000));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The folder opened is the current directory of the process. trimmed() removes the newline
        // that echo adds.
        QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), QDir::currentPath());
        QCOMPARE(fx.console_lines().last(),
                 u"\u2139\uFE0F  Project folder opened: "_qs + QDir::currentPath());
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    void failing_file_manager_is_reported()
    {
        LauncherFixture fx;
        QTemporaryDir bin;
        add_script(bin.path(), u"xdg-open"_qs, "exit 3");
        qputenv("PATH", bin.path().toUtf8());

        QSignalSpy done(&fx.launcher->project_folder(), &ProjectFolder::project_folder_done);
        fx.launcher->project_folder().open_project_folder();
        QVERIFY(done.wait(5000));
        // With a script in /tmp/b and the current directory /work this gives: Command
        // '/tmp/b/xdg-open /work' returned non-zero exit status 3. The console line and the dialog
        // must both carry this same text.
        const QString error = u"Command '"_qs + bin.filePath(u"xdg-open"_qs) + u' '
                              + QDir::currentPath() + u"' returned non-zero exit status 3."_qs;
        QCOMPARE(fx.console_lines().last(), u"\u274C Error opening folder (subprocess): "_qs + error);
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"error"_qs);
        QCOMPARE(fx.prompts.shown[0].title, u"Error"_qs);
        QCOMPARE(fx.prompts.shown[0].text, u"Could not open project folder:\n"_qs + error);
    }

    void without_file_manager_lists_and_tells_the_folder()
    {
        LauncherFixture fx;
        QTemporaryDir bin;
        // A link to the real ls is the sole program on PATH, so the plan has to end at the
        // listing.
        QVERIFY(QFile::link(u"/bin/ls"_qs, bin.filePath(u"ls"_qs)));
        qputenv("PATH", bin.path().toUtf8());

        QSignalSpy done(&fx.launcher->project_folder(), &ProjectFolder::project_folder_done);
        fx.launcher->project_folder().open_project_folder();
        QVERIFY(done.wait(5000));
        QCOMPARE(fx.prompts.shown.size(), 1);
        // A listing opens no window, so the user is told the path in an info prompt. The console
        // line is still the one for success.
        QCOMPARE(fx.prompts.shown[0].kind, u"info"_qs);
        QCOMPARE(fx.prompts.shown[0].title, u"Folder"_qs);
        QCOMPARE(fx.prompts.shown[0].text, u"Project folder: "_qs + QDir::currentPath());
        QCOMPARE(fx.console_lines().last(),
                 u"\u2139\uFE0F  Project folder opened: "_qs + QDir::currentPath());
    }

    void nothing_to_run_is_an_error()
    {
        LauncherFixture fx;
        QTemporaryDir bin;
        // The folder is empty, so not even ls is found and no process can be started.
        qputenv("PATH", bin.path().toUtf8());
        QSignalSpy done(&fx.launcher->project_folder(), &ProjectFolder::project_folder_done);
        fx.launcher->project_folder().open_project_folder();
        // With nothing to start, the signal may already have been sent inside the call. wait()
        // sees only later signals, so the count is checked first.
        QVERIFY(done.count() == 1 || done.wait(5000));
        // This line lacks the "(subprocess)" of the failing file manager, which tells a command
        // that failed from one that was never found.
        QVERIFY(fx.console_lines().last().startsWith(u"\u274C Error opening folder: "_qs));
        QCOMPARE(fx.prompts.last_title(), u"Error"_qs);
    }

    // The part alone, without a window: the outcome leaves by signal and by log line only.
    void alone_reports_by_signals_data()
    {
        // An empty listed or failure means that the matching signal must not be sent at all;
        // otherwise it must come exactly once. program names the one entry put on PATH, and an
        // empty one leaves the folder bare.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("failure");
        QTest::newRow("file manager") << u"nautilus"_qs << QString() << QString();
        QTest::newRow("listing") << u"ls"_qs << QDir::currentPath() << QString();
        QTest::newRow("failing") << u"xdg-open"_qs << QString() << u"returned non-zero exit status 3."_qs;
        QTest::newRow("nothing") << QString() << QString() << u"no program to open folders was found"_qs;
    }
    void alone_reports_by_signals()
    {
        QFETCH(QString, program);
        QFETCH(QString, listed);
        QFETCH(QString, failure);
        QTemporaryDir bin;
        // The listing needs the real ls, while the file managers are replaced by scripts: xdg-open
        // exits with 3 and nautilus with 0.
        if (program == u"ls")
            QVERIFY(QFile::link(u"/bin/ls"_qs, bin.filePath(u"ls"_qs)));
        else if (!program.isEmpty())
            add_script(bin.path(), program, program == u"xdg-open" ? "exit 3" : "exit 0");
        qputenv("PATH", bin.path().toUtf8());

        QStringList log;
        // The sink writes into log by reference, so log is declared before folder and outlives it.
        ProjectFolder folder([&](const QString& m, LogLevel) { log << m; });
        QSignalSpy listed_spy(&folder, &ProjectFolder::listed);
        QSignalSpy failed_spy(&folder, &ProjectFolder::open_failed);
        QSignalSpy done(&folder, &ProjectFolder::project_folder_done);
        folder.open_project_folder();
        // Handles both endings, a signal sent during the call and one that comes when the child
        // process exits.
        QVERIFY(done.count() == 1 || done.wait(5000));
        QCOMPARE(listed_spy.size(), listed.isEmpty() ? 0 : 1);
        if (!listed.isEmpty())
            QCOMPARE(listed_spy[0][0].toString(), listed);
        QCOMPARE(failed_spy.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty()) {
            // Just the end is compared, because the message for a failed command begins with the
            // temp folder's path, which changes with each run.
            QVERIFY2(failed_spy[0][0].toString().endsWith(failure), qPrintable(failed_spy[0][0].toString()));
            QVERIFY(log.last().endsWith(failed_spy[0][0].toString()));
        } else {
            // This sink gets the bare message. The symbol in front of it in the fixture tests is
            // absent here.
            QCOMPARE(log.last(), u"Project folder opened: "_qs + QDir::currentPath());
        }
    }
};

QTEST_MAIN(TestProjectFolder)
#include "test_project_folder.moc"
