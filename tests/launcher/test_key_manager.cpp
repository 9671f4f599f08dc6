// The key manager on its own: a temp config.db, a secure storage, a log, no window.
#include "core/errors.h"
#include "core/secure_storage.h"
#include "launcher/keys/key_manager.h"
#include "launcher/settings/config_store.h"

#include <SQLiteCpp/Database.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Logged {
    QString message;
    LogLevel level;
};

// A key manager with all it needs, built afresh by each test. Member order matters: db_path needs
// dir, storage needs db_path, and keys needs all of these plus logged, which its callback appends
// to. Destruction runs in reverse, so the manager goes before the log and the directory. The
// callback captures this, so the object must stay where it was built.
struct Keys {
    QTemporaryDir dir;
    QString db_path = dir.filePath(u"config.db"_qs);
    SecureStorage storage = SecureStorage::from_identity(db_path, u"node-user-machine"_qs);
    QList<Logged> logged;
    KeyManager keys{db_path, storage, [this](const QString& m, LogLevel l) { logged.append({m, l}); }};

    // Runs after all members are built, so the manager is constructed before the store is
    // initialized. Initializing has to come before any test touches api_keys. Its messages are
    // dropped, which leaves in logged just what the manager reports.
    Keys() { ConfigStore(db_path).initialize(storage, [](const QString&, LogLevel) {}); }

    // Changes the store behind the manager's back over a second connection, as another process
    // would. The connection closes on return, and the manager's loaded rows stay as they were
    // until it reads again.
    void exec(const char* sql) const
    {
        SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec(sql);
    }
    QStringList lines() const
    {
        QStringList out;
        for (const KeyRow& row : keys.rows())
            out << row.line;
        return out;
    }
    bool logged_line(const QString& message, LogLevel level) const
    {
        for (const Logged& l : logged)
            if (l.message == message && l.level == level)
                return true;
        return false;
    }
};

}  // namespace

class TestKeyManager : public QObject {
    Q_OBJECT
private slots:
    void rows_follow_the_store()
    {
        Keys k;
        // The spy is never cleared, so the counts below add up over the whole test: 1 after the
        // load, 2 after the refresh, 3 after forgetting.
        QSignalSpy changed(&k.keys, &KeyManager::rows_changed);
        QVERIFY(k.keys.save_api_key_advanced(u"AbCdEfGh0123456789abcdefghijWXYZ"_qs, u"Studio"_qs, true, 50));
        QVERIFY(k.keys.save_api_key_advanced(u"unnamed-key-0123456789"_qs, std::nullopt, false, 0));
        QVERIFY(k.keys.rows().isEmpty());  // storing alone reads nothing back
        QCOMPARE(changed.count(), 0);

        k.keys.load_api_keys();
        QCOMPARE(changed.count(), 1);
        // An unnamed key is numbered by its place among the stored rows, not among the unnamed
        // ones: it is the second row, hence 2.
        QCOMPARE(k.lines(), (QStringList{u"[Studio] AbCdEfGh...WXYZ ✅ 50/50"_qs,
                                         u"[Unnamed Key 2] unnamed-...6789 🔓 UNLIMITED"_qs}));
        const KeyRow& first = k.keys.rows().first();
        QCOMPARE(first.key, u"AbCdEfGh0123456789abcdefghijWXYZ"_qs);
        QCOMPARE(first.name, u"Studio"_qs);
        QCOMPARE(first.masked_key, u"AbCdEfGh...WXYZ"_qs);
        QCOMPARE(first.state, u"✅ 50/50"_qs);
        QVERIFY(first.is_limited && !first.is_expired);
        QCOMPARE(first.total_credits, qint64(50));
        QVERIFY(!first.date_of_expiration);
        QCOMPARE(k.keys.api_keys_list(), (QStringList{first.key, u"unnamed-key-0123456789"_qs}));
        QVERIFY(k.logged_line(u"Loaded 2 encrypted API key(s)"_qs, LogLevel::Info));
        QVERIFY(k.keys.api_key_exists(u"unnamed-key-0123456789"_qs));
        // Keys are compared with case, so the same letters in capitals are a different key.
        QVERIFY(!k.keys.api_key_exists(u"UNNAMED-KEY-0123456789"_qs));

        // A row that does not decrypt here has no row, but still counts for the numbering.
        k.exec("INSERT INTO api_keys (key_value_encrypted) VALUES ('gAAAA-from-another-machine')");
        // Name, limit and total are left to their defaults; the line below shows them as unnamed,
        // limited and 50 credits.
        QVERIFY(k.keys.save_api_key_advanced(u"third-key-0123456789"_qs));
        k.keys.refresh_rows();
        QCOMPARE(k.keys.rows().size(), 3);
        // The undecryptable row is the third stored row, so this key is number 4 although rows()
        // holds three entries.
        QCOMPARE(k.keys.rows().last().line, u"[Unnamed Key 4] third-ke...6789 ✅ 50/50"_qs);
        QCOMPARE(changed.count(), 2);

        const QString generated = k.keys.generate_unique_api_key();
        QVERIFY(QRegularExpression(u"^[A-Za-z0-9]{32}$"_qs).match(generated).hasMatch());
        QVERIFY(!k.keys.api_keys_list().contains(generated));

        // Rows deleted elsewhere: forgetting reads the empty store again.
        k.exec("DELETE FROM api_keys");
        k.keys.forget_keys();
        QVERIFY(k.keys.rows().isEmpty() && k.keys.api_keys_list().isEmpty());
        QCOMPARE(changed.count(), 3);
    }

    void edit_and_remove_by_row()
    {
        Keys k;
        for (const char* name : {"A", "B", "C"})
            QVERIFY(k.keys.save_api_key_advanced(u"key-"_qs + QLatin1String(name) + u"-0123456789"_qs,
                                                 QString::fromLatin1(name)));
        k.keys.load_api_keys();
        // Rows are addressed by database id, not by list position, so the id still fits after a
        // reload or after other rows are removed.
        const qint64 b = k.keys.rows()[1].id;

        // The row as stored now, not as listed: the server counted credits meanwhile.
        k.exec("UPDATE api_keys SET credits_used = 47 WHERE name = 'B'");
        std::optional<KeyRow> row = k.keys.current_row(b);
        QVERIFY(row);
        QCOMPARE(row->credits_used, qint64(47));
        QCOMPARE(row->key, u"key-B-0123456789"_qs);
        // current_row returns a fresh copy and leaves the loaded list alone: the copy says 47 used
        // while the list still says 0, and no signal is due.
        QCOMPARE(k.keys.rows()[1].credits_used, qint64(0));

        row->name = u"Bee"_qs;
        row->is_expired = true;
        row->date_of_expiration = u"2031-02-03"_qs;
        QSignalSpy changed(&k.keys, &KeyManager::rows_changed);
        // Saving the edited copy also reloads the list, so one rows_changed follows without a call
        // to load_api_keys.
        k.keys.update_key(*row);
        QCOMPARE(changed.count(), 1);
        // With 47 of 50 used the line would warn of 3 left, but the expired flag takes precedence
        // over the credits.
        QCOMPARE(k.keys.rows()[1].line, u"[Bee] key-B-01...6789 🔴 EXPIRED"_qs);
        QCOMPARE(k.keys.rows()[1].date_of_expiration, std::optional<QString>(u"2031-02-03"_qs));

        // Both ids are read before the call starts, so the reload inside it cannot shift the
        // positions used here. The result is the number of rows removed.
        QCOMPARE(k.keys.remove_keys({k.keys.rows()[0].id, k.keys.rows()[2].id}), 2);
        QCOMPARE(k.lines(), QStringList{u"[Bee] key-B-01...6789 🔴 EXPIRED"_qs});
        QVERIFY(k.logged_line(u"Loaded 1 encrypted API key(s)"_qs, LogLevel::Info));

        // Gone rows: nothing to read, nothing removed (and no reload), no update claimed.
        QVERIFY(!k.keys.current_row(12345));
        const int before = changed.count();
        QCOMPARE(k.keys.remove_keys({12345}), 0);
        QCOMPARE(changed.count(), before);
        KeyRow gone = *row;
        gone.id = 12345;
        try {
            k.keys.update_key(gone);
            // QFAIL returns from the test, so it is reached just when update_key returns normally
            // for an id that has no row.
            QFAIL("an update of a missing row must not pass");
        } catch (const VelmoraError& e) {
            QCOMPARE(e.message(), u"the key no longer exists in the database"_qs);
        }
    }

    void store_failures_are_logged()
    {
        Keys k;
        QVERIFY(k.keys.save_api_key_advanced(u"key-A-0123456789"_qs, u"A"_qs));
        k.keys.load_api_keys();
        QCOMPARE(k.keys.rows().size(), 1);

        // The trigger makes SQLite itself reject the insert, so the failure arises inside a real
        // save. The save must answer false and log the database's own text instead of throwing.
        k.exec("CREATE TRIGGER refuse BEFORE INSERT ON api_keys BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        QVERIFY(!k.keys.save_api_key_advanced(u"key-B-0123456789"_qs, u"B"_qs));
        QCOMPARE(k.logged.last().level, LogLevel::Error);
        QVERIFY2(k.logged.last().message.startsWith(u"Error saving API key: "_qs), qPrintable(k.logged.last().message));
        QVERIFY(k.logged.last().message.contains(u"refused"_qs));

        // An unreadable store leaves no rows behind, and says so.
        k.exec("DROP TABLE api_keys");
        QSignalSpy changed(&k.keys, &KeyManager::rows_changed);
        k.keys.load_api_keys();
        // A failed load still announces a change, because the rows shown before are gone and a
        // view has to empty itself.
        QCOMPARE(changed.count(), 1);
        QVERIFY(k.keys.rows().isEmpty() && k.keys.api_keys_list().isEmpty());
        QCOMPARE(k.logged.last().level, LogLevel::Warning);
        QVERIFY(k.logged.last().message.startsWith(u"Error loading API keys: "_qs));
        // The same read failure is logged as an error with another prefix when it comes through
        // refresh_rows, while load_api_keys logs a warning.
        k.keys.refresh_rows();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(k.logged.last().level, LogLevel::Error);
        QVERIFY(k.logged.last().message.startsWith(u"Error updating listbox: "_qs));
        // These two calls throw on a broken store where loading and saving log, so their callers
        // must be ready to catch VelmoraError.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, k.keys.current_row(1));
        QVERIFY_THROWS_EXCEPTION(VelmoraError, k.keys.remove_keys({1}));
    }

    // Thousands of keys are read back in one go, each row once.
    void many_keys()
    {
        Keys k;
        {
            SQLite::Database db(k.db_path.toStdString(), SQLite::OPEN_READWRITE);
            // One transaction spans all 2000 inserts; without it SQLite would commit each insert
            // by itself, which is far slower. The enclosing block closes the statement and the
            // connection before the manager reads.
            db.exec("BEGIN");
            SQLite::Statement insert(db, "INSERT INTO api_keys (key_value_encrypted, name) VALUES (?, ?)");
            for (int i = 0; i < 2000; ++i) {
                // The index is padded to five digits, so 1234 gives key-01234-abcdefghij. The
                // first eight characters are then key-0123 and the last four ghij, as the line
                // checked below shows.
                insert.bind(1, k.storage.encrypt(u"key-%1-abcdefghij"_qs.arg(i, 5, 10, QLatin1Char('0'))).toStdString());
                insert.bind(2, "K" + std::to_string(i));
                insert.exec();
                // A statement that has run must be reset before new values can be bound to it.
                insert.reset();
            }
            db.exec("COMMIT");
        }
        k.keys.load_api_keys();
        QCOMPARE(k.keys.rows().size(), 2000);
        QCOMPARE(k.keys.rows()[1234].line, u"[K1234] key-0123...ghij ✅ 50/50"_qs);
        QCOMPARE(k.keys.api_keys_list()[1999], u"key-01999-abcdefghij"_qs);
    }
};

QTEST_MAIN(TestKeyManager)
#include "test_key_manager.moc"
