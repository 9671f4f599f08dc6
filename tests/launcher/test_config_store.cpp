/*
 * Checks where the launcher's settings database lives and how it is created, upgraded and used.
 * The upgrade tests build an older table layout with raw SQL, run `initialize` on it, then look at
 * the file through a separate SQLite connection and at the messages collected in `logged_`. The
 * tests share one temporary folder and one storage object, so each uses its own file name, and the
 * storage that encrypted a key during an upgrade can also decrypt it in the check.
 */
#include "core/errors.h"
#include "core/secure_storage.h"
#include "launcher/settings/config_location.h"
#include "launcher/settings/config_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One call of the log sink, kept so that a test can check text, level and order.
struct Logged {
    QString message;
    LogLevel level;
};

// Describes each column as "name TYPE", plus " = default" when it has one, for example "is_limited
// INTEGER = 1". NOT NULL and key constraints are not part of the text, so comparisons don't cover
// them. A table that doesn't exist gives an empty list.
QStringList columns(const QString& path, const char* table)
{
    SQLite::Database db(path.toStdString());
    // The table name is pasted into the statement, so callers pass fixed names only.
    SQLite::Statement q(db, std::string("PRAGMA table_info(") + table + ")");
    QStringList out;
    while (q.executeStep())
        out << QString::fromStdString(q.getColumn(1).getString() + " " + q.getColumn(2).getString()
                                      + (q.getColumn(4).isNull() ? "" : " = " + q.getColumn(4).getString()));
    return out;
}

// Creates the file if needed and runs all the statements in `sql`. The connection closes on
// return, before the store under test opens the same file.
void exec(const QString& path, const char* sql)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

}  // namespace

class TestConfigStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Built from a fixed identity text, so the keys don't depend on the machine running the test.
    SecureStorage storage_ = SecureStorage::from_identity(QString(), u"host-tester-x86_64"_qs);
    QList<Logged> logged_;
    // Captures `this`, so the messages go into `logged_` of this very object.
    LogSink log_ = [this](const QString& m, LogLevel l) { logged_.append({m, l}); };

    // Only forms a path; no file is created. The folder lasts for the whole run, so a name used
    // twice would meet the earlier test's file.
    QString fresh_path(const char* name) { return dir_.filePath(QString::fromLatin1(name)); }

private slots:
    // Qt Test calls this before every test function and data row; one object serves them all, so
    // messages would otherwise carry over.
    void init() { logged_.clear(); }

    void location_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows appdata") << int(Os::Windows) << QStringList{u"APPDATA=C:/Users/u/AppData/Roaming"_qs}
                                         << u"C:/Users/u/AppData/Roaming/Velmora"_qs;
        // Without APPDATA the usual roaming folder is built from the home folder.
        QTest::newRow("windows without appdata") << int(Os::Windows) << QStringList{}
                                                 << u"/home/u/AppData/Roaming/Velmora"_qs;
        // The variable is set here to show that macOS ignores it.
        QTest::newRow("macos") << int(Os::MacOs) << QStringList{u"XDG_CONFIG_HOME=/x"_qs}
                               << u"/home/u/Library/Application Support/Velmora"_qs;
        QTest::newRow("linux xdg") << int(Os::Linux) << QStringList{u"XDG_CONFIG_HOME=/cfg"_qs}
                                   << u"/cfg/velmora"_qs;
        // Set but empty counts as not set.
        QTest::newRow("linux empty xdg") << int(Os::Linux) << QStringList{u"XDG_CONFIG_HOME="_qs}
                                         << u"/home/u/.config/velmora"_qs;
        // The XDG base directory rules accept absolute paths only, so a relative value is ignored
        // and the default under the home folder is used.
        QTest::newRow("linux relative xdg") << int(Os::Linux) << QStringList{u"XDG_CONFIG_HOME=cfg"_qs}
                                            << u"/home/u/.config/velmora"_qs;
        QTest::newRow("linux dot-relative xdg") << int(Os::Linux) << QStringList{u"XDG_CONFIG_HOME=./cfg"_qs}
                                                << u"/home/u/.config/velmora"_qs;
        QTest::newRow("other unix") << int(Os::Other) << QStringList{} << u"/home/u/.config/velmora"_qs;
    }
    void location()
    {
        QFETCH(int, os);
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QProcessEnvironment env;
        // Splits at the first `=` only. "XDG_CONFIG_HOME=" therefore becomes a variable that
        // exists with an empty value, which is a different case from one that is absent.
        for (const QString& pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QCOMPARE(config_folder(Os(os), env, u"/home/u"_qs), expected);
    }

    void fresh_file_gets_both_tables_quietly()
    {
        const QString path = fresh_path("fresh.db");
        ConfigStore(path).initialize(storage_, log_);
        QVERIFY(logged_.isEmpty());
        // The order counts too: the list follows the table's column order.
        QCOMPARE(columns(path, "api_keys"),
                 (QStringList{u"id INTEGER"_qs, u"key_value_encrypted TEXT"_qs, u"name TEXT"_qs,
                              u"is_limited INTEGER = 1"_qs, u"is_expired INTEGER = 0"_qs,
                              u"total_credits INTEGER = 50"_qs, u"credits_used INTEGER = 0"_qs,
                              u"date_of_expiration TEXT"_qs, u"created_at TIMESTAMP = CURRENT_TIMESTAMP"_qs,
                              u"last_used TIMESTAMP"_qs}));
        QCOMPARE(columns(path, "config"),
                 (QStringList{u"key TEXT"_qs, u"value TEXT"_qs, u"is_encrypted INTEGER = 0"_qs}));
        // A second start changes nothing and says nothing.
        ConfigStore(path).initialize(storage_, log_);
        QVERIFY(logged_.isEmpty());
    }

    void missing_credit_columns_are_added()
    {
        const QString path = fresh_path("credits.db");
        // The key column is already the encrypted one here, so only the credit columns are
        // missing. There is no config table either, and the exact message list below shows that
        // nothing is logged about it.
        exec(path, "CREATE TABLE api_keys (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " key_value_encrypted TEXT UNIQUE NOT NULL, name TEXT,"
                   " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, last_used TIMESTAMP);"
                   "INSERT INTO api_keys (key_value_encrypted, name) VALUES ('tok', 'old key');");
        ConfigStore(path).initialize(storage_, log_);
        QStringList lines;
        for (const Logged& l : logged_) {
            QCOMPARE(l.level, LogLevel::Success);
            lines << l.message;
        }
        QCOMPARE(lines, (QStringList{u"Added column is_limited to api_keys table"_qs,
                                     u"Added column is_expired to api_keys table"_qs,
                                     u"Added column total_credits to api_keys table"_qs,
                                     u"Added column credits_used to api_keys table"_qs,
                                     u"Added column date_of_expiration to api_keys table"_qs}));
        SQLite::Database db(path.toStdString());
        SQLite::Statement q(db, "SELECT is_limited, is_expired, total_credits, credits_used,"
                                " date_of_expiration, name FROM api_keys");
        QVERIFY(q.executeStep());
        // The row existed before the columns did, so these values are the defaults given to old
        // keys: limited, not expired, 50 credits with none used.
        QCOMPARE(q.getColumn(0).getInt(), 1);
        QCOMPARE(q.getColumn(1).getInt(), 0);
        QCOMPARE(q.getColumn(2).getInt(), 50);
        QCOMPARE(q.getColumn(3).getInt(), 0);
        // No expiry date is made up for an old key.
        QVERIFY(q.getColumn(4).isNull());
        QCOMPARE(q.getColumn(5).getString(), std::string("old key"));
    }

    void plain_text_keys_are_encrypted()
    {
        const QString path = fresh_path("plain.db");
        // The oldest layout: keys in plain text, no credit columns, and a config table without the
        // encryption flag. The second key has no name, to check that NULL survives the move.
        exec(path, "CREATE TABLE api_keys (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " key_value TEXT UNIQUE NOT NULL, name TEXT,"
                   " created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, last_used TIMESTAMP);"
                   "INSERT INTO api_keys (key_value, name) VALUES ('AbCdEfGhIjKlMnOpQrStUvWxYz012345', 'studio');"
                   "INSERT INTO api_keys (key_value, name) VALUES ('second-key', NULL);"
                   "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT);"
                   "INSERT INTO config VALUES ('port', '9000');");
        ConfigStore(path).initialize(storage_, log_);
        // Five messages for the added credit columns, two for the keys and two for the config
        // table, in that order; the indexes below rely on it.
        QCOMPARE(logged_.size(), 5 + 2 + 2);
        QCOMPARE(logged_[5].message, u"Migrating API keys to encrypted storage..."_qs);
        QCOMPARE(logged_[5].level, LogLevel::Warning);
        QCOMPARE(logged_[6].message, u"Migrated 2 API keys to encrypted storage with credit system"_qs);
        QCOMPARE(logged_[6].level, LogLevel::Success);
        QCOMPARE(logged_[7].message, u"Adding encryption support to config table..."_qs);
        QCOMPARE(logged_[7].level, LogLevel::Warning);
        QCOMPARE(logged_[8].message, u"Config table updated with encryption support"_qs);
        QCOMPARE(logged_[8].level, LogLevel::Success);

        // The trailing space matters: the old column would read "key_value TEXT", while
        // "key_value_encrypted TEXT" has an underscore at that place and doesn't match.
        QVERIFY(!columns(path, "api_keys").join(u',').contains(u"key_value "_qs));
        SQLite::Database db(path.toStdString());
        SQLite::Statement q(db, "SELECT key_value_encrypted, name, is_limited, total_credits,"
                                " credits_used, is_expired FROM api_keys ORDER BY id");
        QVERIFY(q.executeStep());
        // Compared after decryption, because the check is that the original key can be recovered,
        // whatever the stored text looks like.
        QCOMPARE(storage_.decrypt(QString::fromStdString(q.getColumn(0).getString())),
                 u"AbCdEfGhIjKlMnOpQrStUvWxYz012345"_qs);
        QCOMPARE(q.getColumn(1).getString(), std::string("studio"));
        QCOMPARE(q.getColumn(2).getInt(), 1);
        QCOMPARE(q.getColumn(3).getInt(), 50);
        QCOMPARE(q.getColumn(4).getInt(), 0);
        QCOMPARE(q.getColumn(5).getInt(), 0);
        QVERIFY(q.executeStep());
        QCOMPARE(storage_.decrypt(QString::fromStdString(q.getColumn(0).getString())), u"second-key"_qs);
        QVERIFY(q.getColumn(1).isNull());
        // Exactly two rows: the migration neither drops nor duplicates a key.
        QVERIFY(!q.executeStep());

        const QList<ConfigRow> rows = ConfigStore(path).read_config();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].key, u"port"_qs);
        QCOMPARE(rows[0].value, u"9000"_qs);
        // Existing settings stay readable as plain values; adding the flag must not mark them as
        // encrypted.
        QVERIFY(!rows[0].is_encrypted);
    }

    void not_a_database_is_refused_and_kept()
    {
        const QString path = fresh_path("garbage.db");
        // The path may point at someone's own file, so a refusal has to leave its bytes untouched;
        // they are compared again at the end.
        const QByteArray garbage("these are the user's own bytes, not SQLite\n");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
        f.close();
        try {
            ConfigStore(path).initialize(storage_, log_);
            QFAIL("a file that is not a database was accepted");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.message().contains(u"not a database"_qs), qPrintable(e.message()));
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }

    void rows_round_trip()
    {
        const QString path = fresh_path("rows.db");
        ConfigStore store(path);
        store.initialize(storage_, log_);
        // The blanks around the host are deliberate: the store keeps values as given and doesn't
        // trim them.
        store.write_plain({{u"host"_qs, u" 0.0.0.0 "_qs}, {u"port"_qs, u"80"_qs}});
        // Writing an existing key replaces its row, so the port goes from 80 to 81 and the count
        // below is three, not four.
        store.write_plain({{u"port"_qs, u"81"_qs}});
        // Takes text that is already encrypted; the store only saves it with the flag set and
        // returns the same text.
        store.write_encrypted(u"hf_token"_qs, u"gAAAA-token"_qs);
        QCOMPARE(store.encrypted_value(u"hf_token"_qs), std::optional<QString>(u"gAAAA-token"_qs));
        // A plain row is not reported as an encrypted value, even though the key exists.
        QCOMPARE(store.encrypted_value(u"host"_qs), std::nullopt);
        QCOMPARE(store.read_config().size(), 3);
        store.remove(u"hf_token"_qs);
        QCOMPARE(store.encrypted_value(u"hf_token"_qs), std::nullopt);
        const QList<ConfigRow> rows = store.read_config();
        QCOMPARE(rows.size(), 2);
        // Picks the expected value by key, so the check doesn't depend on row order.
        for (const ConfigRow& row : rows)
            QCOMPARE(row.value, row.key == u"host" ? u" 0.0.0.0 "_qs : u"81"_qs);
        store.clear_all();
        QVERIFY(store.read_config().isEmpty());
    }
};

// Runs without any application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestConfigStore)
#include "test_config_store.moc"
