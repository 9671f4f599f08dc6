// A repair as a user runs it: the real installer executable installs into a temporary home
// against the local world (the stand-in server's repository, the package index, the model host),
// then one thing at a time breaks and `--repair` mends exactly that.
#include "installer_run.h"
#include "installer/steps/bundle_fingerprint.h"
#include "installer/pipeline/installation_lock.h"
#include "installer/steps/installation_record.h"
#include "tests/support/local_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Run = InstallerRun;

// Gives an empty array for a file that can't be opened as well as for an empty one, so callers
// compare the result with content they know.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// WriteOnly replaces the content, while Append keeps it and adds to the end. A failed check leaves
// only this helper: the test is marked as failed, but its caller carries on.
void write_bytes(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    QVERIFY2(f.open(mode), qPrintable(path));
    f.write(bytes);
}

// The model is 20 MB, so the host's ranges are worth using, in blocks of 4 MiB.
constexpr qint64 model_size = 20'000'000;
// Has to equal the block size that the installer records, which initTestCase checks. 20,000,000
// bytes make four full blocks of 4,194,304 and a last one of 3,222,784, five in all.
constexpr qint64 block = 4 * 1024 * 1024;

}  // namespace

// All tests share one installation, made once in initTestCase. Qt Test runs the slots in the order
// of their declaration, and each test that breaks something relies on the repair to leave the
// installation sound for the next; a failed repair can therefore bring down later tests too. Most
// tests first look at the table of a dry run and then repair for real.
class TestRepair : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    // A pointer, because the world needs its switches and is only started in initTestCase.
    std::unique_ptr<LocalWorld> world_;
    QProcessEnvironment env_;
    QString install_;
    QString vst_;

    // Runs the installer as a process of its own in the prepared environment. The default limit is
    // ten minutes, as a run may build and install packages.
    Run installer(const QStringList& arguments, int timeout_ms = 600000)
    {
        return run_installer(env_, arguments, timeout_ms);
    }

    Run repair(const QStringList& extra = {}) { return installer(QStringList{u"--repair"_qs} + extra); }

    QString path(const QString& relative) const { return QDir(install_).filePath(relative); }

    // The table row of an item, as the check prints it.
    static QString row(const QString& item, const QString& state, const QString& action)
    {
        // leftJustified() pads with spaces to 15 and 9 characters and never shortens. For example,
        // "model" gets ten spaces and "ok" seven before "keep it". The widths must match the
        // printed table, or every row check fails.
        return item.leftJustified(15) + state.leftJustified(9) + action;
    }

    // The request log of the file host grows over all tests. A test notes its length before a
    // repair and passes it as from, so only the requests of that repair are looked at.
    QList<QJsonObject> model_gets(qsizetype from) const
    {
        QList<QJsonObject> gets;
        const QList<QJsonObject> all = world_->requests(u"cdn"_qs);
        for (qsizetype i = from; i < all.size(); ++i)
            if (all.at(i).value(u"method"_qs).toString() == u"GET")
                gets << all.at(i);
        return gets;
    }

private slots:
    void initTestCase()
    {
        world_ = std::make_unique<LocalWorld>(QStringList{u"--model-size"_qs, QString::number(model_size)});
        QVERIFY2(world_->is_ready(), qPrintable(world_->error()));
        // The desktop folder has to exist before the installation, since the shortcut is expected
        // in it later.
        QVERIFY(QDir(home_.path()).mkpath(u"Desktop"_qs));
        install_ = home_.filePath(u"Velmora"_qs);
        vst_ = home_.filePath(u".vst3"_qs);
        env_ = world_->environment();
        // HOME is set after the world's own environment was taken, so the temporary home wins. The
        // installation folder and the plugin folder named above are the places expected below this
        // home.
        env_.insert(u"HOME"_qs, home_.path());
        // The XDG variables would lead the installer out of the temporary home, and the display
        // variables to the desktop of whoever runs the tests.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                                 "QT_QPA_PLATFORM"})
            env_.remove(QString::fromLatin1(name));
        // Every question is answered beforehand, as nobody is there to reply. The plugin is built
        // and copied because a later test needs an installed bundle to damage.
        const Run installed = installer({u"--unattended"_qs, u"--install-python=no"_qs, u"--install-cmake=no"_qs,
                                         u"--install-git=no"_qs, u"--run-benchmark=no"_qs, u"--auto-copy-vst=yes"_qs,
                                         u"--skip-vst-build=no"_qs, u"--start-after-install=no"_qs});
        QVERIFY2(installed.status == 0, qPrintable(installed.out.right(4000) + installed.err));
        const std::optional<InstallationRecord> record = load_installation_record(install_);
        // The later tests read the model and the bundle from the record without asking again, so
        // both must be there from the start.
        QVERIFY(record && record->model && record->plugin_bundle);
        QCOMPARE(record->model->block_size, block);
        QCOMPARE(record->model->blocks.size(), 5);
    }

    // Nothing broken: every item ok, and the model is not even read (its size and time match).
    void a_sound_installation_checks_ok()
    {
        const Run run = repair({u"--dry-run"_qs});
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(row(u"item"_qs, u"state"_qs, u"repair will"_qs)), qPrintable(run.out));
        for (const char* item : {"source", "environment", "model", ".env", "plugin bundle", "shortcut"})
            QVERIFY2(run.out.contains(row(QString::fromLatin1(item), u"ok"_qs, u"keep it"_qs)), qPrintable(run.out));
        // This line is printed while the model is being hashed; its absence shows that size and
        // time were enough.
        QVERIFY(!run.out.contains(u"Checking the model"_qs));
        QVERIFY(run.out.endsWith(u"Dry run: nothing was changed\n"_qs));

        // The same check without --dry-run must also find nothing and say so in its last line.
        const Run again = repair();
        QCOMPARE(again.status, 0);
        QVERIFY2(again.out.endsWith(u"Nothing to repair\n"_qs), qPrintable(again.out));
    }

    // The environment gone: made again and its packages installed, nothing else fetched.
    void repair_after_deleting_env()
    {
        QVERIFY(QDir(path(u"env"_qs)).removeRecursively());
        const Run dry = repair({u"--dry-run"_qs});
        QVERIFY2(dry.out.contains(row(u"environment"_qs, u"missing"_qs, u"create it and install the dependencies"_qs)),
                 qPrintable(dry.out));
        // The dry run may only announce the new environment, not create it.
        QVERIFY(!QFileInfo::exists(path(u"env"_qs)));

        const qsizetype model_requests = world_->requests(u"cdn"_qs).size();
        const Run run = repair();
        QVERIFY2(run.status == 0, qPrintable(run.out.right(4000) + run.err));
        QVERIFY(run.out.contains(u"Startup: Creating the Python Environment"_qs));
        QVERIFY(run.out.contains(u"Startup: Installing Python Dependencies"_qs));
        QVERIFY(!run.out.contains(u"Startup: AI Model Download"_qs));
        QVERIFY(!run.out.contains(u"Startup: Downloading the source code"_qs));
        QVERIFY2(run.out.endsWith(u"Repair completed\n"_qs), qPrintable(run.out.right(2000)));
        // The count includes requests of every method, so the model host was not even asked about
        // the file.
        QCOMPARE(world_->requests(u"cdn"_qs).size(), model_requests);
        QProcess python;
        // Importing the packages with the new interpreter shows that they were really installed
        // and can be loaded, beyond what the output claims.
        python.start(path(u"env/bin/python"_qs), {u"-c"_qs, u"import torch, torchvision, torchaudio, llama_cpp"_qs});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
    }

    // One byte of the model damaged: the check reads the model (its time changed), finds the one
    // damaged block, and only that block's range is fetched again; the whole model is hashed.
    void repair_after_damaging_one_byte_of_the_model()
    {
        const QString model = path(u"models/gemma-3-4b-it.gguf"_qs);
        // The third block runs from 8,388,608 to 12,582,911, so 9,000,000 lies inside it and away
        // from its edges.
        constexpr qint64 damaged_at = 9'000'000;  // in the third block
        {
            // The inner scope closes the file, which writes the change out before the model is
            // hashed.
            QFile f(model);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(damaged_at));
            char byte = 0;
            QVERIFY(f.getChar(&byte));
            // Reading the byte moved the position on by one, so it has to be set back before
            // writing.
            QVERIFY(f.seek(damaged_at));
            // XOR with a value other than zero changes any byte, whatever the model holds at this
            // place.
            QVERIFY(f.putChar(char(byte ^ 0x5a)));
        }
        QVERIFY(sha256_of(model) != world_->model_sha256().toLatin1());
        const Run dry = repair({u"--dry-run"_qs});
        QVERIFY2(dry.out.contains(u"Checking the model: 100%"_qs), qPrintable(dry.out));
        QVERIFY2(dry.out.contains(row(u"model"_qs, u"changed"_qs, u"fetch the damaged blocks again and check the whole model"_qs)),
                 qPrintable(dry.out));
        // One block of 4,194,304 bytes, shown in millions of bytes: 4.2 MB.
        QVERIFY(dry.out.contains(u"its SHA-256 differs from the record: 4.2 MB of it damaged"_qs));

        const qsizetype before = world_->requests(u"cdn"_qs).size();
        const Run run = repair();
        QVERIFY2(run.status == 0, qPrintable(run.out.right(4000) + run.err));
        QVERIFY(run.out.contains(u"Fetching 4.2 MB of the model again (1 damaged range), then checking the whole model"_qs));
        // The four sound blocks hold 20,000,000 - 4,194,304 = 15,805,696 bytes. Divided by
        // 1,048,576 that is 15.07, shown as 15.1.
        QVERIFY(run.out.contains(u"Resuming the model download after 15.1 MB already fetched"_qs));
        QCOMPARE(sha256_of(model), world_->model_sha256().toLatin1());
        // Every body asked for lies in the damaged block; nothing else of the model was fetched.
        const QList<QJsonObject> gets = model_gets(before);
        QVERIFY(!gets.isEmpty());
        for (const QJsonObject& get : gets) {
            const QString range = get.value(u"range"_qs).toString();
            QVERIFY2(range.startsWith(u"bytes="_qs), qPrintable(range));
            // mid(6) skips the six characters of "bytes=", leaving the two ends. Both are
            // inclusive, so the whole third block would be asked for as 8388608-12582911, and its
            // end is still below 3 * block.
            const QStringList ends = range.mid(6).split(u'-');
            QVERIFY2(ends.size() == 2 && ends.at(0).toLongLong() >= 2 * block && ends.at(1).toLongLong() < 3 * block,
                     qPrintable(range));
        }
        const std::optional<InstallationRecord> record = load_installation_record(install_);
        QCOMPARE(record->model->sha256.toLatin1(), world_->model_sha256().toLatin1());
        // The real run prints the table again after mending, now with the model in order.
        QVERIFY2(run.out.contains(row(u"model"_qs, u"ok"_qs, u"keep it"_qs)), qPrintable(run.out));
    }

    // A host that serves no ranges: the repair says so, and the whole model comes again.
    void a_host_without_ranges_gets_the_whole_model_again()
    {
        const QString model = path(u"models/gemma-3-4b-it.gguf"_qs);
        {
            QFile f(model);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Ten bytes before the end, at 19,999,990, which lies in the fifth and shortest block.
            QVERIFY(f.seek(model_size - 10));
            QVERIFY(f.putChar('!'));
        }
        world_->set_switches(QJsonObject{{u"hf_ranges"_qs, u"none"_qs}});
        const qsizetype before = world_->requests(u"cdn"_qs).size();
        const Run run = repair();
        // Called right after the run and before the checks, because a failing check leaves the
        // test and would skip it.
        world_->set_switches({});
        QVERIFY2(run.status == 0, qPrintable(run.out.right(4000) + run.err));
        QVERIFY2(run.out.contains(u"The whole model is downloaded again: the model host does not serve parts of the file"_qs),
                 qPrintable(run.out));
        QCOMPARE(sha256_of(model), world_->model_sha256().toLatin1());
        const QList<QJsonObject> gets = model_gets(before);
        // One request without a range brings the whole file. The log must hold an explicit null
        // for it: the value of an absent key is undefined, and isNull() is false for that.
        QCOMPARE(gets.size(), 1);
        QVERIFY(gets.first().value(u"range"_qs).isNull());
    }

    // A DAW update replaced a file of the bundle, the shortcut is gone and .env no longer parses:
    // the built bundle is copied again (no build), the shortcut and .env are written again.
    void repair_after_replacing_a_bundle_file()
    {
        const QString so = vst_ + u"/Velmora.vst3/Contents/x86_64-linux/Velmora.so"_qs;
        // Read before the damage, to be compared with the file after the repair.
        const QByteArray original = read_bytes(so);
        write_bytes(so, "another plugin's binary");
        const QString shortcut = home_.filePath(u"Desktop/velmora-server.desktop"_qs);
        QVERIFY(QFile::remove(shortcut));
        write_bytes(path(u".env"_qs), "HOST=\"127.0.0.1\nPORT=8000\n");

        const Run dry = repair({u"--dry-run"_qs});
        QVERIFY2(dry.out.contains(row(u"plugin bundle"_qs, u"changed"_qs, u"copy the built one again"_qs)), qPrintable(dry.out));
        QVERIFY(dry.out.contains(u"1 file differs from the installed one: Contents/x86_64-linux/Velmora.so"_qs));
        QVERIFY(dry.out.contains(row(u"shortcut"_qs, u"missing"_qs, u"write it again"_qs)));
        QVERIFY(dry.out.contains(row(u".env"_qs, u"broken"_qs, u"keep it as .env.broken and write it anew"_qs)));
        QVERIFY(dry.out.contains(u"line 1 does not parse"_qs));

        const Run run = repair();
        QVERIFY2(run.status == 0, qPrintable(run.out.right(4000) + run.err));
        QVERIFY(run.out.contains(u"Startup: Installing the VST plugin"_qs));
        // The step that builds the plugin must not run: the bundle built during the installation
        // is still there to copy from.
        QVERIFY(!run.out.contains(u"Startup: VST Setup"_qs));
        QCOMPARE(read_bytes(so), original);
        const std::optional<InstallationRecord> record = load_installation_record(install_);
        // The fingerprint is taken from the files on disk and compared with the recorded one, so
        // it covers the whole bundle and not just the replaced file.
        QVERIFY(bundle_fingerprint(vst_ + u"/Velmora.vst3"_qs) == record->plugin_bundle->files);
        QVERIFY(QFileInfo::exists(shortcut));
        // The broken file is set aside byte for byte, so nothing the user wrote in it is lost.
        QCOMPARE(read_bytes(path(u".env.broken"_qs)), QByteArray("HOST=\"127.0.0.1\nPORT=8000\n"));
        QVERIFY(read_bytes(path(u".env"_qs)).contains("PORT=8000\n"));
        QVERIFY2(run.out.endsWith(u"Repair completed\n"_qs), qPrintable(run.out.right(2000)));
    }

    // A tracked file the user deleted comes back from Git; one the user changed is reported and
    // kept, and only --force puts Git's version back.
    void a_changed_source_file_is_kept_unless_forced()
    {
        const QByteArray main_py = read_bytes(path(u"main.py"_qs));
        // Appending keeps the tracked content in front, so the later checks can expect exactly the
        // old text plus this line.
        write_bytes(path(u"main.py"_qs), "# my own setting\n", QIODevice::Append);
        const QByteArray app = read_bytes(path(u"server/app.py"_qs));
        QVERIFY(QFile::remove(path(u"server/app.py"_qs)));

        const Run run = repair();
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(row(u"source"_qs, u"missing"_qs,
                                      u"restore 1 file from Git; keep your changes to 1 file (--force restores them)"_qs)),
                 qPrintable(run.out));
        QVERIFY(run.out.contains(u"1 tracked file gone: server/app.py; 1 changed: main.py"_qs));
        QVERIFY(run.out.contains(u"Restored 1 file from Git: server/app.py"_qs));
        QCOMPARE(read_bytes(path(u"server/app.py"_qs)), app);
        QCOMPARE(read_bytes(path(u"main.py"_qs)), main_py + "# my own setting\n");
        // A second table follows the repair. The deleted file is back, but the source still counts
        // as changed because of the line in main.py.
        QVERIFY(run.out.contains(row(u"source"_qs, u"changed"_qs, u"keep your changes to 1 file (--force restores them)"_qs)));
        QVERIFY(!run.out.contains(u"Startup: "_qs));

        const Run again = repair();
        QCOMPARE(again.status, 0);
        // The kept change is mentioned but is no failure: the status stays 0, and a repeated
        // repair finds no work.
        QVERIFY2(again.out.endsWith(u"Nothing to repair; your changes to the source are kept\n"_qs), qPrintable(again.out));

        const Run forced = repair({u"--force"_qs});
        QVERIFY2(forced.status == 0, qPrintable(forced.out + forced.err));
        QVERIFY(forced.out.contains(row(u"source"_qs, u"changed"_qs, u"restore 1 file from Git"_qs)));
        // With --force the appended line is gone and the tracked version is back.
        QCOMPARE(read_bytes(path(u"main.py"_qs)), main_py);
        QVERIFY(forced.out.endsWith(u"Repair completed\n"_qs));
    }

    // A folder another run holds, and one without a record, are refused with nothing done.
    void refused_without_the_lock_or_a_record()
    {
        {
            // The test process holds the lock itself while the installer runs as another process,
            // so the message must name the id of the test process. The scope ends the hold before
            // the next part.
            const std::unique_ptr<InstallationLock> lock = lock_installation_folder(install_);
            const Run run = repair();
            QCOMPARE(run.status, 1);
            QCOMPARE(run.err, u"Another installation is running in %1 (process %2)\n"_qs
                                  .arg(canonical_installation_folder(install_))
                                  .arg(QCoreApplication::applicationPid()));
            // Refused before the check began, so not even the table was printed.
            QVERIFY(run.out.isEmpty());
        }
        const QString empty = home_.filePath(u"elsewhere"_qs);
        QVERIFY(QDir().mkpath(empty));
        // The folder exists but is empty, so it is the lack of a record that is reported. The lock
        // is free by now and can't be the reason.
        const Run run = repair({u"--install-path="_qs + empty});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, empty + u" holds no Velmora installation record; nothing repaired\n"_qs);
    }
};

QTEST_MAIN(TestRepair)
#include "test_repair.moc"
