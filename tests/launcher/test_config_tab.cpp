/*
 * Drives the launcher's configuration tab as a user would, with typed keys, clicks and wheel
 * turns, and checks the results in the settings, the console, the database and the scripted
 * prompts. Each test that needs a launcher builds its own in a temporary home and finds widgets by
 * object name. Saving and the token check finish later through the event loop, so those results
 * are waited for, while the effects of a click or key are checked at once. Environment variables
 * and the URL handler belong to the whole process, so tests that set them clear them again.
 */
#include "launcher/settings/autostart.h"
#include "launcher/settings/launcher_preferences.h"
#include "launcher/ui/control_tab.h"
#include "launcher/ui/wheel_router.h"
#include "hf_standin.h"
#include "launcher_fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

// Both the type and the object name have to match. A miss ends the whole run with the name in the
// message, instead of a null pointer being used further on.
template <typename T>
T* find(VelmoraLauncher& launcher, const char* name)
{
    T* widget = launcher.root()->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Sends a wheel event to the middle of the widget and returns once it has been handled. The delta
// uses Qt's units, 120 to a notch, and a negative value turns the wheel down.
void turn_wheel(QWidget* target, int delta)
{
    const QPointF centre(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(centre, target->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Reads the port through its own connection, so it sees only what has really been saved. No row
// gives a null string.
QString stored_port(const QString& db_path)
{
    SQLite::Database db(db_path.toStdString());
    SQLite::Statement q(db, "SELECT value FROM config WHERE key = 'port'");
    return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
}

// Records the addresses handed to the desktop's browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot, because the URL handler is registered by method name.
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

class TestConfigTab : public QObject {
    Q_OBJECT
private slots:
    void wheel_units_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("units");
        // Up is positive in Qt but means a lower scroll value, so the sign flips. Part notches are
        // cut towards zero: 180 / 120 gives 1 and so -1, while -119 gives 0.
        QTest::newRow("one notch up") << 120 << -1;
        QTest::newRow("two notches down") << -240 << 2;
        QTest::newRow("three down") << -360 << 3;
        QTest::newRow("half notch") << 60 << 0;
        QTest::newRow("just under a notch") << -119 << 0;
        QTest::newRow("one and a half") << 180 << -1;
    }
    void wheel_units()
    {
        QFETCH(int, delta);
        QFETCH(int, units);
        // The leading `::` reaches the function under test; without it the name would mean this
        // test method.
        QCOMPARE(::wheel_units(delta), units);
    }

    // A port that is not one is marked where it is typed and never saved; a good one is saved,
    // and the save names what it wrote.
    void port_is_checked_before_saving_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("problem");
        QTest::newRow("too large") << u"99999"_qs << u"Port must be between 1 and 65535"_qs;
        QTest::newRow("zero") << u"0"_qs << u"Port must be between 1 and 65535"_qs;
        QTest::newRow("letters") << u"80a"_qs << u"Port must be a valid number"_qs;
        QTest::newRow("empty") << u""_qs << u"Port must be a valid number"_qs;
        // Blanks around a valid number are accepted, and the check below expects the text to be
        // stored with them, as typed.
        QTest::newRow("good, with blanks") << u" 8001 "_qs << QString();
    }
    void port_is_checked_before_saving()
    {
        QFETCH(QString, port);
        QFETCH(QString, problem);
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        // Changes are saved by themselves only once this is active, so typing earlier could go
        // unnoticed.
        QTRY_VERIFY_WITH_TIMEOUT(l.settings().auto_save_active(), 3000);
        // Puts the default port 8000 into the database, which the refused rows are compared with.
        // Clearing the console afterwards leaves only the lines caused by the typing.
        l.settings().save_config();
        fx.launcher->console().log_text()->clear();

        auto* entry = find<QLineEdit>(l, "port_entry");
        auto* label = find<QLabel>(l, "port_problem_label");
        entry->selectAll();  // typed over the old port
        QTest::keyClick(entry, Qt::Key_Backspace);
        // For the "empty" row this types nothing, so the field stays blank after the backspace.
        QTest::keyClicks(entry, port);
        // The setting follows the field even when the port is bad; the check stands between the
        // setting and the database.
        QCOMPARE(l.settings().port().get(), port);
        QCOMPARE(label->text(), problem);
        // `isHidden` is used because the window is never shown here, and `isVisible` would be
        // false for every row.
        QCOMPARE(!label->isHidden(), !problem.isEmpty());
        QCOMPARE(entry->toolTip(), problem);
        const QString saved_line = u"✅ Settings saved: ['port']"_qs;
        if (problem.isEmpty()) {
            // The save comes from the timer, not from the typing, hence the wait.
            QTRY_COMPARE_WITH_TIMEOUT(stored_port(fx.db_path()), port, 3000);
            QTRY_VERIFY_WITH_TIMEOUT(fx.console_lines().contains(saved_line), 3000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(fx.console_lines().contains(u"⚠️  Settings not saved: "_qs + problem), 3000);
            // Read only after the refusal has been logged, so the automatic save has had its turn
            // and left the old port in place.
            QCOMPARE(stored_port(fx.db_path()), u"8000"_qs);
            QVERIFY(!fx.console_lines().contains(saved_line));
            // The button refuses as well, with the reason.
            find<QPushButton>(l, "save_config_button")->click();
            QCOMPARE(fx.prompts.last_title(), u"Configuration Error"_qs);
            QCOMPARE(fx.prompts.last_text(), problem);
            QCOMPARE(stored_port(fx.db_path()), u"8000"_qs);
        }
    }

    // The two start-up choices: the login entry is made and removed at once, the server's
    // start is remembered for the next launch.
    void startup_options()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        // The expected entry is worked out separately from the same inputs. The fixture has to
        // exist first, because starting it points XDG_CONFIG_HOME into the temporary home that
        // this environment is read from.
        const AutostartEntry entry = autostart_entry(Os::Linux, QCoreApplication::applicationFilePath(),
                                                     fx.home.path(), QProcessEnvironment::systemEnvironment());
        QCOMPARE(entry.location, fx.home.path() + u"/.config/autostart/velmora-launcher.desktop"_qs);
        auto* login = find<QCheckBox>(l, "start_at_login_box");
        auto* server = find<QCheckBox>(l, "start_server_box");
        QCOMPARE(login->text(), u"Start the launcher when I log in"_qs);
        QCOMPARE(server->text(), u"Start the server when the launcher starts"_qs);
        QVERIFY(!login->isChecked());
        QVERIFY(!server->isChecked());

        login->click();
        QVERIFY(QFileInfo(entry.location).isFile());
        QFile file(entry.location);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), entry.content);
        QVERIFY(fx.console_lines().contains(u"✅ The launcher will start when you log in: "_qs + entry.location));
        server->click();
        // A separate object built from the ini path, so both choices must have left the running
        // launcher to be seen here.
        const LauncherPreferences preferences(launcher_ini_path(fx.db_path()));
        QVERIFY(preferences.start_server_at_launch());
        QVERIFY(preferences.start_at_login());

        login->click();
        QVERIFY(!QFileInfo::exists(entry.location));
        // Built anew, so that the answer can't come from what the earlier object read.
        QVERIFY(!LauncherPreferences(launcher_ini_path(fx.db_path())).start_at_login());
        QVERIFY(fx.console_lines().contains(u"✅ The launcher will no longer start when you log in"_qs));
    }

    // The server's address is a selectable link, and "Open in browser" works while it runs.
    void open_in_browser_while_running()
    {
        LauncherFixture fx;
        BrowserStandIn browser;
        // From here on http addresses go to `browser` instead of the desktop. The registration is
        // process-wide and is taken back at the end, before `browser` goes out of scope.
        QDesktopServices::setUrlHandler(u"http"_qs, &browser, "open");
        VelmoraLauncher& l = *fx.launcher;
        auto* url = find<QLabel>(l, "url_label");
        auto* open = find<QPushButton>(l, "open_browser_button");
        QCOMPARE(open->text(), u"🌐 Open in browser"_qs);
        QVERIFY(!open->isEnabled());
        QVERIFY(url->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(url->textInteractionFlags() & Qt::LinksAccessibleByMouse);

        // The button and the link follow this value alone, so no server needs to run.
        l.server().server_url().set(u"http://0.0.0.0:8123"_qs);  // as a running server has it
        QVERIFY(open->isEnabled());
        QCOMPARE(url->text(), u"<a href=\"http://0.0.0.0:8123\">http://0.0.0.0:8123</a>"_qs);
        open->click();
        emit url->linkActivated(u"http://127.0.0.1:8123"_qs);
        QCOMPARE(browser.opened, (QList<QUrl>{QUrl(u"http://127.0.0.1:8123"_qs), QUrl(u"http://127.0.0.1:8123"_qs)}));

        // A typed host is text in the link, never markup; only http pages are opened.
        l.server().server_url().set(u"http://<b>x</b>:1"_qs);
        QVERIFY(!url->text().contains(u"<b>"_qs));
        QVERIFY(!open_in_browser(u"file:///etc/passwd"_qs));
        // An empty address stands for "not running" and disables the button again.
        l.server().server_url().set(QString());
        QVERIFY(!open->isEnabled());
        QDesktopServices::unsetUrlHandler(u"http"_qs);
    }

    void tab_layout_and_bindings()
    {
        // The trailing slash is there on purpose: the links below must not end up with two slashes
        // after the port.
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9/");
        LauncherFixture fx;
        // Needed only while the launcher is built, as the help text is put together then; clearing
        // it keeps it from the following tests.
        qunsetenv("HF_ENDPOINT");
        VelmoraLauncher& l = *fx.launcher;
        QCOMPARE(l.notebook()->tabText(1), u"⚙️ Configuration"_qs);
        QCOMPARE(l.notebook()->count(), 3);
        QStringList key_buttons;
        for (const char* name : {"generate_key_button", "add_key_button", "edit_key_button",
                                 "remove_keys_button", "copy_key_button"})
            key_buttons << find<QPushButton>(l, name)->text();
        QCOMPARE(key_buttons, (QStringList{u"🔑 Generate New Key"_qs, u"📋 Add Custom Key"_qs,
                                           u"✏️ Edit Selected"_qs, u"🗑 Remove Selected"_qs,
                                           u"📋 Copy Selected"_qs}));
        QCOMPARE(l.key_list().list_box()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(find<QLabel>(l, "hf_help_label")->text(),
                 u"Get your token at: http://127.0.0.1:9/settings/tokens\n"
                 "Request access to: http://127.0.0.1:9/stabilityai/stable-audio-open-1.0"_qs);

        auto* host = find<QLineEdit>(l, "host_entry");
        QCOMPARE(host->text(), u"127.0.0.1"_qs);
        // The binding is checked in both directions: typing in the host field changes the setting,
        // and setting the port changes its field.
        host->clear();
        QTest::keyClicks(host, u"0.0.0.0"_qs);
        QCOMPARE(l.settings().host().get(), u"0.0.0.0"_qs);
        l.settings().port().set(u"9001"_qs);
        QCOMPARE(find<QLineEdit>(l, "port_entry")->text(), u"9001"_qs);

        auto* environment = find<QComboBox>(l, "environment_combo");
        // The environment is a fixed choice, while the audio model further down can be typed
        // freely.
        QVERIFY(!environment->isEditable());
        QCOMPARE(environment->currentText(), u"dev"_qs);
        environment->setCurrentIndex(1);
        QCOMPARE(l.settings().environment().get(), u"prod"_qs);

        auto* audio = find<QComboBox>(l, "audio_model_combo");
        QVERIFY(audio->isEditable());
        QCOMPARE(audio->count(), 2);
        QCOMPARE(audio->itemText(1), u"stabilityai/stable-audio-open-small"_qs);
        // The typed name is in neither of the two offered items, so the setting must follow the
        // edit text and not the selected index.
        audio->lineEdit()->clear();
        QTest::keyClicks(audio->lineEdit(), u"someone/own-model"_qs);
        QCOMPARE(l.settings().audio_model().get(), u"someone/own-model"_qs);
    }

    void token_show_and_hide()
    {
        LauncherFixture fx;
        auto* entry = find<QLineEdit>(*fx.launcher, "hf_token_entry");
        auto* button = find<QPushButton>(*fx.launcher, "hf_show_button");
        // The token starts masked, and each click on the same button toggles both the masking and
        // the button's text.
        QCOMPARE(entry->echoMode(), QLineEdit::Password);
        QCOMPARE(entry->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, entry), int('*'));
        QCOMPARE(button->text(), u"👁 Show"_qs);
        button->click();
        QCOMPARE(entry->echoMode(), QLineEdit::Normal);
        QCOMPARE(button->text(), u"🙈 Hide"_qs);
        QVERIFY(fx.launcher->hf_show_token());
        button->click();
        QCOMPARE(entry->echoMode(), QLineEdit::Password);
        QCOMPARE(button->text(), u"👁 Show"_qs);
    }

    void browse_model_path()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.settings().model_path().set(u"/models/old.gguf"_qs);
        l.settings_dialogs().browse_model_path();  // cancelled
        QCOMPARE(l.settings().model_path().get(), u"/models/old.gguf"_qs);
        // Refers to an element of the prompt list, so it is used up before the next browse call
        // adds another one.
        const FileDialogRequest& request = fx.prompts.shown.last().request;
        QCOMPARE(fx.prompts.shown.last().kind, u"open_file"_qs);
        QCOMPARE(request.title, u"Select LLM Model File"_qs);
        QCOMPARE(request.filters.size(), 2);
        QCOMPARE(request.filters[0].label, u"GGUF files"_qs);
        QCOMPARE(request.filters[0].pattern, u"*.gguf"_qs);
        QCOMPARE(request.filters[1].label, u"All files"_qs);
        QCOMPARE(request.filters[1].pattern, u"*.*"_qs);
        // The dialog opens in the folder of the current model: "/models/old.gguf" gives "/models".
        QCOMPARE(request.initial_dir, u"/models"_qs);

        fx.prompts.queue(u"/data/new model.gguf"_qs);
        l.settings_dialogs().browse_model_path();
        QCOMPARE(l.settings().model_path().get(), u"/data/new model.gguf"_qs);
        QCOMPARE(find<QLineEdit>(l, "model_path_entry")->text(), u"/data/new model.gguf"_qs);

        // With no model set there is no folder to start from, so the working folder is used.
        l.settings().model_path().set(QString());
        l.settings_dialogs().browse_model_path();
        QCOMPARE(fx.prompts.shown.last().request.initial_dir, QDir::currentPath());
    }

    // Blocks span the view at the default and the minimum window size, and the tab scrolls.
    void canvas_spans_the_width_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(900, 700);
        QTest::newRow("minimum") << QSize(850, 650);
    }
    void canvas_spans_the_width()
    {
        QFETCH(QSize, size);
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->resize(size);
        l.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.root()));
        // The tab has to be the current one to be laid out at the window's size. Index 1 is the
        // configuration tab.
        l.notebook()->setCurrentIndex(1);
        auto* canvas = find<QScrollArea>(l, "config_canvas");
        // Layout settles through the event loop, so the widths are compared until they agree.
        QTRY_COMPARE(canvas->widget()->width(), canvas->viewport()->width());
        // A positive maximum means the content is taller than the view, so there is something to
        // scroll at both sizes.
        QVERIFY(canvas->verticalScrollBar()->maximum() > 0);
    }

    void wheel_hand_over()
    {
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.root()));
        l.notebook()->setCurrentIndex(1);
        // Rows go straight into the list widget, without keys behind them; they only have to
        // overflow the list.
        for (int i = 0; i < 100; ++i)
            l.key_list().list_box()->addItem(u"[Key "_qs + QString::number(i) + u"] abc...xyz"_qs);
        QScrollBar* list_bar = l.key_list().list_box()->verticalScrollBar();
        QScrollBar* tab_bar = find<QScrollArea>(l, "config_canvas")->verticalScrollBar();
        // Until the layout gives the bar a range its value can't leave 0, and the wheel checks
        // would fail.
        QTRY_VERIFY(list_bar->maximum() > 0);

        // Over the list: only the list moves, by whole rows.
        turn_wheel(l.key_list().list_box()->viewport(), -360);
        QCOMPARE(list_bar->value(), 3);
        QCOMPARE(tab_bar->value(), 0);
        // Half a notch is 0 units, so the list stays at row 3; the full notch up that follows
        // takes it to row 2.
        turn_wheel(l.key_list().list_box()->viewport(), 60);
        QCOMPARE(list_bar->value(), 3);
        turn_wheel(l.key_list().list_box()->viewport(), 120);
        QCOMPARE(list_bar->value(), 2);

        // Anywhere else in the tab, combo boxes included, the tab scrolls and nothing else.
        auto* environment = find<QComboBox>(l, "environment_combo");
        // A combo box normally changes its selection when the wheel turns over it, which would
        // alter a setting while someone scrolls past. The text must stay "dev".
        turn_wheel(environment, -120);
        QVERIFY(tab_bar->value() > 0);
        QCOMPARE(environment->currentText(), u"dev"_qs);
        QCOMPARE(list_bar->value(), 2);
        // Kept so that the half notch can be shown to move nothing; the full notch up then undoes
        // the one down and returns the tab to 0.
        const int after_one = tab_bar->value();
        turn_wheel(find<QLineEdit>(l, "host_entry"), 60);
        QCOMPARE(tab_bar->value(), after_one);
        turn_wheel(find<QLineEdit>(l, "host_entry"), 120);
        QCOMPARE(tab_bar->value(), 0);
    }

    // Through the configuration tab: trimmed, logged, saved on success, one check at a time.
    void verify_from_the_configuration_tab()
    {
        // Two canned answers: who the token belongs to, and whether it may reach the model. Each
        // body is a string that itself holds JSON, hence the double escaping.
        HfStandin hf("{\"GET /api/whoami-v2\": {\"status\": 200, \"body\": \"{\\\"name\\\": \\\"alice\\\"}\"},"
                     " \"HEAD /stabilityai/stable-audio-open-1.0\": {\"status\": 200, \"body\": \"{}\"}}");
        const QString token = u"hf_AbCdEfGhIjKlMnOpQrStUvWxYz012345"_qs;
        qputenv("HF_ENDPOINT", hf.base.toUtf8());
        LauncherFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        auto* button = l.root()->findChild<QPushButton*>(u"hf_verify_button"_qs);
        l.settings().hf_token_var().set(u"  "_qs + token + u"\t"_qs);
        // Attached before the click, so that the signal can't be missed.
        QSignalSpy finished(&l.onboarding(), &Onboarding::hf_check_finished);
        button->click();
        // The button stays disabled while a check runs, which keeps a second one from starting.
        QVERIFY(!button->isEnabled());
        QVERIFY(finished.wait(10000));
        QVERIFY(button->isEnabled());
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(fx.prompts.last_title(), u"Token Valid"_qs);
        const QStringList lines = fx.console_lines();
        // Only the last four lines belong to the check; the launcher has logged others since it
        // started.
        QCOMPARE(lines.mid(lines.size() - 4),
                 (QStringList{u"\u2139\uFE0F  Verifying Hugging Face token..."_qs,
                              u"\u2705 Token valid for user: alice"_qs, u"\u2139\uFE0F  HEAD request: HTTP 200"_qs,
                              u"\u2705 Hugging Face token saved and set in environment"_qs}));
        QVERIFY(!qEnvironmentVariableIsSet("HF_TOKEN"));  // only a server start puts it into an environment
        // The blanks and the tab around the token are gone by the time it is sent.
        QCOMPARE(hf.authorizations().first(), u"Bearer "_qs + token);
        {
            SQLite::Database db(fx.db_path().toStdString());
            // The flag is part of the query, so a token saved as plain text would not be found.
            // The block closes this connection before the test goes on.
            SQLite::Statement q(db, "SELECT value FROM config WHERE key = 'hf_token' AND is_encrypted = 1");
            QVERIFY(q.executeStep());
            QCOMPARE(l.settings().secure_storage().decrypt(QString::fromStdString(q.getColumn(0).getString())), token);
        }
        // Echoed lines leave the program through standard output, so none may contain the token.
        for (const QString& line : fx.echo_lines())
            QVERIFY(!line.contains(token));

        // A malformed token is never sent.
        const int sent = hf.requests().size();
        l.settings().hf_token_var().set(u"hf_short"_qs);
        button->click();
        // The refusal is shown during the click itself, so there is nothing to wait for.
        QCOMPARE(fx.prompts.last_title(), u"Invalid Format"_qs);
        QCOMPARE(hf.requests().size(), sent);
        qunsetenv("HF_ENDPOINT");
        qunsetenv("HF_TOKEN");
    }
};

// These tests use real widgets, so the full GUI application is needed.
QTEST_MAIN(TestConfigTab)
#include "test_config_tab.moc"
