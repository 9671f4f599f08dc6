// The onboarding controller on its own: a temp config.db, the settings and the keys, no window.
#include "core/errors.h"
#include "hf_standin.h"
#include "launcher/keys/key_manager.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/settings/launcher_settings.h"
#include "tests/support/scripted_prompts.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The readable start of this value is what the LIKE test in setup_stores_everything_once looks
// for, so changing it here means changing that query too.
const QString token = u"hf_setupTokenValue0123456789abcdef"_qs;

// Members are destroyed in reverse order: the onboarding goes before the keys and settings it was
// built from, and the temp folder outlives all three. log captures this, so a Parts object has to
// stay where it was built.
struct Parts {
    QTemporaryDir home;
    ScriptedPrompts prompts;
    QStringList logged;
    LogSink log = [this](const QString& m, LogLevel) { logged.append(m); };
    std::unique_ptr<LauncherSettings> settings;
    std::unique_ptr<KeyManager> keys;
    std::unique_ptr<Onboarding> onboarding;

    Parts()
    {
        // Both variables are set before LauncherSettings exists, so that a config path derived
        // from them lands in the temp folder and not in the real home.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_qs).toUtf8());
        settings = std::make_unique<LauncherSettings>(log);
        // KeyManager is given the settings' database path and secure storage, so the settings are
        // built and their database set up first.
        settings->init_database();
        settings->setup_variables();
        keys = std::make_unique<KeyManager>(settings->db_path(), settings->secure_storage(), log);
        onboarding = std::make_unique<Onboarding>(log, *settings, *keys);
    }

    // Opens a second connection for each call, beside those of the code under test. OPEN_READWRITE
    // does not create a missing file, so a wrong path throws instead of quietly making an empty
    // database. One call may hold several statements separated by semicolons.
    void exec(const char* sql) const
    {
        SQLite::Database db(settings->db_path().toStdString(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }
    // Reads the first column of the first row, so the query must yield a row; COUNT(*) does so
    // even for an empty table. The connection is read-only by default.
    int count(const char* sql) const
    {
        SQLite::Database db(settings->db_path().toStdString());
        SQLite::Statement q(db, sql);
        q.executeStep();
        return q.getColumn(0).getInt();
    }
    // Counts every write of the token row from here on.
    void count_token_writes() const
    {
        // The config table shows just the final value, which would hide a repeated write of the
        // same token. The trigger leaves one row per insert in a side table, so two saves of one
        // token count as 2. It needs the config table, which the constructor has set up.
        exec("CREATE TABLE token_writes (n INTEGER);"
             "CREATE TRIGGER count_token AFTER INSERT ON config WHEN NEW.key = 'hf_token'"
             " BEGIN INSERT INTO token_writes VALUES (1); END;");
    }
    int token_writes() const { return count("SELECT COUNT(*) FROM token_writes"); }
};

WizardValues filled()
{
    WizardValues v{SettingValues::defaults(), u"Studio PC"_qs, u"0123456789abcdefABCDEF0123456789"_qs};
    v.settings[SettingId::ModelPath] = u"/models/gemma.gguf"_qs;
    // The spaces around the token are deliberate: the tests expect the bare token back, so saving
    // has to trim it.
    v.settings[SettingId::HfToken] = u"  "_qs + token + u" "_qs;
    v.settings[SettingId::Host] = u"127.0.0.1"_qs;
    v.settings[SettingId::Port] = u"8123"_qs;
    v.settings[SettingId::Environment] = u"prod"_qs;
    v.settings[SettingId::AudioModel] = u"stabilityai/stable-audio-open-small"_qs;
    return v;
}

}  // namespace

class TestOnboarding : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function, also after a failed one, so that a token left in the
    // environment cannot reach the next test.
    void cleanup() { qunsetenv("HF_TOKEN"); }

    void first_launch_is_an_empty_database()
    {
        Parts p;
        QVERIFY(p.onboarding->check_first_launch());
        // Either table alone ends the first launch: first a key row with no config row, then a
        // config row with no key row. The value 'x' is no real encrypted key, so a row has to
        // count without being decrypted.
        p.exec("INSERT INTO api_keys (key_value_encrypted) VALUES ('x')");
        QVERIFY(!p.onboarding->check_first_launch());
        p.exec("DELETE FROM api_keys; INSERT INTO config VALUES ('port', '1', 0)");
        QVERIFY(!p.onboarding->check_first_launch());
    }

    // The key, the settings and the token, each written once; the token never in the
    // launcher's own environment, also not after the debounced saves would have run.
    void setup_stores_everything_once()
    {
        Parts p;
        // Auto-save is on before save_setup changes any setting, so a debounced save that it sets
        // off would show up as a second token write below.
        p.settings->enable_auto_save();
        p.count_token_writes();
        QCOMPARE(p.onboarding->save_setup(filled()), Onboarding::SetupSaved::Saved);
        QCOMPARE(p.logged.last(), u"Initial configuration completed successfully!"_qs);

        QCOMPARE(p.keys->api_keys_list(), QStringList{u"0123456789abcdefABCDEF0123456789"_qs});
        // The listed line shows the first eight and last four characters of the key, here 01234567
        // and 6789, and hides the rest.
        QCOMPARE(p.keys->rows().first().line, u"[Studio PC] 01234567...6789 🔓 UNLIMITED"_qs);
        QCOMPARE(p.settings->hf_token_var().get(), token);
        QCOMPARE(p.settings->port().get(), u"8123"_qs);
        QCOMPARE(p.settings->stored_hf_token(), token);
        // The row must be flagged as encrypted and must also not contain the readable start of the
        // token; the flag alone would not prove that the value was transformed.
        QCOMPARE(p.count("SELECT COUNT(*) FROM config WHERE key = 'hf_token' AND is_encrypted = 1"
                         " AND value NOT LIKE '%hf_setup%'"),
                 1);
        QCOMPARE(p.count("SELECT COUNT(*) FROM config WHERE key = 'audio_model'"
                         " AND value = 'stabilityai/stable-audio-open-small'"),
                 1);
        QCOMPARE(p.token_writes(), 1);
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        // qWait keeps the event loop running, so a pending save timer can fire. Waiting half a
        // second past the delay makes an unchanged count of 1 meaningful.
        QTest::qWait(LauncherSettings::token_save_delay_ms + 500);
        QCOMPARE(p.token_writes(), 1);
        for (const QString& line : p.logged)
            QVERIFY(!line.contains(token));

        // A second save finds the key stored and does not store it again.
        QCOMPARE(p.onboarding->save_setup(filled()), Onboarding::SetupSaved::Saved);
        QCOMPARE(p.count("SELECT COUNT(*) FROM api_keys"), 1);
    }

    void setup_failures()
    {
        Parts p;
        // The three triggers in this test block one stage each of the save, which goes token, key,
        // settings. ABORT makes the insert fail with an SQLite error while rows stored earlier
        // stay.
        p.exec("CREATE TRIGGER refuse_keys BEFORE INSERT ON api_keys BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        QCOMPARE(p.onboarding->save_setup(filled()), Onboarding::SetupSaved::KeyNotSaved);
        QCOMPARE(p.logged.last(), u"Initial configuration incomplete: the API key was not saved"_qs);
        // The token went first and stays stored; the settings wait for a Save that stores the key.
        QCOMPARE(p.count("SELECT COUNT(*) FROM config"), 1);

        p.exec("DROP TRIGGER refuse_keys;"
               "CREATE TRIGGER refuse_port BEFORE INSERT ON config WHEN NEW.key = 'port'"
               " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        QCOMPARE(p.onboarding->save_setup(filled()), Onboarding::SetupSaved::SettingsNotSaved);
        // The key is stored before the settings, so it remains when the port row is refused. The
        // next save finds it and the count stays 1.
        QCOMPARE(p.count("SELECT COUNT(*) FROM api_keys"), 1);

        p.exec("DROP TRIGGER refuse_port;"
               "CREATE TRIGGER refuse_token BEFORE INSERT ON config WHEN NEW.key = 'hf_token'"
               " BEGIN SELECT RAISE(ABORT, 'no token here'); END;");
        // A refused token is reported by an exception, unlike a refused key or setting, which come
        // back as a SetupSaved value. The database's own text has to survive in the message.
        try {
            p.onboarding->save_setup(filled());
            QFAIL("a refused token must not pass for saved");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().contains(u"no token here"_qs), qPrintable(e.message()));
        }
        QCOMPARE(p.count("SELECT COUNT(*) FROM api_keys"), 1);
    }

    // The configuration tab's check announces what to show; the window shows it.
    void verify_announces_its_outcome()
    {
        HfStandin hf("{\"GET /api/whoami-v2\": {\"status\": 200, \"body\": \"{\\\"name\\\": \\\"dora\\\"}\"},"
                     " \"HEAD /stabilityai/stable-audio-open-1.0\": {\"status\": 200}}");
        qputenv("HF_ENDPOINT", hf.base.toUtf8());
        Parts p;
        QSignalSpy started(p.onboarding.get(), &Onboarding::hf_check_started);
        QSignalSpy outcome(p.onboarding.get(), &Onboarding::hf_outcome);
        QSignalSpy finished(p.onboarding.get(), &Onboarding::hf_check_finished);

        // A malformed token is turned down within the call itself: the outcome is there without
        // waiting, and neither started nor finished is sent.
        p.settings->hf_token_var().set(u"hf_short"_qs);
        p.onboarding->verify_hf_token_config();
        QCOMPARE(outcome.count(), 1);
        QCOMPARE(outcome.first().first().value<HfCheckOutcome>().title, u"Invalid Format"_qs);
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);

        // The leading space checks trimming on this path too, since the stored token is later
        // compared with the bare one.
        p.settings->hf_token_var().set(u" "_qs + token);
        p.onboarding->verify_hf_token_config();
        QCOMPARE(started.count(), 1);
        // The check starts at once but ends through the event loop, so the test must wait before
        // reading the outcome.
        QVERIFY(finished.wait(10000));
        qunsetenv("HF_ENDPOINT");
        QCOMPARE(finished.first().first().toBool(), true);
        // The spy still holds the outcome of the malformed token, so the total is 2 and the new
        // one is the last.
        QCOMPARE(outcome.count(), 2);
        QCOMPARE(outcome.last().first().value<HfCheckOutcome>().title, u"Token Valid"_qs);
        // A successful check also stores the token, without putting it into the environment.
        QCOMPARE(p.settings->stored_hf_token(), token);
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        QVERIFY(p.prompts.shown.isEmpty());
    }
};

QTEST_MAIN(TestOnboarding)
#include "test_onboarding.moc"
