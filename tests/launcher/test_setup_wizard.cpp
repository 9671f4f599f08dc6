/*
 * Drives the first-run wizard through its own widgets and checks what the user is shown, what
 * reaches the config and api_keys tables, and what a later start finds. A fixture gives each
 * launcher its own home; wizard_of() finds the dialog and field() its widgets by object name, so a
 * renamed widget must be renamed here too. Questions are answered by scripted prompts, which means
 * an answer has to be queued before the click that asks for it. The rules for valid input are also
 * checked directly, without a window.
 */
#include "hf_standin.h"
#include "launcher/ui/setup_wizard.h"
#include "launcher/onboarding/hf_token_check.h"
#include "launcher/onboarding/wizard_rules.h"
#include "installation_fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

// Maps each key to its value column and its encrypted flag. Values come back as stored, so an
// encrypted one is still ciphertext here. An empty map means the table exists but has no rows,
// since a missing file or table makes SQLiteCpp throw.
QMap<QString, QPair<QString, int>> config_rows(const QString& path)
{
    SQLite::Database db(path.toStdString());
    SQLite::Statement q(db, "SELECT key, value, is_encrypted FROM config");
    QMap<QString, QPair<QString, int>> rows;
    while (q.executeStep())
        rows.insert(QString::fromStdString(q.getColumn(0).getString()),
                    {QString::fromStdString(q.getColumn(1).getString()), q.getColumn(2).getInt()});
    return rows;
}

int key_rows(const QString& path)
{
    SQLite::Database db(path.toStdString());
    SQLite::Statement q(db, "SELECT COUNT(*) FROM api_keys");
    // A COUNT query without grouping gives exactly one row, even for an empty table, so the step
    // needs no check.
    q.executeStep();
    return q.getColumn(0).getInt();
}

// Null means that no wizard is open, and the tests of a non-empty database use that as their
// expected answer.
SetupWizard* wizard_of(LauncherFixture& fx)
{
    return fx.launcher->root()->findChild<SetupWizard*>(u"setup_wizard"_qs);
}

// Both the object name and the widget type must match, otherwise the result is null. The prefill
// test relies on this to see that the label is absent.
template <typename T>
T* field(SetupWizard* wizard, const char* name)
{
    return wizard->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

class TestSetupWizard : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this after every test function and every data row, also after a failed one, so
    // a token in the environment cannot reach the next case.
    void cleanup() { qunsetenv("HF_TOKEN"); }

    void problems_data()
    {
        QTest::addColumn<QStringList>("changes");  // field=value
        QTest::addColumn<QStringList>("problems");
        // The changes are applied to values whose key name, key and port are already valid, so an
        // empty list leaves just the model and the token to complain about. The order of the
        // messages counts, because whole lists are compared.
        QTest::newRow("untouched wizard") << QStringList{}
                                          << QStringList{u"Please select a model file"_qs,
                                                         u"Please enter your Hugging Face token"_qs};
        QTest::newRow("and the port cleared") << QStringList{u"port="_qs}
                                              << QStringList{u"Please select a model file"_qs,
                                                             u"Please enter your Hugging Face token"_qs,
                                                             u"Port must be a valid number"_qs};
        // This token has exactly 10 characters and passes, which fixes the lower limit together
        // with the 9 character one in the next row.
        QTest::newRow("all filled") << QStringList{u"model=/m"_qs, u"token=hf_0123456"_qs} << QStringList{};
        // Without its spaces the token has 9 characters, with them 11. It must be refused, so the
        // spaces are removed before the length is measured.
        QTest::newRow("missing model, short token") << QStringList{u"model=/nothing"_qs, u"token= hf_012345 "_qs}
                                                    << QStringList{u"Model file does not exist"_qs,
                                                                   u"Hugging Face token seems too short"_qs};
        // A name made of spaces counts as missing, and the key is one character short of the 16
        // required.
        QTest::newRow("blank name, short key") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs, u"name=  "_qs,
                                                               u"key=123456789012345"_qs}
                                               << QStringList{u"Please enter a name for your API key"_qs,
                                                              u"API key must be at least 16 characters"_qs};
        // The wizard judges a typed key by its length and not by its characters, so sixteen
        // exclamation marks pass.
        QTest::newRow("16 characters of anything") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs,
                                                                     u"key=!!!!!!!!!!!!!!!!"_qs}
                                                     << QStringList{};
        // An empty key gets its own message, and the one about the length must not be added to it.
        QTest::newRow("no key") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs, u"key="_qs}
                                << QStringList{u"Please generate an API key"_qs};
        QTest::newRow("port 0") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs, u"port=0"_qs}
                                << QStringList{u"Port must be between 1 and 65535"_qs};
        // The spaces around 65536 must not turn it into an invalid number: the expected message is
        // the one about the range.
        QTest::newRow("port 65536") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs, u"port= 65536 "_qs}
                                    << QStringList{u"Port must be between 1 and 65535"_qs};
        QTest::newRow("port with a letter") << QStringList{u"model=/m"_qs, u"token=abcdefghij"_qs, u"port=80a"_qs}
                                            << QStringList{u"Port must be a valid number"_qs};
    }
    void problems()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, problems);
        // The base case has the default settings, a key name and a key of 32 characters. The
        // defaults bring port 8000 but no model and no token.
        WizardValues v{SettingValues::defaults(), u"Main API Key"_qs, u"0123456789abcdefABCDEF0123456789"_qs};
        for (const QString& change : changes) {
            // The split is at the first equals sign and the rest is the value, so "port=" sets an
            // empty port, which is how a row clears a field.
            const QString name = change.section(u'=', 0, 0), value = change.section(u'=', 1);
            if (name == u"model") v.settings[SettingId::ModelPath] = value;
            if (name == u"token") v.settings[SettingId::HfToken] = value;
            if (name == u"name") v.key_name = value;
            if (name == u"key") v.api_key = value;
            if (name == u"port") v.settings[SettingId::Port] = value;
        }
        // The rule is handed its file check as a function, so "/m" can count as the one existing
        // model without any file on disk.
        QCOMPARE(wizard_problems(v, [](const QString& p) { return p == u"/m"; }), problems);
    }

    // One row in either table is enough to keep the wizard closed, so settings and keys are seeded
    // in separate cases.
    void opens_only_on_an_empty_database_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<bool>("opens");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("one setting") << u"INSERT INTO config VALUES ('port', '1', 0)"_qs << false;
        QTest::newRow("one key") << u"INSERT INTO api_keys (key_value_encrypted) VALUES ('x')"_qs << false;
    }
    void opens_only_on_an_empty_database()
    {
        QFETCH(QString, seed);
        QFETCH(bool, opens);
        // The argument holds back the start, because the database has to be prepared before the
        // launcher looks at it.
        LauncherFixture fx(false);
        if (!seed.isEmpty()) {
            QDir().mkpath(QFileInfo(fx.db_path()).absolutePath());
            {
                // Copying the file from another launcher gives the seed the real table layout,
                // with no second copy of it to keep up to date here. QFile::copy does not
                // overwrite, so the target must not exist yet.
                LauncherFixture tables;  // a launcher creates the tables in its own home
                QFile::copy(tables.db_path(), fx.db_path());
            }
            // The write mode has to be asked for, since SQLiteCpp opens a database read-only by
            // default.
            SQLite::Database db(fx.db_path().toStdString(), SQLite::OPEN_READWRITE);
            db.exec(seed.toStdString());
        }
        fx.start();
        SetupWizard* wizard = wizard_of(fx);
        // The pointer must be null exactly when the case expects no wizard; the checks after the
        // return apply to the empty database alone.
        QCOMPARE(wizard != nullptr, opens);
        if (!wizard)
            return;
        QVERIFY(wizard->isVisible());
        QCOMPARE(wizard->windowTitle(), u"Velmora - First Time Setup"_qs);
        QCOMPARE(wizard->width(), 650);
        const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
        // The full height of 900 is required where the screen has room for it. With a usable
        // height of 800, for example, the test asks instead that the window does not start above
        // the usable area.
        if (usable.height() >= 900)
            QCOMPARE(wizard->height(), 900);
        else
            QVERIFY(wizard->y() >= usable.top());  // a small screen: the top stays reachable
        QCOMPARE(wizard->windowModality(), Qt::ApplicationModal);
        QCOMPARE(field<QLineEdit>(wizard, "wizard_key_name_entry")->text(), u"Main API Key"_qs);
        // The wizard opens with a key already generated, 32 characters long and masked, so the
        // user need not press the generate button.
        QCOMPARE(field<QLineEdit>(wizard, "wizard_key_entry")->text().size(), 32);
        QCOMPARE(field<QLineEdit>(wizard, "wizard_key_entry")->echoMode(), QLineEdit::Password);
        // With fixed lists the user can pick an offered value but cannot type another one.
        QVERIFY(!field<QComboBox>(wizard, "wizard_environment_combo")->isEditable());
        QVERIFY(!field<QComboBox>(wizard, "wizard_audio_combo")->isEditable());
    }

    // A fresh start, the wizard filled and saved, and the next start without it.
    void save_fills_the_database()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QString model = fx.home.filePath(u"gemma.gguf"_qs);
        // An empty file is enough for the check that the model exists. The temporary QFile closes
        // it at the end of the statement.
        QFile(model).open(QIODevice::WriteOnly);
        // The browse button asks for a path through the prompts, so the answer must be waiting
        // before the click.
        fx.prompts.queue(model);
        field<QPushButton>(wizard, "wizard_browse_button")->click();
        QCOMPARE(field<QLineEdit>(wizard, "wizard_model_entry")->text(), model);
        const QString token = u"hf_wizardTokenValue0123456789abcd"_qs;
        // The spaces imitate a careless paste; the decrypted value further down must be the token
        // without them.
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(u"  "_qs + token + u" "_qs);
        field<QLineEdit>(wizard, "wizard_key_name_entry")->setText(u"Studio PC"_qs);
        // The key is generated at random, so it is read before saving to have something to compare
        // the stored key with.
        const QString key = field<QLineEdit>(wizard, "wizard_key_entry")->text();
        field<QLineEdit>(wizard, "wizard_port_entry")->setText(u"8123"_qs);
        field<QComboBox>(wizard, "wizard_environment_combo")->setCurrentIndex(1);

        // The spy must exist before the click, because the dialog finishes while click() is still
        // running and the count is checked without waiting.
        QSignalSpy closed(wizard, &QDialog::finished);
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(fx.prompts.last_title(), u"Setup Complete"_qs);
        QCOMPARE(fx.prompts.last_text(), u"🎉 Configuration saved successfully!\n\n✅ Model configured\n"
                                         "✅ Hugging Face token saved\n✅ API key generated and saved\n"
                                         "✅ Server settings configured\n\nYou can now start the Velmora server!"_qs);
        QVERIFY(fx.console_lines().contains(u"\u2705 Initial configuration completed successfully!"_qs));

        const auto rows = config_rows(fx.db_path());
        QCOMPARE(rows.value(u"model_path"_qs), qMakePair(model, 0));
        QCOMPARE(rows.value(u"port"_qs), qMakePair(u"8123"_qs, 0));
        QCOMPARE(rows.value(u"environment"_qs), qMakePair(u"prod"_qs, 0));
        QCOMPARE(rows.value(u"host"_qs), qMakePair(u"127.0.0.1"_qs, 0));
        QCOMPARE(rows.value(u"audio_model"_qs), qMakePair(u"stabilityai/stable-audio-open-1.0"_qs, 0));
        QCOMPARE(rows.value(u"hf_token"_qs).second, 1);
        // The column holds ciphertext, so the launcher's own storage decrypts it for the
        // comparison.
        QCOMPARE(fx.launcher->settings().secure_storage().decrypt(rows.value(u"hf_token"_qs).first), token);
        QCOMPARE(key_rows(fx.db_path()), 1);
        QCOMPARE(fx.launcher->keys().api_keys_list(), QStringList{key});
        // The list shows the first 8 and the last 4 characters of the key: one that starts with
        // "abcdefgh" and ends with "wxyz" appears as "[Studio PC] abcdefgh...wxyz 🔓 UNLIMITED".
        QCOMPARE(fx.launcher->key_list().list_box()->item(0)->text(),
                 u"[Studio PC] "_qs + key.left(8) + u"..."_qs + key.right(4) + u" 🔓 UNLIMITED"_qs);
        // Neither the token nor the key may appear in full in any echoed line.
        for (const QString& line : fx.echo_lines())
            QVERIFY(!line.contains(token) && !line.contains(key));

        // The first launcher is destroyed before the second starts on the same home. The wizard
        // pointer must not be used after this.
        fx.launcher.reset();
        fx.start();
        QVERIFY(!wizard_of(fx));
        QCOMPARE(fx.launcher->settings().environment().get(), u"prod"_qs);
    }

    // A token that is long enough is saved, as the wizard's own rule says; one that breaks the
    // token rule (the one "🔍 Verify" applies) is saved with a warning, never silently.
    void token_rule_is_one_rule_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("warned");
        QTest::newRow("too short for the rule") << u"hf_localtest_token_1234"_qs << true;
        // This one is long enough, with 39 characters, so the warning can come from the prefix
        // alone.
        QTest::newRow("no prefix") << u"xx_abcdefghijklmnopqrstuvwxyz0123456789"_qs << true;
        // The limit lies between this row and the next: "hf_" and 26 letters make 29 characters
        // and bring a warning, while one more digit makes 30 and brings none.
        QTest::newRow("29 characters") << u"hf_abcdefghijklmnopqrstuvwxyz"_qs << true;
        QTest::newRow("30 characters") << u"hf_abcdefghijklmnopqrstuvwxyz0"_qs << false;
    }
    void token_rule_is_one_rule()
    {
        QFETCH(QString, token);
        QFETCH(bool, warned);
        // An endpoint inherited from the shell must not influence the address in the expected
        // warning.
        qunsetenv("HF_ENDPOINT");
        QCOMPARE(hf_token_has_form(token), !warned);
        // The yes-or-no check and the function that words the problem must agree on every token,
        // so both are compared with the same flag.
        QCOMPARE(hf_token_form_problem(token, u"https://hf.example"_qs).has_value(), warned);

        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QString model = fx.home.filePath(u"gemma.gguf"_qs);
        QFile(model).open(QIODevice::WriteOnly);
        field<QLineEdit>(wizard, "wizard_model_entry")->setText(model);
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(token);
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(fx.prompts.last_title(), u"Setup Complete"_qs);
        // The warning comes first and does not stop the save: a doubtful token gives two boxes,
        // the warning and then the completion message, and a well-formed one gives the second
        // alone.
        QCOMPARE(fx.prompts.shown.size(), warned ? 2 : 1);
        if (warned) {
            QCOMPARE(fx.prompts.shown[0].kind, u"warning"_qs);
            QCOMPARE(fx.prompts.shown[0].title, u"Token Format"_qs);
            QCOMPARE(fx.prompts.shown[0].text,
                     u"Hugging Face tokens should start with 'hf_' and be ~37 characters long.\n\n"
                     "Create a token at: https://huggingface.co/settings/tokens\n\n"
                     "The token is saved as typed; check it with 🔍 Verify."_qs);
        }
        // The token is stored unchanged whether or not a warning was shown.
        QCOMPARE(fx.launcher->settings().stored_hf_token(), token);
    }

    // An installation that is there proposes its model: the one its record names, else the one
    // the installer downloads into its models folder.
    void prefills_an_installed_model_data()
    {
        QTest::addColumn<QString>("recorded");  // "" no record; relative to home
        QTest::addColumn<QStringList>("files");  // relative to the installation
        QTest::addColumn<QString>("proposed");  // relative to home; "" nothing
        QTest::newRow("record names the model") << u"elsewhere/custom.gguf"_qs << QStringList{}
                                                << u"elsewhere/custom.gguf"_qs;
        QTest::newRow("default model file") << QString() << QStringList{u"models/gemma-3-4b-it.gguf"_qs}
                                            << u"Velmora/models/gemma-3-4b-it.gguf"_qs;
        QTest::newRow("record names a missing file")
            << u"gone/model.gguf"_qs << QStringList{u"models/gemma-3-4b-it.gguf"_qs}
            << u"Velmora/models/gemma-3-4b-it.gguf"_qs;
        QTest::newRow("no model") << QString() << QStringList{} << QString();
    }
    void prefills_an_installed_model()
    {
        QFETCH(QString, recorded);
        QFETCH(QStringList, files);
        QFETCH(QString, proposed);
        // The working directory belongs to the whole process, so it is noted here and restored at
        // the end; later tests must not be left inside a temporary home.
        const QString saved_cwd = QDir::currentPath();
        LauncherFixture fx(false);
        const QDir home(fx.home.path());
        const QString installation = home.filePath(u"Velmora"_qs);
        QVERIFY(QDir().mkpath(installation + u"/models"_qs));
        QFile(installation + u"/main.py"_qs).open(QIODevice::WriteOnly);
        // The files are created empty, since the expectations concern their paths and not their
        // contents.
        for (const QString& file : files)
            QFile(QDir(installation).filePath(file)).open(QIODevice::WriteOnly);
        if (!recorded.isEmpty()) {
            QDir().mkpath(QFileInfo(home.filePath(recorded)).absolutePath());
            // A path that begins with "gone" gets its folder but no file. The record then names a
            // model that is missing, and the proposal must fall back to the default file.
            if (!recorded.startsWith(u"gone"_qs))
                QFile(home.filePath(recorded)).open(QIODevice::WriteOnly);
            QJsonObject record{{u"format"_qs, 1},
                               {u"installation_folder"_qs, QJsonObject{{u"path"_qs, installation}, {u"created"_qs, true}}},
                               {u"model"_qs, QJsonObject{{u"path"_qs, home.filePath(recorded)}, {u"size"_qs, 0},
                                                          {u"sha256"_qs, u""_qs}}}};
            // The file object goes out of scope with this block, which flushes and closes the
            // record before the launcher starts.
            QFile out(installation + u"/.velmora-installation.json"_qs);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QJsonDocument(record).toJson());
        }
        fx.start();
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QString entry = field<QLineEdit>(wizard, "wizard_model_entry")->text();
        auto* found = field<QLabel>(wizard, "wizard_installation_label");
        // With nothing to propose, the entry stays empty and the label must not exist at all, not
        // merely be blank.
        if (proposed.isEmpty()) {
            QVERIFY(entry.isEmpty());
            QVERIFY(!found);
        } else {
            // The wizard shows paths the way the platform writes them, so the expected text is
            // converted as well; on Windows that means backslashes.
            QCOMPARE(entry, QDir::toNativeSeparators(home.filePath(proposed)));
            QCOMPARE(found->text(), u"Found in the installation at "_qs + QDir::toNativeSeparators(installation));
        }
        // The launcher goes first, so that it no longer runs when the working directory changes
        // under it.
        fx.launcher.reset();
        QDir::setCurrent(saved_cwd);
    }

    // Save and Skip stay in view, outside the scrolled steps, whatever the screen's size.
    void buttons_stay_outside_the_scrolled_steps()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(usable.contains(wizard->geometry()));
        for (const char* name : {"wizard_save_button", "wizard_skip_button"}) {
            auto* button = field<QPushButton>(wizard, name);
            // The walk goes from the button up through all its parents; a scroll area anywhere on
            // the way would mean that the button can scroll out of view.
            for (QWidget* w = button; w; w = w->parentWidget())
                QVERIFY2(!qobject_cast<QScrollArea*>(w), name);
            // mapTo() gives the button's top left corner in the wizard's coordinates, so the whole
            // button can be compared with the wizard's own rectangle.
            QVERIFY(wizard->rect().contains(QRect(button->mapTo(wizard, QPoint()), button->size())));
        }
        // Without this check the walk above would also pass in a wizard that has no scroll area.
        QVERIFY(field<QScrollArea>(wizard, "wizard_steps_scroll"));
    }

    // Never a "saved" for a key that is not stored, and never the same key twice after a retry.
    void failed_saves_keep_the_wizard_open()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QString model = fx.home.filePath(u"gemma.gguf"_qs);
        QFile(model).open(QIODevice::WriteOnly);
        field<QLineEdit>(wizard, "wizard_model_entry")->setText(model);
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(u"hf_wizardTokenValue0123456789abcd"_qs);
        field<QLineEdit>(wizard, "wizard_key_name_entry")->setText(u"Studio PC"_qs);
        const QString key = field<QLineEdit>(wizard, "wizard_key_entry")->text();
        {
            SQLite::Database db(fx.db_path().toStdString(), SQLite::OPEN_READWRITE);
            // The trigger makes SQLite itself refuse every new key, so the launcher meets a real
            // database error. The block closes this connection before the click.
            db.exec("CREATE TRIGGER refuse_keys BEFORE INSERT ON api_keys BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        }
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(fx.prompts.last_title(), u"Error"_qs);
        QCOMPARE(fx.prompts.last_text(), u"❌ The API key could not be saved.\n\nIt is still in this window: "
                                         "click Save again, or copy it."_qs);
        // After the failure the same key must still be in the window, because that is the user's
        // one chance to retry or copy it.
        QVERIFY(wizard->isVisible());
        QCOMPARE(field<QLineEdit>(wizard, "wizard_key_entry")->text(), key);
        QCOMPARE(key_rows(fx.db_path()), 0);
        // All the boxes are searched, not just the last one, so an earlier claim of success would
        // be caught too.
        for (const ScriptedPrompts::Shown& shown : fx.prompts.shown)
            QVERIFY(!shown.text.contains(u"API key generated and saved"_qs));
        QVERIFY(!fx.console_lines().contains(u"\u2705 Initial configuration completed successfully!"_qs));
        QVERIFY(fx.console_lines().contains(u"\u274C Initial configuration incomplete: the API key was not saved"_qs));

        // The key is stored now, but the settings are refused: a retry must not store it again.
        {
            SQLite::Database db(fx.db_path().toStdString(), SQLite::OPEN_READWRITE);
            // The obstacle moves from the keys to the settings: a new key is accepted now, but
            // inserting the port row aborts.
            db.exec("DROP TRIGGER refuse_keys;"
                    "CREATE TRIGGER refuse_port BEFORE INSERT ON config WHEN NEW.key = 'port' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        }
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(fx.prompts.last_text(), u"Failed to save configuration"_qs);
        QVERIFY(wizard->isVisible());
        // The key was stored although the settings failed, so the retry below starts with one part
        // already done.
        QCOMPARE(key_rows(fx.db_path()), 1);
        {
            SQLite::Database db(fx.db_path().toStdString(), SQLite::OPEN_READWRITE);
            db.exec("DROP TRIGGER refuse_port;");
        }
        QSignalSpy closed(wizard, &QDialog::finished);
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(fx.prompts.last_title(), u"Setup Complete"_qs);
        // The third click saves the settings and must not add the key again, so the count stays at
        // 1 after two clicks that could have stored it.
        QCOMPARE(key_rows(fx.db_path()), 1);
        QCOMPARE(fx.launcher->keys().api_keys_list(), QStringList{key});
    }

    // The token goes from the wizard into config.db and from there only into the environment a
    // server start builds, never into the launcher's own.
    void token_reaches_the_server_only()
    {
        InstallationFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        QVERIFY(wizard);
        const QString token = u"hf_wizardTokenToTheServer012345678"_qs;
        field<QLineEdit>(wizard, "wizard_model_entry")->setText(fx.model);
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(token);
        // Saving writes the wizard's own port field, so the field gets the port the launcher
        // already has; otherwise the save could move the server off the fixture's port.
        field<QLineEdit>(wizard, "wizard_port_entry")->setText(fx.launcher->settings().port().get());
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(fx.prompts.last_title(), u"Setup Complete"_qs);
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        QCOMPARE(fx.console_lines().filter(u"Hugging Face token saved"_qs).size(), 1);

        const QString record = fx.home.filePath(u"record.json"_qs);
        // A child process receives its environment when it starts, so the path of the record has
        // to be set before start_server().
        qputenv("VELMORA_STANDIN_RECORD", record.toUtf8());
        fx.prompts.queue(false);  // dev mode with a key: no authentication
        // The spy is connected before the start, so the signal cannot be missed; the wait allows
        // up to 15 seconds.
        QSignalSpy reachable(&fx.launcher->server(), &ServerSupervisor::server_reachable);
        fx.launcher->start_server();
        const bool reached = reachable.wait(15000);
        // The variable is removed before the result is checked, because a failing QVERIFY returns
        // at once and would leave it set for later tests.
        qunsetenv("VELMORA_STANDIN_RECORD");
        QVERIFY(reached);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The record shows the token the server process received, which proves the way through the
        // database and the child's environment.
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value(u"hf_token"_qs).toString(), token);
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));
        for (const QString& line : fx.echo_lines())
            QVERIFY(!line.contains(token));
    }

    // Saving with several fields wrong must report them all in one box, one per line, and write no
    // setting. Model and token are empty from the start, so clearing the port gives three
    // problems.
    void problems_keep_the_wizard_open()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        field<QLineEdit>(wizard, "wizard_port_entry")->clear();
        field<QPushButton>(wizard, "wizard_save_button")->click();
        QCOMPARE(fx.prompts.shown.last().kind, u"error"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Configuration Error"_qs);
        QCOMPARE(fx.prompts.last_text(), u"Please select a model file\nPlease enter your Hugging Face token\n"
                                         "Port must be a valid number"_qs);
        QVERIFY(wizard->isVisible());
        QVERIFY(config_rows(fx.db_path()).isEmpty());
    }

    // Closing the window and pressing Skip both need a confirmation. A refusal leaves the wizard
    // open with the typed text intact; a yes closes it and stores nothing, so the database still
    // counts as empty at the next start.
    void skip_and_the_close_button_ask_first()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        field<QLineEdit>(wizard, "wizard_key_name_entry")->setText(u"kept"_qs);
        // The queued false answers the question with no, and the true further down answers it with
        // yes.
        fx.prompts.queue(false);
        wizard->close();
        QCOMPARE(fx.prompts.last_title(), u"Skip Setup"_qs);
        QCOMPARE(fx.prompts.last_text(),
                 u"Are you sure you want to skip the setup?\n\nYou'll need to configure everything manually."_qs);
        QVERIFY(wizard->isVisible());
        QCOMPARE(field<QLineEdit>(wizard, "wizard_key_name_entry")->text(), u"kept"_qs);
        QSignalSpy closed(wizard, &QDialog::finished);
        fx.prompts.queue(true);
        field<QPushButton>(wizard, "wizard_skip_button")->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(config_rows(fx.db_path()).isEmpty());
        QCOMPARE(key_rows(fx.db_path()), 0);
    }

    // The toggle must change the echo mode and its own label together, in both directions, so two
    // clicks bring back the masked state.
    void toggles_and_generate()
    {
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        auto* key = field<QLineEdit>(wizard, "wizard_key_entry");
        auto* toggle = field<QPushButton>(wizard, "wizard_key_toggle");
        toggle->click();
        QCOMPARE(key->echoMode(), QLineEdit::Normal);
        QCOMPARE(toggle->text(), u"🙈 Hide"_qs);
        toggle->click();
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->text(), u"👁 Show"_qs);
        const QString before = key->text();
        field<QPushButton>(wizard, "wizard_generate_button")->click();
        QVERIFY(key->text() != before);
        // A generated key has 32 letters or digits, twice the minimum the wizard demands of a
        // typed one.
        QVERIFY(QRegularExpression(u"^[A-Za-z0-9]{32}$"_qs).match(key->text()).hasMatch());
        auto* token_toggle = field<QPushButton>(wizard, "wizard_token_toggle");
        token_toggle->click();
        QCOMPARE(field<QLineEdit>(wizard, "wizard_token_entry")->echoMode(), QLineEdit::Normal);
    }

    // The wizard's check: two probes, no log line, nothing stored.
    void verify_in_the_wizard()
    {
        // The scripted replies describe a valid token without access: the user lookup succeeds
        // with the name carol, and both requests for the audio model get status 403.
        HfStandin hf("{\"GET /api/whoami-v2\": {\"status\": 200, \"body\": \"{\\\"name\\\": \\\"carol\\\"}\"},"
                     " \"HEAD /stabilityai/stable-audio-open-1.0\": {\"status\": 403},"
                     " \"GET /api/models/stabilityai/stable-audio-open-1.0\": {\"status\": 403}}");
        qputenv("HF_ENDPOINT", hf.base.toUtf8());
        LauncherFixture fx;
        SetupWizard* wizard = wizard_of(fx);
        // Starting the launcher writes lines of its own, so the later check looks just at those
        // added from here on.
        const int console_before = fx.console_lines().size();
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(u" hf_0123456789012345678901234567 "_qs);
        QSignalSpy finished(wizard, &SetupWizard::verify_finished);
        field<QPushButton>(wizard, "wizard_verify_button")->click();
        QVERIFY(finished.wait(10000));
        // The endpoint is put back before the checks, so a failing one cannot leave it set for the
        // tests that follow.
        qunsetenv("HF_ENDPOINT");
        // The signal carries false although the token is valid, because the model cannot be
        // reached with it.
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(fx.prompts.last_title(), u"Access Required"_qs);
        QVERIFY(fx.prompts.last_text().startsWith(u"✅ Token is valid for user: carol\n"_qs));
        QVERIFY(!fx.prompts.last_text().contains(u"Debug info"_qs));
        // One request asks for the user and two ask for the model, which makes three.
        QCOMPARE(hf.requests().size(), 3);
        // The token was typed with a space on each side, and the header must carry it without
        // them.
        QCOMPARE(hf.authorizations().first(), u"Bearer hf_0123456789012345678901234567"_qs);
        QStringList after = fx.console_lines().mid(console_before);
        // This line announces the end of the loading phase and has nothing to do with the check,
        // but it can arrive during the wait, so it is taken out first.
        after.removeAll(u"\u2139\uFE0F  Auto-save re-enabled after config load"_qs);
        QVERIFY2(after.isEmpty(), qPrintable(after.join(u'\n')));
        QVERIFY(config_rows(fx.db_path()).isEmpty());

        // A malformed token is refused before anything is sent.
        field<QLineEdit>(wizard, "wizard_token_entry")->setText(u"hf_tooshort"_qs);
        // The refusal comes while click() is still running, so this part needs no wait for
        // verify_finished.
        field<QPushButton>(wizard, "wizard_verify_button")->click();
        QCOMPARE(fx.prompts.last_title(), u"Invalid Format"_qs);
        QCOMPARE(hf.requests().size(), 3);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestSetupWizard)
#include "test_setup_wizard.moc"
