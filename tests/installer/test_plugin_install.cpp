// The plugin installation step on hand-made build outputs in temporary folders: the search,
// the choice of the source, the atomic replacement of a bundle, the modes, the checks, the two
// failure frames with each system's texts, and icacls through its recording fake.
#include "step_recorder.h"

#include "installer/steps/plugin_install.h"
#include "installer/steps/plugin_install_rules.h"
#include "tests/support/test_paths.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Relative to the install root. make_bundle builds below this folder, which is one of the places
// that install_vst searches under vst/build, so a bundle put here is found without further setup.
const QString artefacts = u"vst/build/VelmoraVST_artefacts/Release/VST3"_qs;

// A built bundle below `install`, binary under `binary_folder`.
QString make_bundle(const QString& install, const QString& binary_folder = u"x86_64-linux"_qs,
                    const QByteArray& binary = QByteArray(4096, 'b'))
{
    // Nothing creates these folders beforehand, so the helper relies on write_file to make the
    // missing parents. The default binary of 4096 bytes is far larger than the short "old binary"
    // texts used as previous installations, which lets a test tell new from old by size alone.
    const QString bundle = QDir(install).filePath(artefacts + u"/Velmora.vst3"_qs);
    write_file(bundle + u"/Contents/"_qs + binary_folder + u"/Velmora.so"_qs, binary);
    write_file(bundle + u"/Contents/Resources/moduleinfo.json"_qs, "{}\n");
    return bundle;
}

QStringList hidden_and_all(const QString& folder)
{
    // Hidden and System matter here: without them a leftover temporary copy with a leading dot, or
    // a dangling link, would stay out of the list. Comparing the result with the single name
    // Velmora.vst3 therefore proves that the replacement left nothing beside the bundle.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A folder that this process cannot create, whoever runs the tests (root ignores modes).
QString unwritable_folder(const QTemporaryDir& dir)
{
    // Root may write into a folder whatever its mode, so a read-only parent would not stop it. The
    // kernel's /sys tree refuses new folders even to root.
    if (geteuid() == 0)
        return u"/sys/velmora-test-vst3/VST3"_qs;
    // The parent has to be created first and made read-only afterwards. The returned VST3 child
    // does not exist, so the step must try to create it and is refused with a permission error.
    // The parent stays empty, so the temporary folder can still be deleted at the end.
    const QString parent = dir.filePath(u"read-only"_qs);
    QDir().mkpath(parent);
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);
    return parent + u"/VST3"_qs;
}

}  // namespace

// Qt Test runs the private slots in order and calls a slot with a matching _data slot once per
// row. The tests share no state: each one that installs builds its own temporary folder and
// recorder. The system given to StepRecorder selects the Windows, macOS or Linux behaviour of the
// step, while the files themselves live on the Unix host.
class TestPluginInstall : public QObject {
    Q_OBJECT

private slots:
    // The column is the folder that holds a file, not the file itself. A binary folder, or
    // anything below one, gives 0755 and the rest 0644.
    void bundle_file_modes_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::newRow("linux binary") << u"/v/Velmora.vst3/Contents/x86_64-linux"_qs << 0755;
        QTest::newRow("macOS binary") << u"/v/Velmora.vst3/Contents/MacOS"_qs << 0755;
        // Backslashes have to split the path as slashes do, otherwise x86_64-win would not be
        // recognised as a folder name of its own.
        QTest::newRow("windows binary") << u"C:\\VST3\\Velmora.vst3\\Contents\\x86_64-win"_qs << 0755;
        QTest::newRow("below a binary folder") << u"/v/Velmora.vst3/Contents/x86_64-linux/debug"_qs << 0755;
        QTest::newRow("resources") << u"/v/Velmora.vst3/Contents/Resources"_qs << 0644;
        QTest::newRow("bundle top") << u"/v/Velmora.vst3"_qs << 0644;
        // "macos" is not "MacOS": the folder name is compared exactly, so this file counts as a
        // resource.
        QTest::newRow("case matters") << u"/v/Velmora.vst3/Contents/macos"_qs << 0644;
    }
    void bundle_file_modes()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        // These folders are not created by the test; the mode is decided from the text of the
        // path.
        QCOMPARE(bundle_file_mode(folder), mode);
    }

    // A Windows build output holds the bundle and, inside it, a binary with the same ending;
    // the bundle is reachable from several locations and listed once; the folder is chosen.
    void search_finds_each_entry_once()
    {
        QTemporaryDir dir;
        const QString bundle = make_bundle(dir.path(), u"x86_64-win"_qs);
        // This file ends in .vst3 as the bundle around it does. If the step took the inner file as
        // its source, just the binary would be installed, without Contents and Resources.
        const QString inner = bundle + u"/Contents/x86_64-win/Velmora.vst3"_qs;
        write_file(inner, QByteArray(2048, 'w'));
        StepRecorder r(Os::Windows);
        r.options.vst_path = dir.filePath(u"VST3"_qs);
        install_vst(r.context, dir.path());

        // Collecting the matching lines and comparing the whole list catches duplicates, which an
        // ordered search through the log would let pass. The bundle can be reached from vst/build
        // and from its Release/VST3 folder, yet it may appear once.
        QStringList found;
        for (const QString& line : r.log())
            if (line.startsWith(u"INFO Found potential VST3: "_qs))
                found << line;
        QCOMPARE(found, (QStringList{u"INFO Found potential VST3: %1 (Is Dir: True)"_qs.arg(bundle),
                                     u"INFO Found potential VST3: %1 (Is Dir: False)"_qs.arg(inner)}));
        const QString build = dir.filePath(u"vst/build"_qs);
        // The three search lines run from the build root down to the binary folder inside the
        // bundle, and the selection comes after them. So the choice is made from the complete list
        // of finds, and the folder wins over the file.
        QVERIFY(r.logged_in_order({u"INFO Searching for .vst3 in "_qs + build,
                                   u"INFO Searching for .vst3 in "_qs + build + u"/VelmoraVST_artefacts/Release/VST3"_qs,
                                   u"INFO Searching for .vst3 in "_qs + bundle + u"/Contents/x86_64-win"_qs,
                                   u"INFO Selected VST3 source for copy: %1 (Name: Velmora.vst3, Is Dir: True)"_qs.arg(bundle),
                                   u"INFO Source Velmora.vst3 is a directory. Using copy_tree."_qs,
                                   u"SUCCESS VST plugin successfully installed to: "_qs + r.options.vst_path + u"/Velmora.vst3"_qs,
                                   u"INFO ✅ Windows VST3 bundle structure verified"_qs}));
        // Windows without administrator rights: no icacls, no Unix modes.
        QVERIFY(!r.logged_starting(u"INFO Unix"_qs));
        QVERIFY(!r.logged_starting(u"INFO Setting Windows"_qs));
    }

    void single_file_plugin_data()
    {
        // The two rows sit on either side of the limit: 1024 bytes still draws the warning, 1025
        // is the first size that passes.
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("check");
        QTest::newRow("too small") << 1024 << u"WARNING ⚠️ VST3 file seems too small (1024 bytes)"_qs;
        QTest::newRow("plausible") << 1025 << u"INFO ✅ VST3 file verified (1025 bytes)"_qs;
    }
    // Only a file carries the ending: it is copied as a file over an old bundle folder.
    void single_file_plugin()
    {
        QFETCH(int, size);
        QFETCH(QString, check);
        QTemporaryDir dir;
        // A different location from the one make_bundle uses, and no folder with the ending exists
        // in this build output, so the file is the sole candidate.
        const QString source = dir.filePath(u"vst/build/VST3/Velmora.vst3"_qs);
        write_file(source, QByteArray(size, 'f'));
        const QString vst3 = dir.filePath(u"VST3"_qs);
        const QString target = vst3 + u"/Velmora.vst3"_qs;
        // A folder already occupies the target name. A file cannot replace a folder by a plain
        // copy or rename, so the step has to take its branch that removes the directory first.
        write_file(target + u"/Contents/old.txt"_qs, "old bundle\n");
        StepRecorder r;
        r.options.vst_path = vst3;
        install_vst(r.context, dir.path());

        // The size check comes last, after the success line and the modes. A file that is too
        // small is thus installed all the same and merely reported.
        QVERIFY2(r.logged_in_order(
                     {u"WARNING Warning: Found .vst3 as a file, not a directory: "_qs + source,
                      u"INFO Selected VST3 source for copy: %1 (Name: Velmora.vst3, Is Dir: False)"_qs.arg(source),
                      u"WARNING Source Velmora.vst3 is a file (unexpected for VST3). Using copy_file."_qs,
                      u"WARNING Target %1 is a directory, but source is a file. Removing target directory."_qs.arg(target),
                      u"INFO VST3 file copied from %1 to %2"_qs.arg(source, target),
                      u"SUCCESS VST plugin successfully installed to: "_qs + target,
                      u"INFO Unix VST3 file permissions set (755)"_qs, check}),
                 qPrintable(r.log().join(u'\n')));
        QCOMPARE(QFileInfo(target).size(), qint64(size));
        // A single-file plugin is itself the binary, so it gets 755 although it lies in no binary
        // folder.
        QCOMPARE(mode_of(target), 0755);
        QCOMPARE(hidden_and_all(vst3), QStringList{u"Velmora.vst3"_qs});
    }

    // Modes are set only on what this run made: a VST3 folder the user already had (a private
    // home given as --vst-path) keeps its own, and no mode goes through a link to one.
    void modes_only_on_what_the_run_made_data()
    {
        QTest::addColumn<bool>("folder_exists");
        QTest::addColumn<bool>("folder_is_link");
        // A link is combined with an existing folder only, since it needs something to point to.
        QTest::newRow("private home") << true << false;
        QTest::newRow("link to a private folder") << true << true;
        QTest::newRow("made by the run") << false << false;
    }
    void modes_only_on_what_the_run_made()
    {
        QFETCH(bool, folder_exists);
        QFETCH(bool, folder_is_link);
        QTemporaryDir dir;
        make_bundle(dir.path());
        const QString home = dir.filePath(u"home"_qs);
        // By default the step is given the folder itself; in the link row this path is changed to
        // the link, while `home` keeps naming the real folder.
        QString vst3 = home;
        if (folder_exists) {
            QVERIFY(QDir().mkpath(home));
            // The mode is set explicitly because mkpath depends on the umask. 0700 differs from
            // the 0755 that the step gives to its own folders, so an unwanted change would show
            // up.
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        }
        if (folder_is_link) {
            vst3 = dir.filePath(u"vst-link"_qs);
            QVERIFY(QFile::link(home, vst3));
        }
        StepRecorder r;
        r.options.vst_path = vst3;
        install_vst(r.context, dir.path());
        const QString installed = vst3 + u"/Velmora.vst3"_qs;
        QVERIFY2(QFileInfo::exists(installed + u"/Contents/x86_64-linux/Velmora.so"_qs), qPrintable(r.log().join(u'\n')));
        // Measured on the real folder, not on the path given to the step: chmod follows links, so
        // a mode set through vst-link would appear here. In the last row the folder did not exist
        // and has to come out as 0755.
        QCOMPARE(mode_of(home), folder_exists ? 0700 : 0755);
        // The two messages exclude each other. Together with the mode above they show that the log
        // tells the user what was really done to the folder.
        QCOMPARE(r.logged_starting(u"INFO Existing VST3 directory keeps its permissions: "_qs), folder_exists);
        QCOMPARE(r.logged_starting(u"INFO Unix VST3 directory permissions set (755)"_qs), !folder_exists);
        // Leaving the parent folder alone must not stop the modes inside the new bundle, even when
        // it is reached through a link.
        QCOMPARE(mode_of(installed + u"/Contents/x86_64-linux/Velmora.so"_qs), 0755);
    }

    // Files of the old bundle that the new one lacks are gone; a missing binary folder is
    // only a warning.
    void replaces_an_existing_bundle()
    {
        QTemporaryDir dir;
        // A macOS layout installed with the recorder's default system, which the Linux warning
        // below shows to be Linux. This gives a bundle that copies correctly but fails the
        // structure check.
        make_bundle(dir.path(), u"MacOS"_qs);
        const QString vst3 = dir.filePath(u"VST3"_qs);
        const QString target = vst3 + u"/Velmora.vst3"_qs;
        // Neither old file has a counterpart in the new bundle. A copy merged over the old tree
        // would leave both behind, and the old x86_64-linux folder could even make the structure
        // check pass with an outdated binary.
        write_file(target + u"/Contents/x86_64-linux/Velmora.so"_qs, "old binary");
        write_file(target + u"/Contents/Resources/stale.txt"_qs, "only in the old bundle");
        StepRecorder r;
        r.options.vst_path = vst3;
        install_vst(r.context, dir.path());

        QVERIFY2(r.logged_in_order({u"INFO VST3 path '%1' exists and is a directory."_qs.arg(vst3),
                                    u"INFO Target %1 already exists. Removing it first."_qs.arg(target),
                                    u"INFO Successfully removed existing %1."_qs.arg(target),
                                    u"INFO VST3 bundle copied from %1 to %2"_qs.arg(dir.filePath(artefacts + u"/Velmora.vst3"_qs), target),
                                    u"WARNING ⚠️ Linux VST3 bundle missing x86_64-linux binary"_qs}),
                 qPrintable(r.log().join(u'\n')));
        QVERIFY(!QFileInfo::exists(target + u"/Contents/x86_64-linux"_qs));
        QVERIFY(!QFileInfo::exists(target + u"/Contents/Resources/stale.txt"_qs));
        // The size identifies the new binary, 4096 bytes.
        QCOMPARE(QFileInfo(target + u"/Contents/MacOS/Velmora.so"_qs).size(), 4096);
        QCOMPARE(mode_of(target + u"/Contents/MacOS/Velmora.so"_qs), 0755);  // "MacOS" is a binary folder
        QCOMPARE(hidden_and_all(vst3), QStringList{u"Velmora.vst3"_qs});
    }

    // A copy that fails half-way (a link in the build output that leads nowhere) leaves the
    // installed bundle as it was and no half copy beside it.
    void failed_copy_keeps_the_old_bundle()
    {
        QTemporaryDir dir;
        const QString bundle = make_bundle(dir.path());
        // The link sits beside moduleinfo.json inside an otherwise complete bundle, so the source
        // is found and selected as usual and the error arises during the copy. The name makes the
        // failing entry easy to recognise in the message.
        QVERIFY(QFile::link(dir.filePath(u"gone"_qs), bundle + u"/Contents/Resources/zz-dangling"_qs));
        const QString vst3 = dir.filePath(u"VST3"_qs);
        const QString target = vst3 + u"/Velmora.vst3"_qs;
        write_file(target + u"/Contents/x86_64-linux/Velmora.so"_qs, "old binary");
        StepRecorder r;
        r.options.vst_path = vst3;
        try {
            install_vst(r.context, dir.path());
            // QFAIL returns from the test function, so the checks after the catch block are
            // reached only when the step has thrown.
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            // The message must name the entry that could not be copied, since that is what a user
            // needs to find the broken part of the build output.
            QVERIFY2(error.message().contains(u"zz-dangling"_qs), qPrintable(error.message()));
            const QStringList log = r.log();
            // The general failure frame is three lines and ends the log. It carries no permission
            // advice, in contrast to permission_frame, and repeats the message of the error that
            // is then passed on to the caller.
            QCOMPARE(log.mid(log.size() - 3),
                     (QStringList{u"ERROR Unexpected error during VST installation: "_qs + error.message(),
                                  u"INFO Details: Source='%1', Target='%2', TargetParent='%3'"_qs.arg(bundle, target, vst3),
                                  u"WARNING Manual copy may be required (see paths above)."_qs}));
        }
        QCOMPARE(read_file(target + u"/Contents/x86_64-linux/Velmora.so"_qs), QByteArray("old binary"));
        QCOMPARE(hidden_and_all(vst3), QStringList{u"Velmora.vst3"_qs});
        // "Target ... already exists. Removing it first." starts with this text in
        // replaces_an_existing_bundle. Its absence shows the order that protects the user: the new
        // copy must be complete before the old bundle is touched.
        QVERIFY(!r.logged_starting(u"INFO Target "_qs));
    }

    // An old "bundle" that is a link to somewhere else: the link is replaced, its target kept.
    void replacing_a_link_keeps_its_target()
    {
        QTemporaryDir dir;
        make_bundle(dir.path());
        write_file(dir.filePath(u"elsewhere/keep.txt"_qs), "mine");
        const QString vst3 = dir.filePath(u"VST3"_qs);
        // The parent has to exist before a link can be created in it.
        QDir().mkpath(vst3);
        QVERIFY(QFile::link(dir.filePath(u"elsewhere"_qs), vst3 + u"/Velmora.vst3"_qs));
        StepRecorder r;
        r.options.vst_path = vst3;
        install_vst(r.context, dir.path());
        // A recursive removal that followed the link would have deleted this file.
        QCOMPARE(read_file(dir.filePath(u"elsewhere/keep.txt"_qs)), QByteArray("mine"));
        // Needed besides the next check, which would also succeed if the bundle had been copied
        // through the link into the elsewhere folder.
        QVERIFY(!QFileInfo(vst3 + u"/Velmora.vst3"_qs).isSymLink());
        QVERIFY(QFileInfo::exists(vst3 + u"/Velmora.vst3/Contents/x86_64-linux/Velmora.so"_qs));
    }

    void vst3_option_names_a_file()
    {
        QTemporaryDir dir;
        // A valid build output is present, so the failure can come from the given path alone.
        make_bundle(dir.path());
        const QString file = dir.filePath(u"not-a-folder"_qs);
        write_file(file, "x");
        StepRecorder r;
        r.options.vst_path = file;
        try {
            install_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"VST3 path '%1' is not a directory."_qs.arg(file));
        }
        // The complete log is compared. The path is rejected before the search begins, and neither
        // failure frame is printed, because there is no source or target to describe yet.
        QCOMPARE(r.log(), (QStringList{u"INFO Attempting to use VST3 path: "_qs + file,
                                       u"ERROR Provided VST3 path '%1' is not a directory. Cannot install VST here."_qs.arg(file)}));
    }

    void nothing_built()
    {
        QTemporaryDir dir;
        const QString build = dir.filePath(u"vst/build"_qs);
        // Six library files and one text file. With the out folder that holds them they make the 8
        // items reported below. The sixth library, f.so, is there to exceed the limit of the list,
        // and notes.txt to be counted without being listed as VST-like.
        for (const QString& name : {u"a.so"_qs, u"b.dll"_qs, u"c.dylib"_qs, u"d.so"_qs, u"e.so"_qs, u"f.so"_qs,
                                    u"notes.txt"_qs})
            write_file(build + u"/out/"_qs + name, "x");
        StepRecorder r;
        r.options.vst_path = dir.filePath(u"VST3"_qs);
        try {
            install_vst(r.context, dir.path());
            QFAIL("the step succeeded");
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"VST3 plugin compilation result not found. Check build logs."_qs);
        }
        QStringList checked;
        // An empty location stands for the build folder itself and must not add a trailing slash.
        // The expected text is built from vst_bundle_locations, so it follows the order of that
        // list.
        for (const QString& location : vst_bundle_locations())
            checked << u'\'' + (location.isEmpty() ? build : build + u'/' + location) + u'\'';
        // Pins the number of locations. Without it a list that lost an entry would go unnoticed,
        // as the expected text is derived from the same list.
        QCOMPARE(checked.size(), 12);
        const QStringList log = r.log();
        // The counts in the last two lines come from the files above: 7 files plus 1 folder give 8
        // items, and of the six libraries a.so to f.so the first five are named.
        QCOMPARE(log.mid(log.size() - 4),
                 (QStringList{u"ERROR No VST3 file/bundle found after compilation in standard build output locations under %1."_qs.arg(build),
                              u"INFO Checked locations: ["_qs + checked.join(u", "_qs) + u']',
                              u"INFO Build directory contains 8 items"_qs,
                              u"INFO Found VST-like files: ['%1/out/a.so', '%1/out/b.dll', '%1/out/c.dylib', '%1/out/d.so', '%1/out/e.so']"_qs.arg(build)}));
        QVERIFY(!QFileInfo::exists(r.options.vst_path));  // nothing created before a source is found
    }

    // The system refuses to create the VST3 folder: the permission frame with the texts of
    // the system, then the same error.
    void permission_frame_data()
    {
        // The system travels as an int, which QTest can store without registering Os as a meta
        // type; the test casts it back.
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("advice");
        QTest::newRow("linux") << int(Os::Linux)
                               << QStringList{u"WARNING Linux permission issue. Solutions:"_qs,
                                              u"INFO   1. Try user VST3 folder: ~/.vst3"_qs, u"INFO   2. Run with sudo"_qs,
                                              u"INFO   3. Check directory ownership"_qs};
        QTest::newRow("macos") << int(Os::MacOs)
                               << QStringList{u"WARNING macOS permission issue. Solutions:"_qs,
                                              u"INFO   1. Try user VST3 folder: ~/Library/Audio/Plug-Ins/VST3"_qs,
                                              u"INFO   2. Run with sudo (not recommended)"_qs,
                                              u"INFO   3. Check System Preferences > Security & Privacy"_qs};
        QTest::newRow("windows") << int(Os::Windows)
                                 << QStringList{u"WARNING This usually happens when targeting system VST folders (Program Files)."_qs,
                                                u"INFO Solutions:"_qs, u"INFO   1. Run installer as administrator"_qs,
                                                u"INFO   2. Choose user VST3 folder: %APPDATA%/VST3"_qs,
                                                u"INFO   3. Close your DAW and try again"_qs};
    }
    void permission_frame()
    {
        QFETCH(int, os);
        QFETCH(QStringList, advice);
        QTemporaryDir dir;
        const QString bundle = make_bundle(dir.path());
        const QString vst3 = unwritable_folder(dir);
        const QString target = vst3 + u"/Velmora.vst3"_qs;
        // The braces are required. With parentheses, r(Os(os)) would be read as the declaration of
        // a function that takes an Os named os, not as an object.
        StepRecorder r{Os(os)};
        r.options.vst_path = vst3;
        QString message;
        try {
            install_vst(r.context, dir.path());
        } catch (const VelmoraError& error) {
            message = error.message();
        }
        // An empty message means that no VelmoraError arrived, so the folder could be created
        // after all. The test then has no permission failure to look at and is skipped instead of
        // reported as broken.
        if (message.isEmpty())
            QSKIP("this machine let the folder be created");
        const QStringList log = r.log();
        const qsizetype frame = log.indexOf(u"ERROR Permission denied during VST installation: "_qs + message);
        // Rejects -1, when the line is absent, and also 0, so that reading the line before it
        // further down stays within the list.
        QVERIFY2(frame > 0, qPrintable(log.join(u'\n')));
        const QStringList expected =
            QStringList{u"INFO Details: Source='%1', Target='%2', TargetParent='%3'"_qs.arg(bundle, target, vst3)}
            + advice
            + QStringList{u"WARNING Manual copy instructions:"_qs, u"INFO    Copy FROM: "_qs + bundle,
                          u"INFO    Copy TO:   "_qs + target};
        // Everything after the error line is compared, up to the end of the log: the details, the
        // advice for the chosen system and the manual copy paths. Text of another system, or a
        // line after the frame, would fail here.
        QCOMPARE(log.mid(frame + 1), expected);
        // The attempt to create the parent folder is the last thing logged before the error, which
        // shows that the refusal came from there and not from a later copy.
        QCOMPARE(log.at(frame - 1), u"INFO Ensuring VST3 parent directory exists: "_qs + vst3);
    }

    // Windows with administrator rights: both icacls calls through the fake, then a failing one.
    void windows_admin_icacls()
    {
        QTemporaryDir dir;
        make_bundle(dir.path(), u"x86_64-win"_qs);
        const QString vst3 = dir.filePath(u"VST3"_qs);
        const QString target = vst3 + u"/Velmora.vst3"_qs;
        const QString calls = dir.filePath(u"calls.log"_qs);
        StepRecorder r(Os::Windows);
        r.context.is_admin = true;
        // The real environment is the base, so that the fake icacls can still find whatever it
        // needs to run; only the entries below are changed.
        r.context.environment = QProcessEnvironment::systemEnvironment();
        // The fixture folder goes in front so that its icacls is found first. The separator is the
        // colon of the Unix host, even though the step behaves as on Windows.
        r.context.environment.insert(u"PATH"_qs, QDir(source_dir()).filePath(u"tests/fixtures/bin"_qs) + u':'
                                                     + r.context.environment.value(u"PATH"_qs));
        r.context.environment.insert(u"VELMORA_FAKE_LOG"_qs, calls);
        r.options.vst_path = vst3;
        install_vst(r.context, dir.path());
        // The parent folder is granted full access (F) and the bundle read access (R). /T applies
        // the grant to existing contents, and (OI)(CI) passes it on to files and folders created
        // later. The exact text also fixes the order of the calls, parent first, and rules out a
        // third one.
        const QString expected_calls =
            u"icacls %1 /grant Users:(OI)(CI)F /T\nicacls %2 /grant Users:(OI)(CI)R /T\n"_qs.arg(vst3, target);
        QCOMPARE(QString::fromUtf8(read_file(calls)), expected_calls);
        // The grant on the parent comes before the installation is reported, the one on the bundle
        // after it, because the bundle has to be in place before its own rights can be set.
        QVERIFY(r.logged_in_order({u"INFO Setting Windows permissions for VST3 directory (Admin context)"_qs,
                                   u"INFO Windows VST3 directory permissions set successfully"_qs,
                                   u"SUCCESS VST plugin successfully installed to: "_qs + target,
                                   u"INFO Setting Windows permissions for installed VST3"_qs,
                                   u"INFO Windows VST3 permissions set successfully"_qs,
                                   u"INFO ✅ Windows VST3 bundle structure verified"_qs}));

        // The second run installs over the result of the first. Clearing the recorder keeps the
        // success lines of that run out of the checks below.
        r.clear();
        // Makes the fake exit with code 5. Both calls fail, yet install_vst returns normally:
        // missing rights give warnings and do not undo the installation.
        r.context.environment.insert(u"VELMORA_FAKE_STATUS_ICACLS"_qs, u"5"_qs);
        install_vst(r.context, dir.path());
        QVERIFY2(r.logged_in_order({u"WARNING icacls for %1 failed (code 5): "_qs.arg(vst3),
                                    u"WARNING icacls for installed VST3 failed: "_qs}),
                 qPrintable(r.log().join(u'\n')));
    }

    // A file whose mode cannot be set is reported and the walk goes on; a folder ends it.
    void permissions_walk_reports_and_goes_on()
    {
        QTemporaryDir dir;
        const QString bundle = make_bundle(dir.path());
        StepRecorder r;
        // A missing root ends the walk with one warning and no exception, so a caller can continue
        // after it.
        set_vst_permissions_recursive(r.context, dir.filePath(u"missing.vst3"_qs));
        QCOMPARE(r.log().size(), 1);
        QVERIFY(r.log().first().startsWith(u"WARNING Could not set VST3 recursive permissions: "_qs));

        r.clear();
        // 0x7777 sets each read, write and execute flag that Qt knows, which is 0777 on Unix. The
        // file thus starts with more rights than it should have, and the walk must take bits away
        // to reach 0644.
        QFile::setPermissions(bundle + u"/Contents/Resources/moduleinfo.json"_qs, QFileDevice::Permissions(0x7777));
        set_vst_permissions_recursive(r.context, bundle);
        // A successful walk logs nothing by itself.
        QVERIFY(r.log().isEmpty());
        QCOMPARE(mode_of(bundle + u"/Contents/Resources/moduleinfo.json"_qs), 0644);
        QCOMPARE(mode_of(bundle + u"/Contents/x86_64-linux/Velmora.so"_qs), 0755);
    }
};

// Runs with a QCoreApplication, so the tests need no display. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPluginInstall)
#include "test_plugin_install.moc"
