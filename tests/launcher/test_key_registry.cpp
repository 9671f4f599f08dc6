/*
 * Runs a complete launcher from LauncherFixture and checks that stored keys, list lines, prompts
 * and console messages agree. Saving a key does not touch the list, so a test saves, loads,
 * selects lines and then calls an action of the list. Answers to prompts are queued before the
 * action that asks. Direct SQL over a separate connection plays another process or machine, which
 * is how the list and the store are made to differ. Each test builds its own fixture, so no rows
 * or prompts pass from one to the next.
 */
#include "launcher/keys/key_registry.h"
#include "launcher_fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>


namespace {

// The check mark and blank that open a success message in the console.
const QString success = u"\u2705 "_qs;

// Counts what is stored, including rows that do not decrypt and so have no line in the list. The
// connection is read-only, SQLiteCpp's default.
int row_count(const QString& path)
{
    SQLite::Database db(path.toStdString());
    SQLite::Statement q(db, "SELECT COUNT(*) FROM api_keys");
    q.executeStep();
    return q.getColumn(0).getInt();
}

// Writes straight to the store; the launcher's list knows nothing of it until the next load.
void exec(const QString& path, const std::string& sql)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

QStringList lines_of(VelmoraLauncher& l)
{
    QStringList out;
    for (int i = 0; i < l.key_list().list_box()->count(); ++i)
        out << l.key_list().list_box()->item(i)->text();
    return out;
}

// Replaces the selection. Lines are selected in the order given, so a test can make the order of
// selecting differ from the order on screen. Each index must name an existing line, since item()
// gives null beyond the end.
void select_lines(VelmoraLauncher& l, const QList<int>& lines)
{
    l.key_list().list_box()->clearSelection();
    for (int line : lines)
        l.key_list().list_box()->item(line)->setSelected(true);
}

}  // namespace

class TestKeyRegistry : public QObject {
    Q_OBJECT
private slots:
    void store_list_and_number()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        QVERIFY(l.keys().save_api_key_advanced(u"KEY-one-aaaaaaaaaaaaaaaaaaaaaaa1"_qs));  // unnamed, limited 50
        // A row made on another machine: no line, but it counts for the numbering.
        exec(fx.db_path(), "INSERT INTO api_keys (key_value_encrypted, name) VALUES ('gAAAAforeign', NULL)");
        QVERIFY(l.keys().save_api_key_advanced(u"KEY-three-bbbbbbbbbbbbbbbbbbbbb3"_qs, std::nullopt, false, 0));
        QVERIFY(l.keys().save_api_key_advanced(u"KEY-four-cccccccccccccccccccccc4"_qs, u"Studio"_qs, true, 10,
                                        u"2030-01-01"_qs));
        // The same key twice makes two rows: only the dialogs' own check prevents that.
        QVERIFY(l.keys().save_api_key_advanced(u"twice"_qs, u"Dup"_qs));
        QVERIFY(l.keys().save_api_key_advanced(u"twice"_qs, u"Dup"_qs));
        // Six saves and inserts, six rows: the foreign row and both copies of the repeated key
        // count.
        QCOMPARE(row_count(fx.db_path()), 6);

        fx.launcher->console().log_text()->clear();
        l.keys().load_api_keys();
        QCOMPARE(lines_of(l), (QStringList{u"[Unnamed Key 1] KEY-one-...aaa1 ✅ 50/50"_qs,
                                           u"[Unnamed Key 3] KEY-thre...bbb3 🔓 UNLIMITED"_qs,
                                           u"[Studio] KEY-four...ccc4 ✅ 10/10"_qs,
                                           u"[Dup] twice...wice ✅ 50/50"_qs, u"[Dup] twice...wice ✅ 50/50"_qs}));
        // The foreign row is left out and the repeated key appears twice: 6 - 1 = 5.
        QCOMPARE(l.keys().api_keys_list().size(), 5);
        QVERIFY(l.keys().api_key_exists(u"twice"_qs));
        QVERIFY(!l.keys().api_key_exists(u"TWICE"_qs));
        QCOMPARE(fx.console_lines().last(), u"\u2139\uFE0F  Loaded 5 encrypted API key(s)"_qs);
        // The searched tail is longer than the four characters a preview shows, so a preview
        // ending in aaa1 passes while the key written in full would fail.
        for (const QString& line : fx.echo_lines())
            QVERIFY(!line.contains(u"aaaaaaaaaaaaa1"_qs));
    }

    // Lines keep their rows when rows above them do not decrypt or share a second.
    void removal_follows_the_line()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        // The old date puts this row ahead of the others in any order by time, while the four keys
        // saved next may share one second. Line positions and row positions therefore differ by
        // one.
        exec(fx.db_path(), "INSERT INTO api_keys (key_value_encrypted, name, created_at)"
                           " VALUES ('gAAAAforeign', 'Foreign', '2020-01-01 00:00:00')");
        for (const char* name : {"A", "B", "C", "D"})
            QVERIFY(l.keys().save_api_key_advanced(u"key-"_qs + QLatin1String(name) + u"-0123456789"_qs,
                                            QString::fromLatin1(name)));
        l.keys().load_api_keys();
        QCOMPARE(lines_of(l).size(), 4);
        QVERIFY(lines_of(l)[1].startsWith(u"[B]"_qs));

        select_lines(l, {1});
        // The answer has to be waiting before the call, as remove_api_keys asks and acts before it
        // returns.
        fx.prompts.queue(true);
        l.key_list().remove_api_keys();
        QCOMPARE(fx.prompts.last_title(), u"Confirm Deletion"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Are you sure you want to delete:\n'B'\nkey-B-01...6789?"_qs);
        QCOMPARE(fx.console_lines().last(), success + u"API key 'B' removed successfully"_qs);
        QCOMPARE(lines_of(l).size(), 3);
        QVERIFY(!lines_of(l).join(u'\n').contains(u"[B]"_qs));
        QCOMPARE(row_count(fx.db_path()), 4);  // the foreign row stays

        // Several lines: No keeps them, Yes removes exactly those.
        select_lines(l, {0, 2});
        fx.prompts.queue(false);
        l.key_list().remove_api_keys();
        QCOMPARE(fx.prompts.last_title(), u"Confirm Multiple Deletion"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Are you sure you want to delete 2 API keys?\n\n"
                                         "• A (key-A-01...6789)\n• D (key-D-01...6789)"_qs);
        // Answering no leaves the foreign row, A, C and D. The selection also survives, as the
        // second call removes the same two without selecting again.
        QCOMPARE(row_count(fx.db_path()), 4);
        fx.prompts.queue(true);
        l.key_list().remove_api_keys();
        QCOMPARE(fx.console_lines().last(), success + u"2 API key(s) removed successfully"_qs);
        QCOMPARE(lines_of(l), QStringList{u"[C] key-C-01...6789 ✅ 50/50"_qs});
        // The foreign row and C are left.
        QCOMPARE(row_count(fx.db_path()), 2);
    }

    void selections_that_are_gone_or_missing()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        // Nothing is selected yet, so both actions must stop at a warning and change nothing.
        l.key_list().remove_api_keys();
        QCOMPARE(fx.prompts.shown.last().kind, u"warning"_qs);
        QCOMPARE(fx.prompts.last_title(), u"No Selection"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Please select one or more API keys to remove"_qs);
        l.key_list().copy_api_key();
        QCOMPARE(fx.prompts.last_text(), u"Please select an API key to copy"_qs);

        for (const char* name : {"A", "B", "C"})
            QVERIFY(l.keys().save_api_key_advanced(u"key-"_qs + QLatin1String(name) + u"-0123456789"_qs,
                                            QString::fromLatin1(name)));
        l.keys().load_api_keys();
        // Another process deletes the selected row meanwhile: nothing else is removed.
        exec(fx.db_path(), "DELETE FROM api_keys WHERE name = 'B'");
        select_lines(l, {1});
        l.key_list().remove_api_keys();
        QCOMPARE(fx.prompts.shown.last().kind, u"error"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Invalid selection"_qs);
        // A and C remain: the stale line must not make the removal fall on a neighbour.
        QCOMPARE(row_count(fx.db_path()), 2);
        exec(fx.db_path(), "DELETE FROM api_keys WHERE name = 'A'");
        // Several selected lines take the multiple-deletion path, which must refuse in the same
        // way. With A and B deleted by SQL, the one row left is C.
        select_lines(l, {0, 1});
        l.key_list().remove_api_keys();
        QCOMPARE(fx.prompts.last_text(), u"Invalid selection"_qs);
        QCOMPARE(row_count(fx.db_path()), 1);
    }

    void copy_takes_the_topmost_line()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        QVERIFY(l.keys().save_api_key_advanced(u"FirstKeyFirstKeyFirstKey00000001"_qs, u"one"_qs));
        QVERIFY(l.keys().save_api_key_advanced(u"SecondKeySecondKeySecondKey00002"_qs, u"two"_qs));
        l.keys().load_api_keys();
        select_lines(l, {1, 0});
        l.key_list().copy_api_key();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"FirstKeyFirstKeyFirstKey00000001"_qs);
        // The console gets 8 of the key's 32 characters and the message box 16, while the
        // clipboard holds the whole key.
        QCOMPARE(fx.console_lines().last(), success + u"API key copied to clipboard: FirstKey..."_qs);
        QCOMPARE(fx.prompts.last_title(), u"Copied"_qs);
        QCOMPARE(fx.prompts.last_text(), u"API key copied to clipboard:\nFirstKeyFirstKey..."_qs);

        // A short key never appears whole in the log: at most a quarter of it.
        QVERIFY(l.keys().save_api_key_advanced(u"shortkey"_qs, u"three"_qs));
        l.keys().load_api_keys();
        select_lines(l, {2});
        l.key_list().copy_api_key();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"shortkey"_qs);
        // Eight characters allow a quarter, 8 / 4 = 2, so the log shows two letters instead of the
        // usual eight.
        QCOMPARE(fx.console_lines().last(), success + u"API key copied to clipboard: sh..."_qs);
    }

    void reload_and_clear_refresh_the_list()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        QVERIFY(l.keys().save_api_key_advanced(u"key-0123456789"_qs, u"K"_qs));
        QCOMPARE(l.key_list().list_box()->count(), 0);
        // Reloading the configuration also loads the keys, which is what brings the saved key into
        // the list.
        l.settings().reload_config();
        QCOMPARE(l.key_list().list_box()->count(), 1);
        // Answers are used in the order queued, so the yes must go in before the no. With this
        // pair the data is cleared and both the list and the loaded keys end up empty.
        fx.prompts.queue(true);
        fx.prompts.queue(false);
        l.settings_dialogs().clear_all_data();
        QCOMPARE(l.key_list().list_box()->count(), 0);
        QVERIFY(l.keys().api_keys_list().isEmpty());
    }
};

// The tests use list widgets and the clipboard, so they need a GUI application object.
QTEST_MAIN(TestKeyRegistry)
#include "test_key_registry.moc"
