/*
 * Drives the launcher's generate, add, edit and show dialogs for API keys through their widgets
 * and checks what comes of it: the rows of the SQLite table, the lines of the key list, the
 * recorded message boxes and the echoed log. A typical test stores a key if it needs one, opens a
 * dialog with open_kind(), enters values with fill() and clicks the button named by
 * confirm_button(). Opening returns while the dialog is still shown, so the test can go on working
 * with it. The table is read and changed over separate connections, which shows what was really
 * stored and lets a test alter data behind the launcher's back. Editing needs a selected line, so
 * the list has to be loaded and a line selected before that dialog is opened.
 */
#include "launcher/ui/window_placement.h"
#include "launcher_fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString success = u"\u2705 "_qs;
const QString error_mark = u"\u274C "_qs;
// 32 characters. The key list shows only the first eight and the last four of them,
// "stored-k...ghij", which edit_saves() relies on.
const QString stored_key = u"stored-key-0123456789-abcdefghij"_qs;

// Works on a connection of its own that is closed on return, so the launcher meets the change at
// its next access. Several statements separated by semicolons may be passed at once. The file must
// exist: this mode does not create it.
void exec(const QString& path, const std::string& sql)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

// Every row as "name|is_limited|is_expired|total|used|date", NULL written out, oldest first.
QStringList rows(const QString& path)
{
    SQLite::Database db(path.toStdString());
    // The order of these columns is the order of the cells in each text, and the loop below runs
    // over exactly these six.
    SQLite::Statement q(db, "SELECT name, is_limited, is_expired, total_credits, credits_used,"
                            " date_of_expiration FROM api_keys ORDER BY id");
    QStringList out;
    while (q.executeStep()) {
        QStringList cells;
        // NULL is written out because an empty text is a different stored value: a limited key
        // generated without a date ends in "|", an unlimited one in "|NULL".
        for (int i = 0; i < 6; ++i)
            cells << (q.getColumn(i).isNull() ? u"NULL"_qs : QString::fromStdString(q.getColumn(i).getString()));
        out << cells.join(u'|');
    }
    return out;
}

// The open (shown) dialog of that name, or null; closed ones linger until deleted.
QDialog* open_dialog(LauncherFixture& fx, const QString& name)
{
    // Closed dialogs have to be skipped because one of the same name may still exist, as when
    // edit_opens_with_the_row() cancels one edit dialog and opens another.
    for (QDialog* d : fx.launcher->root()->findChildren<QDialog*>(name))
        if (d->isVisible())
            return d;
    return nullptr;
}

// Finds a widget by its object name and type; a base class such as QWidget serves when the exact
// type does not matter. A missing widget ends the whole program with its name, so callers never
// get null.
template <typename W>
W* part(QDialog* dialog, const char* name)
{
    W* w = dialog->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget %s in %s", name, qPrintable(dialog->objectName()));
    return w;
}

// Clears the selection first, so that this line is the only one selected. The line must exist,
// because item() returns null for a line outside the list.
void select_line(VelmoraLauncher& l, int line)
{
    l.key_list().list_box()->clearSelection();
    l.key_list().list_box()->item(line)->setSelected(true);
}

// Fills a dialog: entry names get their text, "unlimited"/"limited" pick a type, "expired" ticks.
void fill(QDialog* dialog, const QVariantMap& fields)
{
    // A QVariantMap is walked in the order of its keys, not as written: "credits_entry" comes
    // before "unlimited", and "used_entry" after it. The order does no harm, as setText() also
    // works on a disabled entry. For the two radio buttons the mere presence of the key clicks;
    // its value is not read.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.key() == u"unlimited" || it.key() == u"limited")
            part<QRadioButton>(dialog, qPrintable(it.key() + u"_radio"_qs))->click();
        else if (it.key() == u"expired")
            part<QCheckBox>(dialog, "expired_check")->setChecked(it.value().toBool());
        else
            part<QLineEdit>(dialog, qPrintable(it.key()))->setText(it.value().toString());
    }
}

// One stored limited key "Stored" (50 credits, expires 2030-01-01), listed and selected.
void store_one(LauncherFixture& fx)
{
    QVERIFY(fx.launcher->keys().save_api_key_advanced(stored_key, u"Stored"_qs, true, 50, u"2030-01-01"_qs));
    fx.launcher->keys().load_api_keys();
    select_line(*fx.launcher, 0);
}

// Opens one of the three editing dialogs the way its button does.
QDialog* open_kind(LauncherFixture& fx, const QString& kind)
{
    // Any kind other than "generate" and "add" is taken as "edit", which acts on the selected
    // line. The result is null when no dialog was opened.
    if (kind == u"generate")
        fx.launcher->key_list().generate_api_key_with_options();
    else if (kind == u"add")
        fx.launcher->key_list().add_custom_api_key();
    else
        fx.launcher->key_list().edit_api_key();
    return open_dialog(fx, kind + u"_key_dialog"_qs);
}

// The object name of the button that carries out the dialog's action. The names are literals, so
// the pointer stays valid for callers that keep it.
const char* confirm_button(const QString& kind)
{
    return kind == u"generate" ? "generate_button" : kind == u"add" ? "add_button" : "save_button";
}

// Looks for the complete key in the echoed lines and in the texts of the message boxes. A
// shortened form with dots does not count as a leak.
bool leaks(const LauncherFixture& fx, const QString& key)
{
    for (const QString& line : fx.echo_lines())
        if (line.contains(key))
            return true;
    for (const auto& shown : fx.prompts.shown)
        if (shown.text.contains(key))
            return true;
    return false;
}

}  // namespace

// Each test builds its own LauncherFixture, so the table, the recorded boxes and the echoed lines
// start anew for every row. A failed check leaves the slot at once, and later checks rely on that,
// for example on a dialog that was found not to be null.
class TestKeyDialogs : public QObject {
    Q_OBJECT
private slots:
    void frames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        // False only for the generate dialog, whose position is then not compared.
        QTest::addColumn<bool>("centred");
        QTest::newRow("generate") << u"generate"_qs << u"Generate API Key"_qs << QSize(500, 400) << false;
        QTest::newRow("add") << u"add"_qs << u"Add Custom API Key"_qs << QSize(500, 450) << true;
        QTest::newRow("edit") << u"edit"_qs << u"Edit API Key"_qs << QSize(550, 700) << true;
        QTest::newRow("show") << u"show"_qs << u"Shown: Stored"_qs << QSize(600, 300) << true;
    }
    void frames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(bool, centred);
        LauncherFixture fx;
        // The edit dialog needs a selected key. For the other kinds the row serves to show that
        // closing the dialog changed nothing.
        store_one(fx);
        QDialog* dialog = nullptr;
        if (kind == u"show") {
            fx.launcher->key_list().show_api_key_dialog(stored_key, title);
            dialog = open_dialog(fx, u"show_key_dialog"_qs);
        } else {
            dialog = open_kind(fx, kind);
        }
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        // Its own size where the screen has room, centred in the screen's usable area.
        const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
        // The expected size passes through fitted_size(), so the test also holds on a screen
        // smaller than the dialog.
        QCOMPARE(dialog->size(), fitted_size(size, usable));
        QCOMPARE(dialog->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
        QCOMPARE(dialog->parentWidget(), fx.launcher->root());
        QVERIFY(dialog->windowFlags().testFlag(Qt::Dialog));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // Being modal is not enough: the dialog must also be the one that holds the input at this
        // moment.
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        if (centred)
            QCOMPARE(dialog->geometry(), centred_in(dialog->size(), usable));
        // The show dialog has nothing to cancel, so its button has another name.
        part<QPushButton>(dialog, kind == u"show" ? "close_button" : "cancel_button")->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(rows(fx.db_path()), QStringList{u"Stored|1|0|50|0|2030-01-01"_qs});
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    void unlimited_disables_data()
    {
        // The dialogs differ in what they switch off: generate greys the labels along with the
        // entries, add only the entries, and edit leaves its buttons and the check box for expiry
        // usable.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("switched");
        QTest::addColumn<QStringList>("untouched");
        QTest::newRow("generate") << u"generate"_qs
                                  << QStringList{u"credits_label"_qs, u"credits_entry"_qs, u"expiration_label"_qs,
                                                 u"expiration_entry"_qs}
                                  << QStringList{u"name_entry"_qs};
        QTest::newRow("add") << u"add"_qs << QStringList{u"credits_entry"_qs, u"expiration_entry"_qs}
                             << QStringList{u"credits_label"_qs, u"expiration_label"_qs, u"key_entry"_qs};
        QTest::newRow("edit") << u"edit"_qs
                              << QStringList{u"total_entry"_qs, u"used_entry"_qs, u"expiration_entry"_qs}
                              << QStringList{u"reset_used_button"_qs, u"add_50_button"_qs,
                                             u"clear_expiration_button"_qs, u"expired_check"_qs, u"name_entry"_qs};
    }
    void unlimited_disables()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, switched);
        QFETCH(QStringList, untouched);
        LauncherFixture fx;
        store_one(fx);
        QDialog* dialog = open_kind(fx, kind);
        QVERIFY(dialog);
        // Looks each name up as a plain QWidget, so labels, entries, buttons and check boxes can
        // stand in one list. It stops at the first widget in the wrong state.
        const auto enabled = [dialog](const QStringList& names, bool expected) {
            for (const QString& name : names)
                if (part<QWidget>(dialog, qPrintable(name))->isEnabled() != expected)
                    return false;
            return true;
        };
        // All three dialogs start as limited: generate and add by default, edit because the stored
        // key is limited.
        QVERIFY(part<QRadioButton>(dialog, "limited_radio")->isChecked());
        QVERIFY(enabled(switched + untouched, true));
        fill(dialog, {{u"unlimited"_qs, true}});
        QVERIFY(enabled(switched, false));
        QVERIFY(enabled(untouched, true));
        // Going back to limited must enable everything again, so the switch is tested in both
        // directions.
        fill(dialog, {{u"limited"_qs, true}});
        QVERIFY(enabled(switched + untouched, true));
    }

    // Every refusal names its reason, stores nothing and keeps the dialog open with the values.
    void refusals_data()
    {
        // A row lists only the fields it changes; the others keep what the dialog proposes. The
        // add rows about names, credits and dates also bring a new key, so that the tested field
        // is the one reason for the refusal.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString name = u"Please enter a key name"_qs;
        const QString numbers = u"Credits must be valid numbers"_qs;
        const QString date = u"Invalid date format. Use YYYY-MM-DD"_qs;
        const QString key = u"brand-new-key-42"_qs;
        QTest::newRow("generate, blank name") << u"generate"_qs << QVariantMap{{u"name_entry"_qs, u"   "_qs}}
                                              << u"error"_qs << u"Error"_qs << name;
        // Credits have to be whole numbers. A blank inside, as in "5 0", is refused, while blanks
        // around a number are accepted, as " 0 " in generate_stores_data() shows.
        for (const QString& credits : {u"fifty"_qs, u"1.5"_qs, u"5 0"_qs}) {
            QTest::addRow("generate, credits '%s'", qPrintable(credits))
                << u"generate"_qs << QVariantMap{{u"credits_entry"_qs, credits}} << u"error"_qs << u"Error"_qs
                << numbers;
            QTest::addRow("add, credits '%s'", qPrintable(credits))
                << u"add"_qs << QVariantMap{{u"key_entry"_qs, key}, {u"credits_entry"_qs, credits}} << u"error"_qs
                << u"Error"_qs << numbers;
            QTest::addRow("edit, total '%s'", qPrintable(credits))
                << u"edit"_qs << QVariantMap{{u"total_entry"_qs, credits}} << u"error"_qs << u"Error"_qs << numbers;
        }
        QTest::newRow("add, blank name") << u"add"_qs
                                         << QVariantMap{{u"name_entry"_qs, u" "_qs}, {u"key_entry"_qs, key}}
                                         << u"error"_qs << u"Error"_qs << name;
        QTest::newRow("add, blank key") << u"add"_qs << QVariantMap{{u"key_entry"_qs, u"   "_qs}} << u"error"_qs
                                        << u"Error"_qs << u"Please enter a valid API key"_qs;
        // The key is compared after trimming: two blanks before it and a tab after it do not make
        // it a new one.
        QTest::newRow("add, stored key with blanks")
            << u"add"_qs << QVariantMap{{u"key_entry"_qs, QString(u"  "_qs + stored_key + u"\t"_qs)}} << u"warning"_qs
            << u"Duplicate"_qs << u"This API key already exists"_qs;
        QTest::newRow("edit, blank name") << u"edit"_qs << QVariantMap{{u"name_entry"_qs, u"  "_qs}} << u"error"_qs
                                          << u"Error"_qs << name;
        QTest::newRow("edit, used not a number") << u"edit"_qs << QVariantMap{{u"used_entry"_qs, u"ten"_qs}}
                                                 << u"error"_qs << u"Error"_qs << numbers;
        // The limit itself is allowed: 60 of 50 is refused here, while edit_saves_data() stores 40
        // of 40.
        QTest::newRow("edit, used 60 of 50")
            << u"edit"_qs << QVariantMap{{u"total_entry"_qs, u"50"_qs}, {u"used_entry"_qs, u"60"_qs}} << u"error"_qs
            << u"Error"_qs << u"Credits used cannot be greater than total credits"_qs;
        // One date check for the three dialogs: a text the server cannot read refuses every request.
        for (const QString& bad : {u"2025-02-30"_qs, u"2025-13-01"_qs, u"next friday"_qs, u"tomorrow"_qs}) {
            // The first two dates have the right shape but name a day and a month that do not
            // exist, so matching the pattern YYYY-MM-DD is not enough to pass.
            QTest::addRow("generate, date '%s'", qPrintable(bad))
                << u"generate"_qs << QVariantMap{{u"expiration_entry"_qs, bad}} << u"error"_qs << u"Error"_qs << date;
            QTest::addRow("add, date '%s'", qPrintable(bad))
                << u"add"_qs << QVariantMap{{u"key_entry"_qs, key}, {u"expiration_entry"_qs, bad}} << u"error"_qs
                << u"Error"_qs << date;
            QTest::addRow("edit, date '%s'", qPrintable(bad))
                << u"edit"_qs << QVariantMap{{u"expiration_entry"_qs, bad}} << u"error"_qs << u"Error"_qs << date;
        }
        // The disabled date entry of an unlimited key still counts.
        QTest::newRow("edit, unlimited with a bad date")
            << u"edit"_qs << QVariantMap{{u"unlimited"_qs, true}, {u"expiration_entry"_qs, u"soon"_qs}}
            << u"error"_qs << u"Error"_qs << date;
    }
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, fields);
        QFETCH(QString, box);
        QFETCH(QString, title);
        QFETCH(QString, text);
        LauncherFixture fx;
        store_one(fx);
        // Taken before the dialog is opened, so that any change made by the refused click shows up
        // in the comparison below.
        const QStringList before = rows(fx.db_path());
        QDialog* dialog = open_kind(fx, kind);
        QVERIFY(dialog);
        fill(dialog, fields);
        part<QPushButton>(dialog, confirm_button(kind))->click();

        // Exactly one box: the check stops at the first problem instead of reporting several.
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, box);
        QCOMPARE(fx.prompts.last_title(), title);
        QCOMPARE(fx.prompts.last_text(), text);
        QCOMPARE(rows(fx.db_path()), before);
        // Compares the pointers, so it must be the same dialog that is still open and not a new
        // one with fresh values.
        QCOMPARE(open_dialog(fx, kind + u"_key_dialog"_qs), dialog);
        // The entries keep the text exactly as typed, blanks included. Keys without the ending
        // "_entry" stand for buttons and have no text to compare.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (it.key().endsWith(u"_entry"))
                QCOMPARE(part<QLineEdit>(dialog, qPrintable(it.key()))->text(), it.value().toString());
        // This dialog appears after a key was generated, so it must be absent after a refusal.
        QVERIFY(!open_dialog(fx, u"show_key_dialog"_qs));
    }

    void generate_proposes_the_next_name()
    {
        LauncherFixture fx;
        // Three stored keys lead to the proposal "API Key 4", one more than their number. With an
        // empty table it is "API Key 1", as in generate_stores_data().
        for (const QString& key : {u"key-one-000000000"_qs, u"key-two-000000000"_qs, u"key-three-0000000"_qs})
            QVERIFY(fx.launcher->keys().save_api_key_advanced(key));
        fx.launcher->keys().load_api_keys();
        QDialog* dialog = open_kind(fx, u"generate"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "name_entry")->text(), u"API Key 4"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "credits_entry")->text(), u"50"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "expiration_entry")->text(), QString());
    }

    void generate_stores_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        // The text that rows() gives for the new key: name, limited, expired, total, used and
        // date.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("type");
        // An empty entry means the usual 50 credits, whereas the zero of the next row is kept as a
        // real value.
        QTest::newRow("empty credits count as 50")
            << QVariantMap{{u"credits_entry"_qs, u""_qs}} << u"API Key 1|1|0|50|0|"_qs << u"✅ 50/50"_qs
            << u"Limited"_qs;
        QTest::newRow("zero credits") << QVariantMap{{u"credits_entry"_qs, u" 0 "_qs}} << u"API Key 1|1|0|0|0|"_qs
                                      << u"❌ NO CREDITS"_qs << u"Limited"_qs;
        QTest::newRow("a date, trimmed")
            << QVariantMap{{u"name_entry"_qs, u"  Band  "_qs}, {u"credits_entry"_qs, u"7"_qs},
                           {u"expiration_entry"_qs, u" 2031-05-17 "_qs}}
            << u"Band|1|0|7|0|2031-05-17"_qs << u"✅ 7/7"_qs << u"Limited"_qs;
        // "lots" would be refused for a limited key. For an unlimited one neither credits nor date
        // is read: the total is stored as 0 and the date as NULL.
        QTest::newRow("unlimited ignores the option fields")
            << QVariantMap{{u"unlimited"_qs, true}, {u"credits_entry"_qs, u"lots"_qs},
                           {u"expiration_entry"_qs, u"2030-01-01"_qs}}
            << u"API Key 1|0|0|0|0|NULL"_qs << u"🔓 UNLIMITED"_qs << u"Unlimited"_qs;
    }
    void generate_stores()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(QString, stored);
        QFETCH(QString, status);
        QFETCH(QString, type);
        LauncherFixture fx;
        QDialog* dialog = open_kind(fx, u"generate"_qs);
        fill(dialog, fields);
        part<QPushButton>(dialog, "generate_button")->click();

        QCOMPARE(rows(fx.db_path()), QStringList{stored});
        // The part of the expected row before the first bar, so the name need not be given in a
        // column of its own.
        const QString name = stored.section(u'|', 0, 0);
        QCOMPARE(fx.launcher->keys().api_keys_list().size(), 1);
        const QString key = fx.launcher->keys().api_keys_list().first();
        // The key is random, so its value is read back from the launcher and only its length is
        // compared with a fixed number.
        QCOMPARE(key.size(), 32);
        QVERIFY(fx.launcher->key_list().list_box()->item(0)->text().endsWith(u' ' + status));
        QVERIFY(fx.prompts.shown.isEmpty());
        const QStringList echoed = fx.echo_messages();
        // Takes the last two lines: the list is loaded again first, and the success is reported
        // after it.
        QCOMPARE(echoed.mid(echoed.size() - 2),
                 (QStringList{u"\u2139\uFE0F  Loaded 1 encrypted API key(s)"_qs,
                              success + u"API key '"_qs + name + u"' created: "_qs + type}));
        QVERIFY(!leaks(fx, key));

        // The grab passes to the show-key dialog, which holds the new key.
        QVERIFY(!dialog->isVisible());
        QDialog* shown = open_dialog(fx, u"show_key_dialog"_qs);
        QVERIFY(shown);
        QCOMPARE(shown->windowTitle(), u"Generated: "_qs + name);
        QCOMPARE(part<QLineEdit>(shown, "key_entry")->text(), key);
        QCOMPARE(QApplication::activeModalWidget(), shown);
    }

    void show_key_copies_the_key_it_was_opened_with()
    {
        LauncherFixture fx;
        QDialog* generate = open_kind(fx, u"generate"_qs);
        part<QPushButton>(generate, "generate_button")->click();
        // value(0) gives an empty text when no key was stored, where first() would not be allowed.
        const QString key = fx.launcher->keys().api_keys_list().value(0);
        QDialog* dialog = open_dialog(fx, u"show_key_dialog"_qs);
        QVERIFY(dialog);
        auto* entry = part<QLineEdit>(dialog, "key_entry");
        QCOMPARE(dialog->focusWidget(), entry);
        // Whatever focus handling does on showing, 200 ms later the key is selected again.
        entry->deselect();
        // Waits up to a second and lets events run meanwhile, without which the delayed selection
        // could not happen.
        QTRY_COMPARE_WITH_TIMEOUT(entry->selectedText(), key, 1000);

        // Changes the entry to tell two sources apart: "Select all" works on the text shown, while
        // copying takes the key the dialog was opened with.
        entry->setText(u"tampered"_qs);
        part<QPushButton>(dialog, "select_all_button")->click();
        QCOMPARE(entry->selectedText(), u"tampered"_qs);
        QCOMPARE(dialog->focusWidget(), entry);

        // Emptied first, so that a key left there earlier cannot make the comparison pass.
        QGuiApplication::clipboard()->clear();
        part<QPushButton>(dialog, "copy_button")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), key);
        QCOMPARE(fx.echo_messages().last(), success + u"API key copied to clipboard"_qs);
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"info"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Copied!"_qs);
        QCOMPARE(fx.prompts.last_text(), u"API key copied to clipboard!"_qs);
        // Copying also closes the dialog, after the box has been shown.
        QVERIFY(!dialog->isVisible());
        QVERIFY(!leaks(fx, key));
    }

    void add_stores_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("type");
        // The blanks on both sides must not reach the table: add_stores() expects the key without
        // them.
        const QString typed = u"  my-own-key-0123456789  "_qs;
        QTest::newRow("date") << QVariantMap{{u"key_entry"_qs, typed}, {u"credits_entry"_qs, u" 75 "_qs},
                                             {u"expiration_entry"_qs, u" 2025-12-31 "_qs}}
                              << u"Custom Key|1|0|75|0|2025-12-31"_qs << u"Limited"_qs;
        // A date with a time is stored with its time, not cut to the day, and the empty credits
        // become 50.
        QTest::newRow("date and time") << QVariantMap{{u"key_entry"_qs, typed}, {u"credits_entry"_qs, u""_qs},
                                                      {u"expiration_entry"_qs, u"2025-12-31T10:00:00"_qs}}
                                       << u"Custom Key|1|0|50|0|2025-12-31T10:00:00"_qs << u"Limited"_qs;
        QTest::newRow("no date, named") << QVariantMap{{u"key_entry"_qs, typed}, {u"name_entry"_qs, u" Mine "_qs}}
                                        << u"Mine|1|0|50|0|"_qs << u"Limited"_qs;
        // The unreadable date "someday" does no harm here, because an unlimited key skips both
        // fields. The edit dialog is stricter and checks the date of an unlimited key too.
        QTest::newRow("unlimited ignores the option fields")
            << QVariantMap{{u"key_entry"_qs, typed}, {u"unlimited"_qs, true}, {u"credits_entry"_qs, u"x"_qs},
                           {u"expiration_entry"_qs, u"someday"_qs}}
            << u"Custom Key|0|0|0|0|NULL"_qs << u"Unlimited"_qs;
    }
    void add_stores()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(QString, stored);
        QFETCH(QString, type);
        LauncherFixture fx;
        QDialog* dialog = open_kind(fx, u"add"_qs);
        // The key entry has the focus from the start, so a key can be typed or pasted at once.
        QCOMPARE(dialog->focusWidget(), part<QLineEdit>(dialog, "key_entry"));
        QCOMPARE(part<QLineEdit>(dialog, "name_entry")->text(), u"Custom Key"_qs);
        fill(dialog, fields);
        part<QPushButton>(dialog, "add_button")->click();

        const QString key = u"my-own-key-0123456789"_qs;
        QCOMPARE(rows(fx.db_path()), QStringList{stored});
        // The launcher's own list holds the trimmed key, and it is up to date without a call to
        // load_api_keys() by the test.
        QCOMPARE(fx.launcher->keys().api_keys_list(), QStringList{key});
        QCOMPARE(fx.launcher->key_list().list_box()->count(), 1);
        QVERIFY(fx.prompts.shown.isEmpty());
        QCOMPARE(fx.echo_messages().last(), success + u"Custom API key '"_qs + stored.section(u'|', 0, 0)
                                                + u"' added: my-ow... ("_qs + type + u')');  // 21 characters: a quarter shown
        QVERIFY(!leaks(fx, key));
        QVERIFY(!dialog->isVisible());
    }

    void add_mask_and_enter()
    {
        LauncherFixture fx;
        QDialog* dialog = open_kind(fx, u"add"_qs);
        auto* entry = part<QLineEdit>(dialog, "key_entry");
        auto* show = part<QPushButton>(dialog, "show_button");
        // The key starts hidden. The text on the button names what the next click does, not the
        // present state.
        QCOMPARE(entry->echoMode(), QLineEdit::Password);
        QCOMPARE(show->text(), u"👁 Show"_qs);
        show->click();
        QCOMPARE(entry->echoMode(), QLineEdit::Normal);
        QCOMPARE(show->text(), u"🙈 Hide"_qs);
        show->click();
        QCOMPARE(entry->echoMode(), QLineEdit::Password);
        QCOMPARE(show->text(), u"👁 Show"_qs);

        // "Add Key" is the one default button: Enter in the key entry adds the key once.
        entry->setText(u"entered-key-0000"_qs);
        // Collects every default button rather than looking at one, so a second default button
        // would fail the test as well.
        QStringList defaults;
        for (const QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->isDefault())
                defaults << b->objectName();
        QCOMPARE(defaults, QStringList{u"add_button"_qs});
        // The key press goes straight to the entry and is handled before the call returns, so the
        // table can be read on the next line. If the key were added twice, a second row or a
        // message box would show it.
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(rows(fx.db_path()), QStringList{u"Custom Key|1|0|50|0|"_qs});
        QVERIFY(!dialog->isVisible());
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    // Enter in any entry of a dialog presses its default button, the confirming one.
    void enter_presses_the_default_button_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        QTest::newRow("generate, name") << u"generate"_qs << u"name_entry"_qs;
        QTest::newRow("generate, date") << u"generate"_qs << u"expiration_entry"_qs;
        QTest::newRow("add, name") << u"add"_qs << u"name_entry"_qs;
        QTest::newRow("edit, name") << u"edit"_qs << u"name_entry"_qs;
        QTest::newRow("edit, date") << u"edit"_qs << u"expiration_entry"_qs;
    }
    void enter_presses_the_default_button()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        LauncherFixture fx;
        store_one(fx);
        QDialog* dialog = open_kind(fx, kind);
        QVERIFY(dialog);
        // The key entry starts without a key, and a blank one would be refused; with this text the
        // click can go through.
        if (kind == u"add")
            part<QLineEdit>(dialog, "key_entry")->setText(u"entered-key-0000"_qs);
        // Counts the clicks on the confirming button. Exactly one is asked for, so an entry and
        // its dialog that both reacted to the same key press would be noticed.
        QSignalSpy confirmed(part<QPushButton>(dialog, confirm_button(kind)), &QPushButton::clicked);
        auto* field = part<QLineEdit>(dialog, qPrintable(entry));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(confirmed.size(), 1);
    }

    void edit_opens_with_the_row()
    {
        LauncherFixture fx;
        QVERIFY(fx.launcher->keys().save_api_key_advanced(u"FIRST-key-ABCDEFGHIJ-0123456789"_qs, u"First"_qs, true, 20,
                                                   u"2030-01-01"_qs));
        QVERIFY(fx.launcher->keys().save_api_key_advanced(u"second-key-abcdefghij-9876543210"_qs, u"x"_qs));
        // Sets up states directly in the table: used credits for the first key, and for the second
        // an empty name, a zero total and a NULL in the used credits. The second key is saved as
        // "x" only so that this statement can find it.
        exec(fx.db_path(), "UPDATE api_keys SET credits_used = 7 WHERE name = 'First';"
                           "UPDATE api_keys SET name = '', total_credits = 0, credits_used = NULL, is_expired = 1,"
                           " is_limited = 0 WHERE name = 'x'");
        fx.launcher->keys().load_api_keys();

        select_line(*fx.launcher, 0);
        QDialog* dialog = open_kind(fx, u"edit"_qs);
        // The label shows the first twelve and the last six characters, more than the eight and
        // four of the key list.
        QCOMPARE(part<QLabel>(dialog, "key_label")->text(), u"FIRST-key-AB...456789"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "name_entry")->text(), u"First"_qs);
        QVERIFY(!part<QCheckBox>(dialog, "expired_check")->isChecked());
        QVERIFY(part<QRadioButton>(dialog, "limited_radio")->isChecked());
        QCOMPARE(part<QLineEdit>(dialog, "total_entry")->text(), u"20"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "used_entry")->text(), u"7"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "expiration_entry")->text(), u"2030-01-01"_qs);
        // The first dialog has to be closed before the next one is opened, as open_dialog()
        // returns the first visible one of that name.
        part<QPushButton>(dialog, "cancel_button")->click();

        // Unnamed, zero total, NULL used, expired, unlimited: the entries start disabled.
        select_line(*fx.launcher, 1);
        dialog = open_kind(fx, u"edit"_qs);
        QCOMPARE(part<QLabel>(dialog, "key_label")->text(), u"second-key-a...543210"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "name_entry")->text(), u"Key 2"_qs);
        QVERIFY(part<QCheckBox>(dialog, "expired_check")->isChecked());
        QVERIFY(part<QRadioButton>(dialog, "unlimited_radio")->isChecked());
        // A stored total of 0 is shown as 50, and NULL for the used credits as 0, so the entries
        // hold usable numbers if the key is made limited.
        QCOMPARE(part<QLineEdit>(dialog, "total_entry")->text(), u"50"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "used_entry")->text(), u"0"_qs);
        QCOMPARE(part<QLineEdit>(dialog, "expiration_entry")->text(), QString());
        QVERIFY(!part<QLineEdit>(dialog, "total_entry")->isEnabled());
        QVERIFY(!leaks(fx, u"second-key-abcdefghij-9876543210"_qs));
    }

    void edit_credit_buttons()
    {
        LauncherFixture fx;
        store_one(fx);
        QDialog* dialog = open_kind(fx, u"edit"_qs);
        fill(dialog, {{u"unlimited"_qs, true}});  // the buttons work on disabled entries too
        auto* total = part<QLineEdit>(dialog, "total_entry");
        auto* add = part<QPushButton>(dialog, "add_50_button");
        // Pairs of the text before and after one click. An empty entry counts as 0 and gives 50, "
        // 25 " gives 75, and a negative number is added to as well, -80 + 50 = -30. A text that is
        // not a number stays as it is.
        for (const auto& [before, after] : {std::pair{u""_qs, u"50"_qs}, std::pair{u" 25 "_qs, u"75"_qs},
                                            std::pair{u"-80"_qs, u"-30"_qs}, std::pair{u"lots"_qs, u"lots"_qs}}) {
            total->setText(before);
            add->click();
            QCOMPARE(total->text(), after);
        }
        part<QLineEdit>(dialog, "used_entry")->setText(u"33"_qs);
        part<QPushButton>(dialog, "reset_used_button")->click();
        QCOMPARE(part<QLineEdit>(dialog, "used_entry")->text(), u"0"_qs);
        part<QPushButton>(dialog, "clear_expiration_button")->click();
        QCOMPARE(part<QLineEdit>(dialog, "expiration_entry")->text(), QString());
        // The buttons change only the entries; until Save is pressed the stored row stays the
        // same.
        QCOMPARE(rows(fx.db_path()), QStringList{u"Stored|1|0|50|0|2030-01-01"_qs});
    }

    void edit_saves_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        // Expiry comes before the type: the key is still limited and has 50 credits left, yet both
        // the message and the list call it expired.
        QTest::newRow("mark expired") << QVariantMap{{u"expired"_qs, true}} << u"Stored|1|1|50|0|2030-01-01"_qs
                                      << u"Expired"_qs << u"🔴 EXPIRED"_qs;
        // The numbers 30 and 10 are dropped and stored as 0, but the date stays. This differs from
        // generating an unlimited key, which stores NULL for the date.
        QTest::newRow("switch to unlimited")
            << QVariantMap{{u"unlimited"_qs, true}, {u"total_entry"_qs, u"30"_qs}, {u"used_entry"_qs, u"10"_qs}}
            << u"Stored|0|0|0|0|2030-01-01"_qs << u"Unlimited"_qs << u"🔓 UNLIMITED"_qs;
        // The two empty fields have different defaults: total becomes 50, used becomes 0. The name
        // and the date lose the blanks around them.
        QTest::newRow("empty credits, date and time")
            << QVariantMap{{u"name_entry"_qs, u" Renamed "_qs}, {u"total_entry"_qs, u""_qs},
                           {u"used_entry"_qs, u" "_qs}, {u"expiration_entry"_qs, u" 2025-12-31T10:00:00 "_qs}}
            << u"Renamed|1|0|50|0|2025-12-31T10:00:00"_qs << u"Limited"_qs << u"✅ 50/50"_qs;
        // A blank date is stored as NULL here, while the generate and add dialogs store an empty
        // text for a limited key without a date.
        QTest::newRow("all used, no date")
            << QVariantMap{{u"total_entry"_qs, u"40"_qs}, {u"used_entry"_qs, u"40"_qs},
                           {u"expiration_entry"_qs, u"  "_qs}}
            << u"Stored|1|0|40|40|NULL"_qs << u"Limited"_qs << u"❌ NO CREDITS"_qs;
        QTest::newRow("date only") << QVariantMap{{u"expiration_entry"_qs, u"2025-12-31"_qs}}
                                   << u"Stored|1|0|50|0|2025-12-31"_qs << u"Limited"_qs << u"✅ 50/50"_qs;
    }
    void edit_saves()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(QString, stored);
        QFETCH(QString, state);
        QFETCH(QString, status);
        LauncherFixture fx;
        store_one(fx);
        QDialog* dialog = open_kind(fx, u"edit"_qs);
        fill(dialog, fields);
        part<QPushButton>(dialog, "save_button")->click();

        QVERIFY(fx.prompts.shown.isEmpty());
        QCOMPARE(rows(fx.db_path()), QStringList{stored});
        const QString name = stored.section(u'|', 0, 0);
        // The list line is made of the name in brackets, the shortened key and the status. It must
        // show the new values at once, without the test loading the list again.
        QCOMPARE(fx.launcher->key_list().list_box()->item(0)->text(),
                 u'[' + name + u"] stored-k...ghij "_qs + status);
        QCOMPARE(fx.echo_messages().last(), success + u"API key '"_qs + name + u"' updated: "_qs + state);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!leaks(fx, stored_key));
    }

    void edit_without_a_row()
    {
        LauncherFixture fx;
        QVERIFY(fx.launcher->keys().save_api_key_advanced(stored_key, u"Stored"_qs));
        fx.launcher->keys().load_api_keys();
        // The list has a line but none is selected, which is the first of the three ways this call
        // can fail.
        fx.launcher->key_list().edit_api_key();
        QCOMPARE(fx.prompts.shown.last().kind, u"warning"_qs);
        QCOMPARE(fx.prompts.last_title(), u"No Selection"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Please select an API key to edit"_qs);

        // Deleted behind the list's back: the line still shows, its row is gone.
        select_line(*fx.launcher, 0);
        // The line is selected before its row is deleted, and the list is not loaded again. So
        // editing has to read the row from the table and cannot rely on the line alone.
        exec(fx.db_path(), "DELETE FROM api_keys");
        fx.launcher->key_list().edit_api_key();
        QCOMPARE(fx.prompts.shown.last().kind, u"error"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Error"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Invalid selection"_qs);
        QVERIFY(!open_dialog(fx, u"edit_key_dialog"_qs));

        // An unreadable table.
        exec(fx.db_path(), "DROP TABLE api_keys");
        fx.launcher->key_list().edit_api_key();
        // The box and the log begin differently but both go on with SQLite's own message. Only its
        // start is compared, since the name of the table follows.
        QVERIFY(fx.prompts.last_text().startsWith(u"Could not edit API key: no such table"_qs));
        QVERIFY(fx.echo_messages().last().startsWith(error_mark + u"Error editing API key: no such table"_qs));
        QVERIFY(!open_dialog(fx, u"edit_key_dialog"_qs));
    }

    // A database that fails under an open dialog: the failure is reported and the dialog stays.
    void storage_failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::string>("sql");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("boxed");
        const std::string drop = "DROP TABLE api_keys";
        // The empty last column means that no box is expected: a failed generate is reported only
        // in the log, whereas add and edit also show a box.
        QTest::newRow("generate") << u"generate"_qs << drop << u"Error saving API key: no such table"_qs
                                  << QString();
        QTest::newRow("add") << u"add"_qs << drop << u"Error saving API key: no such table"_qs
                             << u"Could not save API key to database"_qs;
        QTest::newRow("edit") << u"edit"_qs << drop << u"Error updating API key: no such table"_qs
                              << u"Could not update API key: no such table"_qs;
        // An UPDATE that finds no row is not an error for SQLite, so this case has a message of
        // its own in place of one from the database.
        QTest::newRow("edit, row deleted meanwhile")
            << u"edit"_qs << std::string("DELETE FROM api_keys")
            << u"Error updating API key: the key no longer exists in the database"_qs
            << u"Could not update API key: the key no longer exists in the database"_qs;
    }
    void storage_failures()
    {
        QFETCH(QString, kind);
        QFETCH(std::string, sql);
        QFETCH(QString, logged);
        QFETCH(QString, boxed);
        LauncherFixture fx;
        store_one(fx);
        QDialog* dialog = open_kind(fx, kind);
        if (kind == u"add")
            fill(dialog, {{u"key_entry"_qs, u"fresh-key-0123456789"_qs}});
        // The change has to come after the dialog was opened and before the click: edit would not
        // open without its row, and the failure is meant to happen while storing.
        exec(fx.db_path(), sql);
        part<QPushButton>(dialog, confirm_button(kind))->click();

        QVERIFY2(fx.echo_messages().last().startsWith(error_mark + logged), qPrintable(fx.echo_messages().last()));
        if (boxed.isEmpty()) {
            QVERIFY(fx.prompts.shown.isEmpty());
        } else {
            QCOMPARE(fx.prompts.shown.size(), 1);
            QCOMPARE(fx.prompts.last_title(), u"Error"_qs);
            QVERIFY2(fx.prompts.last_text().startsWith(boxed), qPrintable(fx.prompts.last_text()));
        }
        // The same dialog is still open, so the entered values are not lost with the failure.
        QCOMPARE(open_dialog(fx, kind + u"_key_dialog"_qs), dialog);
        // A key that could not be stored must not be handed out, so the dialog showing it stays
        // away.
        QVERIFY(!open_dialog(fx, u"show_key_dialog"_qs));
        QVERIFY(!leaks(fx, u"fresh-key-0123456789"_qs));
    }
};

// The test class is declared in this .cpp file, so the code that moc makes for its Q_OBJECT has to
// be included here, after the class; without it the program would not link.
QTEST_MAIN(TestKeyDialogs)
#include "test_key_dialogs.moc"
