/*
 * Runs the launcher's settings on real SQLite files in temporary homes and checks that loading,
 * saving, refusing and resetting follow the setting table. Home points the environment at its own
 * directory, and open() starts a new settings object on the file there, so reopening shows what
 * reached the disk. stored() reads the config table over a separate connection. The save and reset
 * test takes its cases from the table itself, so an added row is covered at once, while names and
 * defaults are compared with literal text.
 */
#include "launcher/settings/launcher_settings.h"
#include "launcher/settings/setting_table.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>
#include <QTest>

// The one table of the launcher's settings, row by row, against a real config.db: what a row
// says is what loading, saving and resetting do.

namespace {

// A value other than the default that the row accepts.
QString other_value(const SettingRow& row)
{
    // Taking the last choice gives a changed value as long as the default is not listed last.
    if (row.choices.size() > 1)
        return row.choices.last();
    switch (row.type) {
    case SettingType::Port: return u"8123"_qs;
    case SettingType::Secret: return u"hf_abcdefghijklmnopqrstuvwxyz0123456789"_qs;
    // The suffix has a space and a non-ASCII letter, so a slip between QString and UTF-8 would
    // show; an empty default gives "/other value é".
    default: return row.default_value + u"/other value é"_qs;
    }
}

struct StoredRow {
    QString value;
    bool encrypted = false;
};

// An empty optional means there is no row for the key, which differs from a row holding an empty
// value. SQLiteCpp opens read-only by default, so looking changes nothing.
std::optional<StoredRow> stored(const QString& db, const QString& key)
{
    SQLite::Database database(db.toStdString());
    SQLite::Statement query(database, "SELECT value, is_encrypted FROM config WHERE key = ?");
    query.bind(1, key.toStdString());
    if (!query.executeStep())
        return std::nullopt;
    return StoredRow{QString::fromStdString(query.getColumn(0).getString()), query.getColumn(1).getInt() != 0};
}

// Settings on a config.db in a home of their own.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        // Both variables must be set before open(), because a configuration directory inherited
        // from the session would otherwise take precedence over HOME.
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + u"/.config"_qs).toUtf8());
    }
    std::unique_ptr<LauncherSettings> open()
    {
        // The log callback keeps a pointer to this Home, so the Home must outlive the settings;
        // the tests declare it first for that reason.
        auto settings = std::make_unique<LauncherSettings>([this](const QString& m, LogLevel) { log << m; });
        settings->init_database();
        settings->setup_variables();
        settings->load_config();
        return settings;
    }
    QStringList log;
};

}  // namespace

class TestSettingTable : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("HF_TOKEN"); }

    // The names existing config.db files hold, and the defaults users have had.
    void the_stored_names_and_defaults_stay()
    {
        QStringList rows;
        for (const SettingRow& row : setting_table())
            rows << row.key + u'=' + row.default_value;
        QCOMPARE(rows, (QStringList{u"model_path="_qs, u"environment=dev"_qs, u"host=127.0.0.1"_qs, u"port=8000"_qs,
                                    u"audio_model=stabilityai/stable-audio-open-1.0"_qs, u"hf_token="_qs}));
        // Row i must carry id i, so that a SettingId can serve as an index into the table.
        for (std::size_t i = 0; i < setting_count; ++i)
            QCOMPARE(std::size_t(setting_table()[i].id), i);
    }

    void each_row_is_saved_loaded_and_reset_data()
    {
        QTest::addColumn<int>("id");
        // The id travels as an int because QtTest data columns need a type known to the
        // meta-object system.
        for (const SettingRow& row : setting_table())
            QTest::newRow(qPrintable(row.key)) << int(row.id);
    }
    void each_row_is_saved_loaded_and_reset()
    {
        QFETCH(int, id);
        const SettingRow& row = setting_row(SettingId(id));
        const QString value = other_value(row);
        QVERIFY(!row.problem(value));
        Home home;
        {
            const auto settings = home.open();
            QCOMPARE(settings->value(row.id).get(), row.default_value);
            settings->value(row.id).set(value);
            QVERIFY(settings->save_config());
        }
        // Stored under its own name, a secret never in the clear.
        const std::optional<StoredRow> written = stored(home.open()->db_path(), row.key);
        QVERIFY(written);
        QCOMPARE(written->encrypted, row.type == SettingType::Secret);
        // For the port, the column holds 8123 as typed with the flag at 0; for a secret the flag
        // is set and the column must differ from the value.
        QCOMPARE(written->value == value, row.type != SettingType::Secret);

        const auto settings = home.open();
        QCOMPARE(settings->value(row.id).get(), value);
        settings->reset_to_defaults();
        // Resetting takes the port from 8123 back to 8000 but keeps a secret. The reopened
        // settings must agree, so the reset has to reach the database too.
        QCOMPARE(settings->value(row.id).get(), row.type == SettingType::Secret ? value : row.default_value);
        QCOMPARE(home.open()->value(row.id).get(), settings->value(row.id).get());
    }

    // A value a row refuses is never written, nor anything saved with it.
    void a_refused_value_saves_nothing_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        const int port = int(SettingId::Port);
        QTest::newRow("port 0") << port << u"0"_qs << u"Port must be between 1 and 65535"_qs;
        QTest::newRow("port 65536") << port << u"65536"_qs << u"Port must be between 1 and 65535"_qs;
        QTest::newRow("port in words") << port << u"eighty"_qs << u"Port must be a valid number"_qs;
        QTest::newRow("empty port") << port << QString() << u"Port must be a valid number"_qs;
    }
    void a_refused_value_saves_nothing()
    {
        QFETCH(int, id);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        const SettingRow& row = setting_row(SettingId(id));
        QCOMPARE(row.problem(value), std::optional<QString>(problem));
        Home home;
        const auto settings = home.open();
        // This change is valid by itself; finding no host row afterwards shows that one refused
        // value holds back the whole save.
        settings->host().set(u"0.0.0.0"_qs);
        settings->value(row.id).set(value);
        SettingValues values = settings->values();
        QCOMPARE(setting_problems(values), QStringList{problem});
        QVERIFY(!settings->save_config());
        QCOMPARE(home.log.last(), u"Settings not saved: "_qs + problem);
        QVERIFY(!stored(settings->db_path(), u"host"_qs));
        QVERIFY(!stored(settings->db_path(), row.key));
    }

    // A config.db an earlier launcher wrote loads as it is.
    void an_existing_database_loads_unchanged()
    {
        Home home;
        // The temporary settings object creates the tables and is gone at the end of this
        // statement, before the rows are inserted.
        const QString db = home.open()->db_path();
        {
            SQLite::Database database(db.toStdString(), SQLite::OPEN_READWRITE);
            // The key 'theme' belongs to no row of the table: loading must pass over it and saving
            // must leave it in place.
            database.exec("INSERT INTO config (key, value, is_encrypted) VALUES "
                          "('model_path', '/m/a.gguf', 0), ('environment', 'prod', 0), ('host', '0.0.0.0', 0),"
                          "('port', '9000', 0), ('audio_model', 'x/y', 0), ('theme', 'dark', 0)");
        }
        const auto settings = home.open();
        SettingValues expected = SettingValues::defaults();
        expected[SettingId::ModelPath] = u"/m/a.gguf"_qs;
        expected[SettingId::Environment] = u"prod"_qs;
        expected[SettingId::Host] = u"0.0.0.0"_qs;
        expected[SettingId::Port] = u"9000"_qs;
        expected[SettingId::AudioModel] = u"x/y"_qs;
        QVERIFY(settings->values() == expected);
        QVERIFY(settings->save_config());
        QCOMPARE(stored(db, u"theme"_qs)->value, u"dark"_qs);
    }
};

QTEST_GUILESS_MAIN(TestSettingTable)
#include "test_setting_table.moc"
