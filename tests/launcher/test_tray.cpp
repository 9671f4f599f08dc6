/*
 * Checks the tray icon's picture, its menu, and how the controller trades the window for the icon
 * and back. The drawing and the list of entries are tested as plain data, the controller first
 * with facts supplied by lambdas and then inside a whole launcher with a running server. What runs
 * depends on the display: without a tray host the round trips are skipped and the refusal to hide
 * is checked instead. Qt Test runs the slots in the order of their declaration, which matters
 * because the last one ends the tray host that the earlier ones use.
 */
#include "installation_fixture.h"
#include "launcher/tray/tray_icon_image.h"
#include "launcher/tray/tray_controller.h"
#include "launcher/tray/tray_menu.h"
#include "launcher/ui/readable_colour.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

// Flattens a menu to one string per entry, with "--" for a separator and " (off)" behind a
// disabled entry, so that order, wording and state are compared in one go.
QStringList menu_texts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? u"--"_qs : a->text() + (a->isEnabled() ? QString() : u" (off)"_qs));
    return out;
}

// Finds an entry by its exact text, without the " (off)" that menu_texts adds. The result is null
// when there is no such entry; some tests use that to prove an entry absent, while those that call
// trigger() on it rely on the entry being there.
QAction* menu_action(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The full menu of a server that is not running. Tests also address it by position: index 2 is the
// status line and index 3 the URL line, so a new entry above them shifts those checks.
const QStringList stopped_menu{u"🎵 Velmora (off)"_qs, u"--"_qs, u"🔴 Server Stopped (off)"_qs,
                               u"No URL (off)"_qs, u"🌐 Open in browser (off)"_qs, u"--"_qs,
                               u"▶️ Start Server"_qs, u"--"_qs,
                               u"📊 Show Control Panel"_qs, u"📁 Open Project Folder"_qs, u"--"_qs,
                               u"❌ Quit"_qs};

}  // namespace

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void icon_pixels_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        // The shadow and the inner colour are partly transparent, so the alpha values count in the
        // comparison as much as the colours.
        const QColor clear(0, 0, 0, 0), shadow(0, 0, 0, 100), green(0, 255, 100, 255),
            outline(0, 180, 70, 255), inner(255, 255, 255, 180);
        QTest::newRow("corner") << QPoint(0, 0) << clear;
        QTest::newRow("beside the triangle") << QPoint(10, 40) << clear;
        QTest::newRow("shadow below the base") << QPoint(40, 50) << shadow;
        QTest::newRow("shadow right of the slope") << QPoint(46, 41) << shadow;
        QTest::newRow("main body") << QPoint(32, 42) << green;
        QTest::newRow("main body left") << QPoint(24, 40) << green;
        QTest::newRow("base outline") << QPoint(32, 48) << outline;
        QTest::newRow("apex outline") << QPoint(32, 13) << outline;
        QTest::newRow("inner centre") << QPoint(32, 31) << inner;
        QTest::newRow("inner base outline") << QPoint(32, 36) << outline;
    }
    void icon_pixels()
    {
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        const QImage image = draw_tray_icon_image();
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.pixelColor(at), colour);
    }

    // Looks at all 64 x 64 pixels, where icon_pixels samples a few. Smoothed edges would mix
    // neighbouring colours and produce values outside this list, so the shapes have to be drawn
    // without antialiasing.
    void icon_has_only_the_table_colours()
    {
        const QImage image = draw_tray_icon_image();
        const QList<QRgb> allowed{qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 100), qRgba(0, 255, 100, 255),
                                  qRgba(0, 180, 70, 255), qRgba(255, 255, 255, 180)};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                QVERIFY2(allowed.contains(image.pixelColor(x, y).rgba()),
                         qPrintable(QStringLiteral("blended pixel at %1,%2").arg(x).arg(y)));
    }

    void menu_entries()
    {
        QStringList running;
        // An entry with empty text stands for a separator, which is why it is turned into "--"
        // here, the same form that menu_texts gives to a real menu.
        for (const TrayMenuEntry& e : tray_menu_entries(true, u"http://127.0.0.1:8000"_qs))
            running << (e.text.isEmpty() ? u"--"_qs : e.text + (e.enabled ? QString() : u" (off)"_qs));
        QCOMPARE(running, (QStringList{u"🎵 Velmora (off)"_qs, u"--"_qs, u"🟢 Server Running (off)"_qs,
                                       u"📡 http://127.0.0.1:8000"_qs, u"🌐 Open in browser"_qs, u"--"_qs, u"⏹️ Stop Server"_qs,
                                       u"🔄 Restart Server"_qs, u"--"_qs, u"📊 Show Control Panel"_qs,
                                       u"📁 Open Project Folder"_qs, u"--"_qs, u"❌ Quit"_qs}));
        // Crashed: said so where "Server Stopped" stands, with the start to try again.
        QStringList crashed;
        for (const TrayMenuEntry& e : tray_menu_entries(false, QString(), -11))
            crashed << (e.text.isEmpty() ? u"--"_qs : e.text + (e.enabled ? QString() : u" (off)"_qs));
        // A crash differs from a normal stop in the status line alone, so the expected list is the
        // stopped one with index 2 replaced.
        QStringList expected = stopped_menu;
        expected[2] = u"💥 Crashed (exit code -11) (off)"_qs;
        QCOMPARE(crashed, expected);
    }

    void without_a_tray_the_window_stays()
    {
        // The opposite condition to the round trips below: this case can be seen only where no
        // tray host runs.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("this display has a system tray");
        InstallationFixture fx;
        fx.launcher->root()->show();
        fx.launcher->tray().show_in_tray();
        // Exactly one message explains the refusal, and the window has to stay visible, since
        // without an icon there would be no way to bring it back.
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"info"_qs);
        QCOMPARE(fx.prompts.last_title(), u"Not Available"_qs);
        QVERIFY(fx.launcher->root()->isVisible());
        QVERIFY(!fx.launcher->tray().is_in_tray());
        QVERIFY(!fx.launcher->tray().tray_icon());
    }

    // The controller alone, with a plain window and two facts instead of a server: it reports
    // a missing tray by signal, and its menu follows the facts and hands its commands over.
    void alone_with_fake_server_facts()
    {
        QWidget window;
        window.show();
        bool running = false;
        QString url;
        QStringList log;
        // The lambdas read the locals by reference, so a later change to running or url is what
        // the tray sees at its next update. The locals are declared before the tray and therefore
        // outlive it. The third fact is the exit code, empty here because nothing has crashed.
        TrayController tray(&window, [&](const QString& m, LogLevel) { log << m; },
                            {[&] { return running; }, [&] { return url; }, [] { return std::optional<int>(); }});
        QSignalSpy unavailable(&tray, &TrayController::tray_unavailable);
        QList<TrayMenuEntry::Action> commands;
        connect(&tray, &TrayController::command, &tray, [&](TrayMenuEntry::Action a) { commands << a; });
        tray.show_in_tray();
        // Both kinds of display are covered: without a tray the signal is the only report, nothing
        // is logged, and the test ends here.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QCOMPARE(unavailable.size(), 1);
            QVERIFY(window.isVisible());
            QVERIFY(!tray.is_in_tray());
            QVERIFY(!tray.tray_icon());
            QVERIFY(log.isEmpty());
            return;
        }
        QCOMPARE(unavailable.size(), 0);
        QVERIFY(tray.is_in_tray());
        QVERIFY(!window.isVisible());
        QCOMPARE(menu_texts(tray.tray_icon()->contextMenu()), stopped_menu);
        menu_action(tray.tray_icon()->contextMenu(), u"▶️ Start Server"_qs)->trigger();
        // Polled, so the command may also arrive through the event loop after trigger() has
        // returned.
        QTRY_COMPARE(commands, QList<TrayMenuEntry::Action>{TrayMenuEntry::Action::Start});

        running = true;
        url = u"http://127.0.0.1:8000"_qs;
        // Changing the facts does not touch the menu by itself; it is built from them when this is
        // called. The menu is fetched again afterwards, so that the test does not depend on the
        // old pointer staying valid.
        tray.update_tray_menu();
        QMenu* menu = tray.tray_icon()->contextMenu();
        QCOMPARE(menu_texts(menu).mid(2, 2),
                 (QStringList{u"🟢 Server Running (off)"_qs, u"📡 http://127.0.0.1:8000"_qs}));
        menu_action(menu, u"⏹️ Stop Server"_qs)->trigger();
        // Waits for the second command first, so that index 1 exists when it is read.
        QTRY_COMPARE(commands.size(), 2);
        QCOMPARE(commands[1], TrayMenuEntry::Action::Stop);

        menu_action(menu, u"📊 Show Control Panel"_qs)->trigger();
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!tray.is_in_tray());
        QCOMPARE(log.last(), u"Window restored from system tray"_qs);
    }

    // Against a real tray host: hide, drive the server from the menu, follow its end, restore.
    void tray_round_trip()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("no system tray on this display (run under tests/support/with_tray.sh)");
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.root()));
        // Remembers how much the console held before hiding, so that the lines logged from here on
        // can be cut out at the end.
        const int console_before = fx.console_lines().size();

        l.tray().show_in_tray();
        QVERIFY(l.tray().is_in_tray());
        QVERIFY(!l.root()->isVisible());
        QVERIFY(l.tray().tray_icon());
        QCOMPARE(l.tray().tray_icon()->toolTip(), u"Velmora Server"_qs);
        QTRY_VERIFY(l.tray().tray_icon()->isVisible());
        QCOMPARE(menu_texts(l.tray().tray_icon()->contextMenu()), stopped_menu);
        QVERIFY(fx.echo_messages().contains(u"\u2705 Application minimized to system tray"_qs));

        // Start from the menu: the menu follows at once.
        qputenv("VELMORA_STANDIN_EXIT_AFTER", "3");
        menu_action(l.tray().tray_icon()->contextMenu(), u"▶️ Start Server"_qs)->trigger();
        QTRY_VERIFY(l.server().is_server_running());
        // The variable has to be set when the server is launched and is cleared once it runs, so
        // that servers started by later tests do not inherit it.
        qunsetenv("VELMORA_STANDIN_EXIT_AFTER");
        // The port comes from the settings of this fixture, so the expected text follows whatever
        // port the launcher was given.
        const QString url = u"📡 http://127.0.0.1:"_qs + l.settings().port().get();
        // value(3) gives an empty string if the menu is shorter, so a half-built menu makes the
        // polling go on instead of ending the test.
        QTRY_COMPARE(menu_texts(l.tray().tray_icon()->contextMenu()).value(3), url);
        QVERIFY(menu_action(l.tray().tray_icon()->contextMenu(), url)->isEnabled());
        QVERIFY(menu_action(l.tray().tray_icon()->contextMenu(), u"⏹️ Stop Server"_qs));
        QVERIFY(!menu_action(l.tray().tray_icon()->contextMenu(), u"▶️ Start Server"_qs));

        menu_action(l.tray().tray_icon()->contextMenu(), url)->trigger();
        // The clipboard gets the bare address. The emoji takes two UTF-16 units and the blank one,
        // so mid(3) leaves the text from "http" on.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), url.mid(3));

        // The server ends by itself while hidden: the menu says so within 2 seconds.
        QSignalSpy ended(&l.server(), &ServerSupervisor::server_ended);
        QVERIFY(ended.wait(15000));
        // The extra 100 ms are slack on top of the two-second limit.
        QTRY_COMPARE_WITH_TIMEOUT(menu_texts(l.tray().tray_icon()->contextMenu()), stopped_menu, 2100);

        // Back to the window: everything logged meanwhile is in the console, in order.
        menu_action(l.tray().tray_icon()->contextMenu(), u"📊 Show Control Panel"_qs)->trigger();
        QTRY_VERIFY(!l.tray().is_in_tray());
        QVERIFY(l.root()->isVisible());
        QVERIFY(!l.tray().tray_icon());
        const QStringList console = fx.console_lines().mid(console_before);
        // The icon is set up before the window is reported as minimized, so these two lines come
        // first, and in this order.
        QCOMPARE(console.first(), u"\u2139\uFE0F  Tray icon configured with green triangle ✅"_qs);
        QCOMPARE(console.value(1), u"\u2705 Application minimized to system tray"_qs);
        QVERIFY(console.contains(u"\u2705 Server started successfully"_qs));
        QVERIFY(console.indexOf(u"\u2139\uFE0F  Server exited with code: 0"_qs)
                < console.indexOf(u"\u26A0\uFE0F  Server process ended"_qs));
        QCOMPARE(console.last(), u"\u2139\uFE0F  Window restored from system tray"_qs);
    }

    // The server is killed while the window is hidden: nothing about it is lost, and the tray
    // tells a crash from a stop.
    void crash_while_hidden_is_shown()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("no system tray on this display (run under tests/support/with_tray.sh)");
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.root()));
        QSignalSpy reachable(&l.server(), &ServerSupervisor::server_reachable);
        l.server().start_server();
        // Waits until the server answers, so that the kill hits a running server and not one that
        // is still starting.
        QVERIFY(reachable.wait(15000));
        // The pid is read while the process is alive, for use in the kill below.
        const qint64 pid = l.server().server_process()->pid();
        l.tray().show_in_tray();
        QTRY_VERIFY(l.tray().tray_icon() && l.tray().tray_icon()->isVisible());

        QSignalSpy ended(&l.server(), &ServerSupervisor::server_ended);
        QSignalSpy notices(&l.tray(), &TrayController::notified);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(ended.wait(15000));
        // SIGKILL is signal 9 and shows up as exit code -9. The menu is read without polling, so
        // it has to be up to date by the time the wait returns.
        QCOMPARE(menu_texts(l.tray().tray_icon()->contextMenu()).value(2), u"💥 Crashed (exit code -9) (off)"_qs);
        QVERIFY(menu_action(l.tray().tray_icon()->contextMenu(), u"▶️ Start Server"_qs));
        QCOMPARE(l.tray().tray_icon()->toolTip(), u"Velmora Server: Crashed (exit code -9)"_qs);
        const QImage icon = l.tray().tray_icon()->icon().pixmap(64, 64).toImage();
        // Point (32, 42) lies in the main body of the triangle. The next check proves that the
        // crash drawing differs from the normal one there; without it, an icon that never changed
        // could pass.
        QCOMPARE(icon.pixelColor(32, 42), draw_tray_icon_image(true).pixelColor(32, 42));
        QVERIFY(draw_tray_icon_image(true).pixelColor(32, 42) != draw_tray_icon_image().pixelColor(32, 42));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), u"The server crashed (exit code -9). Its last lines are in the Logs tab."_qs);

        menu_action(l.tray().tray_icon()->contextMenu(), u"📊 Show Control Panel"_qs)->trigger();
        QTRY_VERIFY(!l.tray().is_in_tray());
        const QStringList console = fx.console_lines();
        // The exit code has to stand directly before "Server process ended". If it is not found,
        // the whole console is printed with the failure.
        const qsizetype exit_line = console.indexOf(u"\u274C Server exited with code: -9"_qs);
        QVERIFY2(exit_line > 0, qPrintable(console.join(u'\n')));
        QCOMPARE(console.value(exit_line + 1), u"\u26A0\uFE0F  Server process ended"_qs);
        auto* status = l.root()->findChild<QLabel*>(u"status_label"_qs);
        QCOMPARE(status->text(), u"💥 Crashed (exit code -9)"_qs);
        // The expected colour is worked out from the label's own background, because the shade of
        // red depends on the palette in use.
        QCOMPARE(status->palette().color(QPalette::WindowText),
                 readable_shade(Qt::red, status->palette().color(QPalette::Window)));
        QVERIFY(l.root()->findChild<QPushButton*>(u"start_button"_qs)->isEnabled());
        // Restoring the window must not repeat the notice, so the count is still the one from the
        // crash.
        QCOMPARE(notices.size(), 1);
    }

    void quit_from_the_tray_stops_the_server()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("no system tray on this display (run under tests/support/with_tray.sh)");
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->show();
        l.server().start_server();
        QVERIFY(l.server().is_server_running());
        l.tray().show_in_tray();
        // The spy and the clock are in place before the click, so that the end of the main loop
        // cannot be missed and the whole quit is timed.
        QSignalSpy ended(&l, &VelmoraLauncher::main_loop_ended);
        QElapsedTimer clock;
        clock.start();
        menu_action(l.tray().tray_icon()->contextMenu(), u"❌ Quit"_qs)->trigger();
        QVERIFY(ended.wait(10000));
        // The main loop may not end sooner than a second after the click, and by then the server
        // has to be down.
        QVERIFY(clock.elapsed() >= 1000);
        QVERIFY(!l.server().is_server_running());
        // Quitting from the tray asks nothing, even with a server running.
        QVERIFY(fx.prompts.shown.isEmpty());
        QVERIFY(fx.echo_messages().contains(u"\u2705 Server stopped"_qs));
    }

    // Last of all: it ends the display's tray host.
    void tray_loss_gives_the_window_back()
    {
        const qint64 tray_host = qEnvironmentVariableIntValue("VELMORA_TRAYER_PID");
        // An unset or unreadable variable gives 0. That must not reach kill(), where 0 means the
        // caller's whole process group and a negative number means a group or every process it may
        // signal.
        if (!QSystemTrayIcon::isSystemTrayAvailable() || tray_host <= 0)
            QSKIP("needs a tray host this test may end (run under tests/support/with_tray.sh)");
        InstallationFixture fx;
        VelmoraLauncher& l = *fx.launcher;
        l.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.root()));
        l.tray().show_in_tray();
        QVERIFY(l.tray().is_in_tray());
        // tray_icon() is null while the launcher is not in the tray, so the pointer is tested
        // before it is used.
        QTRY_VERIFY(l.tray().tray_icon() && l.tray().tray_icon()->isVisible());

        ::kill(pid_t(tray_host), SIGTERM);
        // Nobody clicks anything here: the launcher has to notice the loss by itself and show the
        // window within ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(l.root()->isVisible(), 10000);
        QVERIFY(!l.tray().is_in_tray());
        QVERIFY(fx.echo_messages().contains(u"\u274C Tray icon stopped: the system tray went away"_qs));
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
