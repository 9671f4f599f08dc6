/*
 * Qt Test cases that put the launcher's settings through loading, saving, auto-saving, resetting
 * and clearing, then read the SQLite file over a separate connection to see what was really
 * stored. LauncherFixture starts a launcher at once, or, when built with false, leaves time to
 * prepare the database file before fx.start(). Answers to questions are queued in the scripted
 * prompts before the command that asks them. After a load auto-save is off for about a second, so
 * tests that depend on it wait for it first. Failures that end the program are tested by running
 * the real executable as a child process.
 */
#include "launcher_fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A value with no meaning beyond being easy to recognise: the tests store it as the token, and
// mentions_token searches the output for it. It must not occur in anything the launcher prints by
// itself.
const QString token = u"hf_abcdefghijklmnopqrstuvwxyz0123456789"_qs;
// Prefixes of the log lines by level, compared exactly. The escapes keep the invisible U+FE0F in
// view; info and warning end in two spaces, success in one.
const QString info = u"\u2139\uFE0F  "_qs;
const QString success = u"\u2705 "_qs;
const QString warning = u"\u26A0\uFE0F  "_qs;

using Rows = QMap<QString, QPair<QString, int>>;

// Maps each key to its stored text and its is_encrypted flag; encrypted values come back as
// stored, not decrypted. The connection is opened for this call alone, read-only by SQLiteCpp's
// default, so it sees committed rows only, throws when the file does not exist and holds no lock
// afterwards.
Rows config_rows(const QString& path)
{
    SQLite::Database db(path.toStdString());
    SQLite::Statement q(db, "SELECT key, value, is_encrypted FROM config");
    Rows rows;
    while (q.executeStep())
        rows.insert(QString::fromStdString(q.getColumn(0).getString()),
                    {QString::fromStdString(q.getColumn(1).getString()), q.getColumn(2).getInt()});
    return rows;
}

// The table name is pasted into the SQL because SQLite cannot bind identifiers as parameters;
// callers pass literals. COUNT(*) yields one row even for an empty table, so a single step is
// enough.
int count_rows(const QString& path, const char* table)
{
    SQLite::Database db(path.toStdString());
    SQLite::Statement q(db, std::string("SELECT COUNT(*) FROM ") + table);
    q.executeStep();
    return q.getColumn(0).getInt();
}

// Runs one or more statements separated by semicolons on a connection of its own. It also creates
// a database that does not exist yet, which is how tests seed one before the launcher first opens
// it.
void exec(const QString& path, const std::string& sql)
{
    // SQLite creates the file but not its folders, and before the first start the configuration
    // folder may not be there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// Waits until the launcher's auto-save is active again after the start-up load.
void wait_for_auto_save(LauncherFixture& fx)
{
    // The macro keeps the event loop running while it polls, so the launcher's timers can fire; a
    // blocking sleep would hold them back and the flag would stay off.
    QTRY_VERIFY_WITH_TIMEOUT(fx.launcher->settings().auto_save_active(), 3000);
}

// Searches the echoed lines and the texts of the shown prompts for the whole token. Tests call it
// last, so that it covers all that was printed on the way.
bool mentions_token(const LauncherFixture& fx)
{
    for (const QString& line : fx.echo_lines())
        if (line.contains(token))
            return true;
    for (const auto& shown : fx.prompts.shown)
        if (shown.text.contains(token))
            return true;
    return false;
}

}  // namespace

class TestLauncherSettings : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function, also after a failed one, so a variable set in
    // one test cannot change the outcome of the next.
    void cleanup() { qunsetenv("HF_TOKEN"); }

    void first_start_creates_the_database()
    {
        LauncherFixture fx;
        const QString path = fx.db_path();
        QCOMPARE(fx.launcher->settings().db_path(), path);
        QVERIFY(QFile::exists(path));
        const QStringList echoed = fx.echo_messages();
        // A fresh database opens the wizard, and the settings load once more.
        QVERIFY(fx.launcher->root()->findChild<QDialog*>(u"setup_wizard"_qs));
        const QStringList after_database{info + u"Using current directory as installation path"_qs,
                                         info + u"Configuration loaded with encryption support"_qs,
                                         info + u"Configuration loaded with encryption support"_qs};
        const QStringList database_lines{info + u"Config database: "_qs + path,
                                         info + u"Secure database initialized at: "_qs + path};
        // Only the first five echoed lines are compared here, so later ones are left open, whereas
        // the console below has to match as a whole.
        QCOMPARE(echoed.mid(0, 5), database_lines + after_database);
        // Database lines reach standard output only: the console starts after them.
        QCOMPARE(fx.console_lines(), after_database);

        QCOMPARE(fx.launcher->settings().model_path().get(), QString());
        QCOMPARE(fx.launcher->settings().environment().get(), u"dev"_qs);
        QCOMPARE(fx.launcher->settings().host().get(), u"127.0.0.1"_qs);
        QCOMPARE(fx.launcher->settings().port().get(), u"8000"_qs);
        QCOMPARE(fx.launcher->settings().audio_model().get(), u"stabilityai/stable-audio-open-1.0"_qs);
        QCOMPARE(fx.launcher->settings().hf_token_var().get(), QString());
        QVERIFY(!fx.launcher->settings().auto_save_active());  // the start-up load's second is running
        wait_for_auto_save(fx);
        QCOMPARE(fx.console_lines().last(), info + u"Auto-save re-enabled after config load"_qs);
        // The table being empty also shows that the values checked above are the program's
        // defaults and were not read from rows.
        QVERIFY(config_rows(path).isEmpty());  // the loads themselves saved nothing
    }

    // The file's modes are its only protection: 0700 folder, 0600 file, tightened once.
    void config_db_is_private()
    {
        // The mask drops the file type and keeps the permission bits: 0100600 & 0777 gives 0600.
        // The struct starts zeroed, so a failed stat yields 0, which matches neither expected
        // mode.
        const auto mode = [](const QString& path) {
            struct stat info {};
            ::stat(QFile::encodeName(path).constData(), &info);
            return int(info.st_mode & 0777);
        };
        {
            // The inner block ends the first launcher before the second fixture is made.
            LauncherFixture fx;
            QCOMPARE(mode(QFileInfo(fx.db_path()).absolutePath()), 0700);
            QCOMPARE(mode(fx.db_path()), 0600);
            QVERIFY(!fx.echo_messages().join(u'\n').contains(u"Permissions tightened"_qs));
        }
        // Not started yet: the file and its folder must already exist with loose modes when the
        // launcher first opens them.
        LauncherFixture fx(false);
        exec(fx.db_path(), "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT, is_encrypted INTEGER DEFAULT 0);");
        // The modes are set explicitly below, because those given at creation depend on the umask
        // of whoever runs the tests.
        const QString folder = QFileInfo(fx.db_path()).absolutePath();
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(fx.db_path()).constData(), 0644);
        fx.start();
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(fx.db_path()), 0600);
        // One warning for each path changed, the folder before the file.
        const QStringList said = fx.echo_messages().filter(u"Permissions tightened"_qs);
        QCOMPARE(said, (QStringList{warning + u"Permissions tightened to owner only: "_qs + folder,
                                    warning + u"Permissions tightened to owner only: "_qs + fx.db_path()}));
        // The old launcher has to be gone before the next start, and the echo is emptied so that
        // the filter sees the second start alone. By then the modes are 0700 and 0600, so there is
        // nothing to report.
        fx.launcher.reset();
        fx.echoed->clear();
        fx.start();
        QVERIFY(fx.echo_messages().filter(u"Permissions tightened"_qs).isEmpty());
    }

    // A stored environment the box does not offer is shown as it is, never hidden behind "dev".
    void environment_box_shows_the_stored_value()
    {
        LauncherFixture fx(false);
        exec(fx.db_path(), "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT, is_encrypted INTEGER DEFAULT 0);"
                           "INSERT INTO config VALUES ('environment', 'staging', 0);");
        fx.start();
        auto* box = fx.launcher->root()->findChild<QComboBox*>(u"environment_combo"_qs);
        QVERIFY(box);
        // On a box that is not editable the current text can only be one of its items, so showing
        // "staging" means that the stored value was added to the list.
        QVERIFY(!box->isEditable());
        QCOMPARE(box->currentText(), u"staging"_qs);
        QCOMPARE(fx.launcher->settings().environment().get(), u"staging"_qs);
        // Works on the widget, not on the setting, so the next check covers the way from the box
        // to the value. It also needs "prod" to be an item: on a fixed list an unknown text
        // changes nothing.
        box->setCurrentText(u"prod"_qs);
        QCOMPARE(fx.launcher->settings().environment().get(), u"prod"_qs);
    }

    void load_reads_rows_and_keeps_the_rest()
    {
        LauncherFixture fx(false);
        // Besides three ordinary settings there is a key the launcher has no setting for, an
        // encrypted row under another such key, and a token with an unusable value. The load has
        // to get past all three and still deliver the ordinary ones.
        exec(fx.db_path(), "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT, is_encrypted INTEGER DEFAULT 0);"
                           "INSERT INTO config VALUES ('host', '0.0.0.0', 0);"
                           "INSERT INTO config VALUES ('environment', 'prod', 0);"
                           "INSERT INTO config VALUES ('model_path', '/models/m.gguf', 0);"
                           "INSERT INTO config VALUES ('unknown', 'x', 0);"
                           "INSERT INTO config VALUES ('host_secret', 'gAAAA', 1);"
                           "INSERT INTO config VALUES ('hf_token', 'gAAAAnot-a-token-from-here', 1);");
        fx.start();
        QCOMPARE(fx.launcher->settings().host().get(), u"0.0.0.0"_qs);
        QCOMPARE(fx.launcher->settings().environment().get(), u"prod"_qs);
        QCOMPARE(fx.launcher->settings().model_path().get(), u"/models/m.gguf"_qs);
        QCOMPARE(fx.launcher->settings().port().get(), u"8000"_qs);  // no row: the default stays
        // A token that does not decrypt here loads empty and stays stored.
        QCOMPARE(fx.launcher->settings().hf_token_var().get(), QString());
        // The row must survive the load: writing the empty entry back would destroy a token that
        // merely cannot be read here.
        QCOMPARE(config_rows(fx.db_path()).value(u"hf_token"_qs).first, u"gAAAAnot-a-token-from-here"_qs);

        // Loading again never puts defaults back over a value without a row.
        fx.launcher->settings().port().set(u"9999"_qs);
        // Port has no row and its value lives in memory only, so this second load finds nothing to
        // replace 9999 with.
        fx.launcher->settings().load_config();
        QCOMPARE(fx.launcher->settings().port().get(), u"9999"_qs);
    }

    // Follows one token through its whole life: saved with the settings, kept when the entry is
    // empty, removed by the token save, then stored again and read back by a new launcher.
    void save_writes_five_rows_and_the_token()
    {
        LauncherFixture fx;
        fx.launcher->settings().host().set(u" 10.0.0.2 "_qs);
        // Two spaces before and one after the token, to tell trimming apart from the host above,
        // whose spaces are stored as typed.
        fx.launcher->settings().hf_token_var().set(u"  "_qs + token + u" "_qs);
        QVERIFY(fx.launcher->settings().save_config());
        const Rows rows = config_rows(fx.db_path());
        QCOMPARE(rows.value(u"host"_qs), qMakePair(u" 10.0.0.2 "_qs, 0));  // not trimmed
        QCOMPARE(rows.value(u"port"_qs), qMakePair(u"8000"_qs, 0));
        QCOMPARE(rows.value(u"environment"_qs), qMakePair(u"dev"_qs, 0));
        QCOMPARE(rows.value(u"audio_model"_qs), qMakePair(u"stabilityai/stable-audio-open-1.0"_qs, 0));
        // QString() stands for the empty text: a null and an empty QString compare equal, so the
        // row holds an empty value. That the row exists at all is not shown by this line, since
        // value() returns a default for an absent key.
        QCOMPARE(rows.value(u"model_path"_qs), qMakePair(QString(), 0));
        const auto stored = rows.value(u"hf_token"_qs);
        QCOMPARE(stored.second, 1);
        QVERIFY(!stored.first.contains(token));
        // The stored text is checked by decrypting it with the launcher's own storage, as only the
        // decrypted result is fixed by the input.
        QCOMPARE(fx.launcher->settings().secure_storage().decrypt(stored.first), token);  // trimmed
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));  // only a server start puts it into an environment
        QVERIFY(fx.console_lines().contains(success + u"Hugging Face token saved and set in environment"_qs));

        // An empty entry leaves the stored token alone on a settings save...
        fx.launcher->settings().hf_token_var().set(QString());
        QVERIFY(fx.launcher->settings().save_config());
        QVERIFY(config_rows(fx.db_path()).contains(u"hf_token"_qs));
        // ...and only the token save removes it.
        QVERIFY(fx.launcher->settings().save_hf_token());
        QVERIFY(!config_rows(fx.db_path()).contains(u"hf_token"_qs));
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        QCOMPARE(fx.console_lines().last(), success + u"Hugging Face token removed"_qs);

        // The next start reads it all back.
        fx.launcher->settings().hf_token_var().set(token);
        QVERIFY(fx.launcher->settings().save_config());
        // Destroying the launcher drops the values held in memory, so what the new one shows can
        // only come from the database.
        fx.launcher.reset();
        fx.start();
        QCOMPARE(fx.launcher->settings().host().get(), u" 10.0.0.2 "_qs);
        QCOMPARE(fx.launcher->settings().hf_token_var().get(), token);
        QVERIFY(!mentions_token(fx));
    }

    // With edits at 0, 300 and 600 ms the clock starts at 900 ms. A one-second delay that restarts
    // with each edit fires at 1600 ms, 700 ms on the clock, and passes the limit of 600. Counted
    // from the first edit it would fire at 1000 ms, only 100 ms on the clock, and fail.
    void auto_save_is_debounced()
    {
        LauncherFixture fx;
        // Without this wait the edits would fall into the pause after the start-up load and would
        // not be saved at all.
        wait_for_auto_save(fx);
        for (const char* host : {"a.example", "b.example", "c.example"}) {
            fx.launcher->settings().host().set(QString::fromLatin1(host));
            // Runs the event loop for 300 ms, so a save that came due too early would really
            // happen and be caught by the check after the loop.
            QTest::qWait(300);
        }
        QElapsedTimer since_last;
        since_last.start();
        QVERIFY(config_rows(fx.db_path()).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!config_rows(fx.db_path()).isEmpty(), 3000);
        QVERIFY2(since_last.elapsed() >= 600, qPrintable(QString::number(since_last.elapsed())));
        QCOMPARE(config_rows(fx.db_path()).value(u"host"_qs).first, u"c.example"_qs);

        // While a load's second runs, edits schedule nothing.
        exec(fx.db_path(), "DELETE FROM config");
        fx.launcher->settings().load_config();
        fx.launcher->settings().port().set(u"1234"_qs);
        // Waits past the end of the pause: the edit must not be saved late either, once auto-save
        // is active again.
        QTest::qWait(1500);
        QVERIFY(config_rows(fx.db_path()).isEmpty());
    }

    void emptied_token_is_removed_after_two_seconds()
    {
        LauncherFixture fx(false);
        {
            // A launcher with a database of its own, used only to produce a properly encrypted
            // row. Its file is copied to where fx will look, and fx can decrypt the token later,
            // so the key does not hang on the database's path.
            LauncherFixture seed;  // stores a token the way a user would
            seed.launcher->settings().hf_token_var().set(token);
            QVERIFY(seed.launcher->settings().save_hf_token());
            // QFile::copy neither creates folders nor replaces an existing file, so the folder is
            // made first and fx must not have started yet.
            QVERIFY(QDir().mkpath(QFileInfo(fx.db_path()).absolutePath()));
            QVERIFY(QFile::copy(seed.db_path(), fx.db_path()));
        }
        fx.start();
        wait_for_auto_save(fx);
        QCOMPARE(fx.launcher->settings().hf_token_var().get(), token);
        // Puts the variable in place by hand, so that its absence at the end shows that removing
        // the token also unset it.
        qputenv("HF_TOKEN", token.toUtf8());

        fx.launcher->settings().hf_token_var().set(QString());  // the user clears the entry
        // 1.5 seconds lies between the two timers: the settings save has run by then, the removal
        // of the token after two seconds has not. Both waits therefore depend on those delays;
        // changing either delay means changing these numbers.
        QTest::qWait(1500);
        QVERIFY(config_rows(fx.db_path()).contains(u"hf_token"_qs));  // the settings save kept it
        QTRY_VERIFY_WITH_TIMEOUT(!config_rows(fx.db_path()).contains(u"hf_token"_qs), 2000);
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        QVERIFY(!mentions_token(fx));
    }

    void maintenance_commands()
    {
        LauncherFixture fx;
        // The value is not encrypted, which does not matter here because the rows are only
        // counted.
        exec(fx.db_path(), "INSERT INTO api_keys (key_value_encrypted, name) VALUES ('tok', 'k')");
        fx.launcher->settings().host().set(u"0.0.0.0"_qs);

        fx.launcher->settings_dialogs().manual_save_config();
        QCOMPARE(fx.prompts.last_title(), u"Saved"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Configuration saved successfully!"_qs);

        // Reset declined: nothing changes.
        fx.prompts.queue(false);
        fx.launcher->settings_dialogs().reset_to_defaults();
        QCOMPARE(fx.prompts.shown.last().kind, u"yes_no"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Reset Configuration"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Reset all settings to defaults? (API keys will be kept)"_qs);
        QCOMPARE(fx.launcher->settings().host().get(), u"0.0.0.0"_qs);

        // Clear declined: nothing changes.
        fx.prompts.queue(false);
        fx.launcher->settings_dialogs().clear_all_data();
        QCOMPARE(fx.prompts.last_title(), u"Clear All Data"_qs);
        QCOMPARE(fx.prompts.last_text(), u"This will delete all API keys and configuration.\nAre you sure?"_qs);
        QCOMPARE(count_rows(fx.db_path(), "api_keys"), 1);

        // Clear with the reset confirmed: five default rows, no keys.
        fx.prompts.queue(true);
        // Answers are used in order: the first confirms the clearing, the second the reset offered
        // with it.
        fx.prompts.queue(true);
        fx.launcher->settings_dialogs().clear_all_data();
        QCOMPARE(count_rows(fx.db_path(), "api_keys"), 0);
        const Rows rows = config_rows(fx.db_path());
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.value(u"host"_qs).first, u"127.0.0.1"_qs);
        QCOMPARE(fx.launcher->settings().host().get(), u"127.0.0.1"_qs);
        const QStringList lines = fx.console_lines();
        // The emptied database gets all five rows again, and the save says so.
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{info + u"Configuration reset to defaults"_qs,
                              success + u"Settings saved: ['model_path', 'environment', 'host', 'port', 'audio_model']"_qs,
                              success + u"All data cleared from database"_qs}));
        QCOMPARE(fx.prompts.last_title(), u"Cleared"_qs);
        QCOMPARE(fx.prompts.last_text(), u"All data has been cleared!"_qs);

        // Clear with the reset declined: both tables empty.
        fx.prompts.queue(true);
        fx.prompts.queue(false);
        fx.launcher->settings_dialogs().clear_all_data();
        QVERIFY(config_rows(fx.db_path()).isEmpty());
        // Counts the questions that found no answer in the queue. Zero means that this test
        // foresaw each question it was asked.
        QCOMPARE(fx.prompts.unanswered, 0);
    }

    // Reloads once from a good database and once from a file that is not one. Both times the box
    // appears; the failure shows up only in the log.
    void reload_shows_its_box_even_when_reading_fails()
    {
        LauncherFixture fx;
        fx.launcher->settings_dialogs().reload_config();
        QCOMPARE(fx.prompts.last_title(), u"Reloaded"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Configuration reloaded from database!"_qs);

        QFile::remove(fx.db_path());
        QFile f(fx.db_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text must not be empty, because SQLite takes a file of zero length for a new, empty
        // database and would report no error.
        f.write("no longer a database, and long enough to have a header......................................");
        f.close();
        // Without this the last title below could still be the one from the first, successful
        // reload.
        fx.prompts.shown.clear();
        fx.launcher->settings_dialogs().reload_config();
        const QStringList lines = fx.console_lines();
        // The settings and the keys are loaded separately, and a failure of the first does not
        // keep the second from being tried. Only the start of each line is compared; the rest is
        // the error's own wording.
        QVERIFY2(lines[lines.size() - 2].startsWith(u"\u26A0\uFE0F  Error loading configuration: "_qs),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(lines.last().startsWith(u"\u26A0\uFE0F  Error loading API keys: "_qs));
        QCOMPARE(fx.prompts.last_title(), u"Reloaded"_qs);
    }

    // The settings alone on a temp database, no window: the commands do their work and
    // announce it by signal; the questions and boxes come only from the dialogs, answered here
    // by a scripted fake.
    void alone_on_a_temp_database()
    {
        QTemporaryDir home;
        // The environment has to be set before the settings open their database, as the path
        // expected below lies under XDG_CONFIG_HOME.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_qs).toUtf8());
        QStringList log;
        // The callback drops the level, so these lines carry no prefix. It holds a reference to
        // the list, which is declared first and so outlives the settings.
        LauncherSettings settings([&](const QString& m, LogLevel) { log << m; });
        settings.init_database();
        settings.setup_variables();
        const QString path = home.path() + u"/.config/velmora/config.db"_qs;
        QCOMPARE(settings.db_path(), path);
        // The spies count from here on and are not reset, so the numbers checked later are running
        // totals.
        QSignalSpy reloaded(&settings, &LauncherSettings::reloaded);
        QSignalSpy cleared(&settings, &LauncherSettings::cleared);

        settings.host().set(u"0.0.0.0"_qs);
        settings.model_path().set(u"/models/m.gguf"_qs);
        QVERIFY(settings.save_config());
        QCOMPARE(config_rows(path).value(u"host"_qs).first, u"0.0.0.0"_qs);
        settings.host().set(u"10.0.0.1"_qs);
        settings.reload_config();
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(settings.host().get(), u"0.0.0.0"_qs);

        settings.reset_to_defaults();
        // A save names just the rows it changed. Host and model_path differed from their defaults;
        // environment, port and audio_model were already stored with theirs, so they are not
        // listed.
        QCOMPARE(log.mid(log.size() - 2),
                 (QStringList{u"Configuration reset to defaults"_qs, u"Settings saved: ['model_path', 'host']"_qs}));
        QCOMPARE(settings.host().get(), u"127.0.0.1"_qs);
        QCOMPARE(config_rows(path).value(u"model_path"_qs).first, QString());

        exec(path, "INSERT INTO api_keys (key_value_encrypted, name) VALUES ('tok', 'k')");
        // Called directly, this asks nothing and leaves the table empty. Offering to write the
        // defaults back is the business of the dialogs.
        settings.clear_all_data();
        QCOMPARE(cleared.size(), 1);
        QVERIFY(config_rows(path).isEmpty());
        QCOMPARE(count_rows(path, "api_keys"), 0);

        // The dialogs over the same settings: declined questions change nothing, the boxes
        // follow the work.
        ScriptedPrompts prompts;
        // A log of its own keeps the dialogs' lines apart from those of the settings; at the end
        // it holds the line about the clearing and nothing else.
        QStringList dialog_log;
        SettingsDialogs dialogs(settings, prompts, [&](const QString& m, LogLevel) { dialog_log << m; });
        settings.host().set(u"0.0.0.0"_qs);
        dialogs.reset_to_defaults();  // declined
        QCOMPARE(settings.host().get(), u"0.0.0.0"_qs);
        dialogs.manual_save_config();
        QCOMPARE(prompts.last_title(), u"Saved"_qs);
        dialogs.clear_all_data();  // declined
        QCOMPARE(cleared.size(), 1);
        // The manual save above refilled the emptied table, so five rows show that the declined
        // clearing touched none of them.
        QCOMPARE(config_rows(path).size(), 5);
        prompts.queue(true);
        prompts.queue(false);
        dialogs.clear_all_data();
        QCOMPARE(cleared.size(), 2);
        QVERIFY(config_rows(path).isEmpty());
        QCOMPARE(dialog_log, QStringList{u"All data cleared from database"_qs});
        QCOMPARE(prompts.last_title(), u"Cleared"_qs);
        dialogs.reload_config();
        QCOMPARE(reloaded.size(), 2);
        QCOMPARE(prompts.last_title(), u"Reloaded"_qs);
        QCOMPARE(prompts.unanswered, 2);  // the two declined questions
    }

    // Another process holds a write lock past the 5 second wait: both saves fail with their
    // own lines, the launcher goes on, and a save after the lock is gone works.
    void locked_database_fails_the_save_then_recovers()
    {
        LauncherFixture fx;
        fx.launcher->settings().hf_token_var().set(token);
        QProcess holder;
        // The child switches off sqlite3's own transaction handling and takes the lock itself. It
        // prints its line only once it holds the lock, flushed so that the pipe delivers it at
        // once, and then blocks on its input. The lock thus lasts until the test closes that
        // channel.
        holder.start(qEnvironmentVariable("VELMORA_PYTHON", u"python3"_qs),
                     {u"-c"_qs, u"import sqlite3,sys\n"
                                "c=sqlite3.connect(sys.argv[1],isolation_level=None)\n"
                                "c.execute('BEGIN EXCLUSIVE')\n"
                                "print('locked',flush=True)\n"
                                "sys.stdin.read()\n"_qs,
                      fx.db_path()});
        // Waiting for this line makes sure that the lock is held; otherwise the save could get in
        // first and succeed.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        // The token is saved before the settings, as the order of the two error lines shows, and
        // its failure does not stop the attempt at the settings.
        QVERIFY(!fx.launcher->settings().save_config());
        const QStringList lines = fx.console_lines();
        QCOMPARE(lines.size() >= 2, true);
        QCOMPARE(lines[lines.size() - 2], u"\u274C Error saving HF token: database is locked"_qs);
        QCOMPARE(lines.last(), u"\u274C Error saving configuration: database is locked"_qs);

        // End of input lets the child run out; its exit closes the connection and frees the lock.
        // Waiting for that exit keeps the next save from meeting the lock again.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(fx.launcher->settings().save_config());
        // Five settings and the token. The token was entered only once, so the failed save must
        // have left it in memory.
        QCOMPARE(config_rows(fx.db_path()).size(), 6);
        QVERIFY(!mentions_token(fx));
    }

    void start_fails_plainly_on_a_bad_database_data()
    {
        QTest::addColumn<bool>("folder_blocked");
        QTest::newRow("not a database") << false;
        QTest::newRow("folder cannot be made") << true;
    }
    void start_fails_plainly_on_a_bad_database()
    {
        QFETCH(bool, folder_blocked);
        QTemporaryDir home;
        // Longer than the 100 bytes of an SQLite header, and kept so that the file can be compared
        // with it at the end.
        const QByteArray bytes("my notes, certainly not SQLite, and more than a hundred bytes long........................................");
        QString expected_path;
        QString config_home = home.filePath(u"config"_qs);
        if (folder_blocked) {
            // A plain file where the configuration folder should be.
            QFile blocker(config_home);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write(bytes);
            // The error has to name the path that failed: here the folder that cannot be made
            // beneath a plain file, in the other case the database file itself.
            expected_path = config_home + u"/velmora"_qs;
        } else {
            QVERIFY(QDir().mkpath(config_home + u"/velmora"_qs));
            expected_path = config_home + u"/velmora/config.db"_qs;
            QFile db(expected_path);
            QVERIFY(db.open(QIODevice::WriteOnly));
            // The file is closed when the object leaves this block, so the bytes are on disk
            // before the program starts.
            db.write(bytes);
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        env.insert(u"XDG_CONFIG_HOME"_qs, config_home);
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("VELMORA_LAUNCHER_EXE"), {});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Status 1 after a normal exit means that the program reported the problem and stopped by
        // itself; a crash would fail the line above.
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(u"velmora-launcher: cannot start: "_qs) && err.contains(expected_path),
                 qPrintable(err));
        // Whatever stood in the way belongs to the user, so it must still hold the same bytes
        // after the failed start.
        QFile kept(folder_blocked ? config_home : expected_path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
    }
};

// The class with Q_OBJECT is defined in this source file rather than in a header, so the moc
// output has to be included after it.
QTEST_MAIN(TestLauncherSettings)
#include "test_launcher_settings.moc"
