/*
 * Qt Test cases for the launcher's main window and its console: layout, logo, window placement,
 * readable colours, log output and saving, closing, and the rule of one launcher per session. Most
 * of them build a LauncherFixture, act through the launcher's objects or its named widgets and
 * compare the console lines or recorded prompts. The placement and colour rules are also called
 * directly with fixed numbers, so that they do not depend on the screen or theme in use. The last
 * two cases run the real executable in an environment of their own and judge it by its output and
 * exit status.
 */
#include "launcher/settings/launcher_preferences.h"
#include "launcher/ui/readable_colour.h"
#include "launcher/ui/window_placement.h"
#include "launcher_fixture.h"
#include "launcher/server/crash_restarter.h"
#include "launcher/settings/launcher_preferences.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QRegularExpression>
#include <unistd.h>

namespace {

const QString info = u"\u2139\uFE0F  "_qs;

// Runs `body` with the process's current folder set to `dir`.
template <typename F>
void in_folder(const QString& dir, F body)
{
    // The folder belongs to the whole process, so it is put back afterwards. A failed check inside
    // the body returns from the body alone and still reaches the last line; an exception would
    // not.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir);
    body();
    QDir::setCurrent(before);
}

}  // namespace

class TestLauncherWindow : public QObject {
    Q_OBJECT
private slots:
    void window_layout()
    {
        LauncherFixture fx;
        LauncherWindow* root = fx.launcher->root();
        QCOMPARE(root->windowTitle(), u"Velmora - Launcher & Control Panel"_qs);
        // 900 x 700 where the screen has room, centred; never beyond its usable area.
        const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
        // The expected values come from the placement functions themselves, because the size of
        // the screen is not known here. Their arithmetic is checked with fixed numbers in
        // windows_fit_the_screen.
        QCOMPARE(root->size(), fitted_size(QSize(900, 700), usable));
        // boundedTo takes the smaller value in each direction. If only 600 pixels of height were
        // left, the minimum would be 850 x 600, as a minimum above the actual size would force the
        // window off the screen.
        QCOMPARE(root->minimumSize(), QSize(850, 650).boundedTo(root->size()));
        QCOMPARE(root->geometry(), centred_in(root->size(), usable));
        // geometry() leaves out the frame drawn by the window manager, so an allowance for it is
        // added around the rectangle.
        QVERIFY(usable.contains(root->geometry().marginsAdded(window_frame_allowance)));

        QTabWidget* tabs = fx.launcher->notebook();
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), u"🚀 Server Control"_qs);
        QCOMPARE(tabs->tabText(1), u"⚙️ Configuration"_qs);
        QCOMPARE(tabs->tabText(2), u"📝 Logs"_qs);

        // Widgets are found by object name. An unknown name gives a null pointer, which the checks
        // below use directly, so renaming a widget in the launcher means renaming it here.
        auto button = [&](const char* name) {
            return root->findChild<QPushButton*>(QString::fromLatin1(name));
        };
        QCOMPARE(button("start_button")->text(), u"🎵 Start Server"_qs);
        QVERIFY(button("start_button")->isEnabled());
        QCOMPARE(button("stop_button")->text(), u"⏹ Stop Server"_qs);
        // Stop and restart need a running server, so both are disabled in a launcher that has just
        // started.
        QVERIFY(!button("stop_button")->isEnabled());
        QCOMPARE(button("restart_button")->text(), u"🔄 Restart Server"_qs);
        QVERIFY(!button("restart_button")->isEnabled());
        QCOMPARE(button("open_folder_button")->text(), u"📁 Open Project Folder"_qs);
        QCOMPARE(button("system_info_button")->text(), u"📊 System Info"_qs);
        QCOMPARE(button("tray_button")->text(), u"📍 Minimize to Tray"_qs);
        QCOMPARE(button("clear_logs_button")->text(), u"🗑 Clear Logs"_qs);
        QCOMPARE(button("save_logs_button")->text(), u"💾 Save Logs"_qs);
        QCOMPARE(root->findChild<QLabel*>(u"status_label"_qs)->text(), u"🔴 Server Stopped"_qs);
        QVERIFY(root->findChild<QLabel*>(u"url_label"_qs)->text().isEmpty());
        QVERIFY(fx.launcher->console().auto_scroll());
        QVERIFY(fx.launcher->keys().api_keys_list().isEmpty());
        // The console starts after the database lines, with the installation line; on a fresh
        // database the wizard opens and the settings load once more.
        QCOMPARE(fx.console_lines(),
                 (QStringList{info + u"Using current directory as installation path"_qs,
                              info + u"Configuration loaded with encryption support"_qs,
                              info + u"Configuration loaded with encryption support"_qs}));
    }

    void header_logo_data()
    {
        QTest::addColumn<QByteArray>("logo");  // "" = no file
        QTest::addColumn<bool>("shows_image");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("not an image") << QByteArray("this is not a png") << false;
        // The length is given because the bytes contain zeros, at which the constructor would
        // otherwise stop. The 16 bytes are the 8-byte PNG signature and the first 8 of the header
        // chunk: enough to be recognised as a PNG, not enough to be decoded.
        QTest::newRow("truncated png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
        // This text is a marker, not file content: header_logo draws a real picture when it sees
        // it.
        QTest::newRow("real png") << QByteArray("png") << true;
    }
    void header_logo()
    {
        QFETCH(QByteArray, logo);
        QFETCH(bool, shows_image);
        QTemporaryDir dir;
        if (logo == "png") {
            // Deliberately not square: the label is expected to hold exactly 64 x 64, so the
            // picture's proportions are not kept. The pixels of a new QImage are uninitialised,
            // hence the fill.
            QImage image(300, 200, QImage::Format_ARGB32);
            image.fill(Qt::red);
            QVERIFY(image.save(dir.filePath(u"logo.png"_qs)));
        } else if (!logo.isEmpty()) {
            QFile f(dir.filePath(u"logo.png"_qs));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(logo);
        }
        // The launcher looks for logo.png in the current folder, so the fixture has to be built
        // while that folder is set.
        in_folder(dir.path(), [&] {
            LauncherFixture fx;
            QWidget* root = fx.launcher->root();
            auto* image = root->findChild<QLabel*>(u"logo_label"_qs);
            // Without a usable picture the label is not created at all, rather than left empty.
            // The two texts have to be there in each case.
            QCOMPARE(image != nullptr, shows_image);
            if (image)
                QCOMPARE(image->pixmap().size(), QSize(64, 64));
            QCOMPARE(root->findChild<QLabel*>(u"title_label"_qs)->text(), u"Velmora"_qs);
            QCOMPARE(root->findChild<QLabel*>(u"subtitle_label"_qs)->text(),
                     u"Real-time AI Music Generation Control Panel"_qs);
        });
    }

    void log_reaches_echo_and_console()
    {
        LauncherFixture fx;
        // Both outputs are emptied of the start-up lines, so that the four messages can be
        // compared by position.
        fx.launcher->console().log_text()->clear();
        fx.echoed->clear();
        fx.launcher->log(u"plain"_qs);
        fx.launcher->log(u"done"_qs, LogLevel::Success);
        fx.launcher->log(u"careful"_qs, LogLevel::Warning);
        fx.launcher->log(u"broken"_qs, LogLevel::Error);
        const QStringList expected{info + u"plain"_qs, u"\u2705 done"_qs,
                                   u"\u26A0\uFE0F  careful"_qs, u"\u274C broken"_qs};
        QCOMPARE(fx.console_lines(), expected);
        const QStringList echoed = fx.echo_lines();
        QCOMPARE(echoed.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(QRegularExpression(u"^\\[\\d\\d:\\d\\d:\\d\\d\\] "_qs).match(echoed[i]).hasMatch());
            // The echo puts a time before the line and the console does not. "[12:34:56] " is 11
            // characters long, and what follows has to equal the console's line.
            QCOMPARE(echoed[i].mid(11), expected[i]);
        }

        // Each level has its colour in the console, shaded for the console's base.
        QTextBlock block = fx.launcher->console().log_text()->document()->firstBlock();
        const QPalette& palette = fx.launcher->console().log_text()->palette();
        for (LogLevel level : {LogLevel::Info, LogLevel::Success, LogLevel::Warning, LogLevel::Error}) {
            // Each line is a text block of its own. The levels are listed in the order in which
            // they were logged, so block and level advance together.
            QCOMPARE(block.begin().fragment().charFormat().foreground().color(), log_level_colour(level, palette));
            block = block.next();
        }
    }

    // Lines from other threads reach the console in call order, and a UI-thread line logged
    // after them comes after them.
    // A window asks for its size and gets it when the screen's usable area has room, less when
    // not; its title bar stays on the screen.
    void windows_fit_the_screen_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        const QMargins f = window_frame_allowance;
        // The expected places fit a frame allowance of 16 pixels across and 40 down in total:
        // (1920 - 900 - 16) / 2 = 502 and (1040 - 700 - 40) / 2 = 150. Adding the left and top
        // margins leads from the corner of the frame to that of the window. A change to the
        // allowance therefore changes these numbers too.
        QTest::newRow("full HD, 100 %") << QSize(900, 700) << QRect(0, 0, 1920, 1040)
                                        << QRect(502 + f.left(), 150 + f.top(), 900, 700);
        // 1366 x 768 at 125 % leaves 1093 x 614 logical pixels, less a 30 px panel.
        QTest::newRow("1366x768 at 125 %") << QSize(900, 700) << QRect(0, 30, 1093, 584)
                                           << QRect(88 + f.left(), 30 + f.top(), 900, 584 - f.top() - f.bottom());
        // Width and height are treated separately: 650 is kept and centred at (911 - 650 - 16) / 2
        // = 122, while 900 is cut to the height available.
        QTest::newRow("wizard at 150 %") << QSize(650, 900) << QRect(0, 0, 911, 512)
                                         << QRect(122 + f.left(), f.top(), 650, 512 - f.top() - f.bottom());
        // A screen to the left of the first has negative coordinates, so centring must count from
        // the screen's own origin: -1280 + 382, where 382 is (1280 - 500 - 16) / 2.
        QTest::newRow("second screen on the left") << QSize(500, 400) << QRect(-1280, 0, 1280, 1024)
                                                   << QRect(-1280 + 382 + f.left(), 292 + f.top(), 500, 400);
    }
    void windows_fit_the_screen()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        // The size is settled first and the position is worked out from it; centring the wanted
        // size could put the title bar above the screen.
        const QRect rect = centred_in(fitted_size(wanted, available), available);
        QCOMPARE(rect, placed);
        QVERIFY(available.contains(rect.marginsAdded(window_frame_allowance)));
    }

    // The main window comes back where it was left on the same screen, pulled inside the
    // screen when the screen has since become smaller.
    void window_place_is_restored()
    {
        // The area in which the window itself may lie once room for its frame is taken off the
        // screen's usable area.
        const QRect room =
            QGuiApplication::primaryScreen()->availableGeometry().marginsRemoved(window_frame_allowance);
        QString ini;
        {
            LauncherFixture fx;
            ini = launcher_ini_path(fx.db_path());
            LauncherWindow* root = fx.launcher->root();
            // Moved to the top left corner of the screen, at its smallest size.
            const QRect left_at(room.topLeft(), root->minimumSize());
            // If the window already stood there, the check after the restart would pass even with
            // nothing saved.
            QVERIFY(left_at != root->geometry());
            root->show();
            // The window has to be really on the screen before it is moved, so that the geometry
            // set next is applied to a shown window.
            QVERIFY(QTest::qWaitForWindowExposed(root));
            root->setGeometry(left_at);
            root->hide();  // saves at once what a move would save half a second later
            // Just the group of the key is fixed here, so the key is taken from the file, where it
            // has to be the first.
            const QString key = QSettings(ini, QSettings::IniFormat).allKeys().value(0);
            QVERIFY2(key.startsWith(u"main_window/"_qs), qPrintable(key));
            QCOMPARE(QSettings(ini, QSettings::IniFormat).value(key).toRect(), left_at);

            // The same home, started again: the window is where it was left.
            fx.launcher.reset();
            fx.start();
            QCOMPARE(fx.launcher->root()->geometry(), left_at);
            // Starting up places the window as well, and that must not replace the saved rectangle
            // with another one.
            QCOMPARE(QSettings(ini, QSettings::IniFormat).value(key).toRect(), left_at);
        }
        // A window that is small enough keeps its size and is moved by the shortest way: from far
        // beyond the lower right, its corner ends on the corner of the permitted area.
        QCOMPARE(restored_rect(QRect(5000, 5000, 400, 300), QRect(0, 0, 1366, 738)).bottomRight(),
                 QRect(0, 0, 1366, 738).marginsRemoved(window_frame_allowance).bottomRight());
        // Too large in both directions, so it is shrunk to the whole permitted area; moving it
        // alone could not bring it inside.
        QCOMPARE(restored_rect(QRect(10, 40, 3000, 2000), QRect(0, 0, 1366, 738)).size(),
                 QRect(0, 0, 1366, 738).marginsRemoved(window_frame_allowance).size());
    }

    // Under a dark palette every named colour is shaded to 4.5:1 against the base it is drawn
    // on; under the light one the hues stay.
    void colours_are_readable_on_the_theme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void colours_are_readable_on_the_theme()
    {
        QFETCH(bool, dark);
        // The palette belongs to the application and so to the tests that run later, which is why
        // it is kept here and set again below.
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        } else {
            palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::Text, Qt::black);
        }
        // Set before the fixture is built, so that the widgets are created and the lines are
        // coloured under this palette.
        QApplication::setPalette(palette);
        {
            LauncherFixture fx;
            fx.launcher->log(u"plain"_qs);
            fx.launcher->log(u"done"_qs, LogLevel::Success);
            fx.launcher->log(u"careful"_qs, LogLevel::Warning);
            fx.launcher->log(u"broken"_qs, LogLevel::Error);
            QPlainTextEdit* view = fx.launcher->console().log_text();
            const QColor base = view->palette().color(QPalette::Base);
            // The unshaded colour of each level, in the order of the four messages above: info,
            // success, warning, error.
            const QList<QColor> named{Qt::black, QColor(0, 0x64, 0), QColor(0xFF, 0xA5, 0), Qt::red};
            QTextBlock block = view->document()->lastBlock();
            // Start-up lines come before the four messages, so the search runs backwards from the
            // end to the first of them.
            while (block.isValid() && !block.text().endsWith(u"plain"_qs))
                block = block.previous();
            for (int i = 0; i < named.size(); ++i, block = block.next()) {
                const QColor colour = block.begin().fragment().charFormat().foreground().color();
                // 4.5:1 is the WCAG minimum for normal text. The light theme needs shading too: on
                // white, orange reaches only about 2:1 and pure red about 4:1.
                QVERIFY2(contrast_ratio(colour, base) >= 4.5, qPrintable(block.text() + u' ' + colour.name()));
                // Black has no hue, for which Qt returns -1, so the info line is left out. The two
                // degrees of tolerance allow for rounding, since a shade is stored as whole RGB
                // values.
                if (i > 0)  // the named hues stay, only their shade changes
                    QVERIFY2(std::abs(colour.toHsl().hslHue() - named[i].toHsl().hslHue()) <= 2,
                             qPrintable(colour.name()));
            }
            // The labels of the windows: status, address, grey notes.
            auto* status = fx.launcher->root()->findChild<QLabel*>(u"status_label"_qs);
            auto* help = fx.launcher->root()->findChild<QLabel*>(u"hf_help_label"_qs);
            // Labels are drawn on the window's colour and not on the base of the text view, so
            // they are measured against a different background.
            for (QLabel* label : {status, help})
                QVERIFY2(contrast_ratio(label->palette().color(QPalette::WindowText), palette.color(QPalette::Window)) >= 4.5,
                         qPrintable(label->objectName()));
        }
        QApplication::setPalette(before);
        // The rule itself: readable colours stay as they are, others keep their hue.
        QCOMPARE(readable_shade(QColor(0, 0x64, 0), Qt::white), QColor(0, 0x64, 0));
        // Pure blue on white has a contrast of about 8.6:1, well above the limit, so it has to
        // come back unchanged.
        QCOMPARE(readable_shade(Qt::blue, Qt::white), QColor(Qt::blue));
        // Pure red on this dark base reaches about 4.2:1, just short of 4.5, so it has to be
        // lightened, with its hue still at 0.
        const QColor red_on_dark = readable_shade(Qt::red, QColor(0x1e, 0x1e, 0x1e));
        QVERIFY(contrast_ratio(red_on_dark, QColor(0x1e, 0x1e, 0x1e)) >= 4.5);
        QCOMPARE(red_on_dark.hslHue(), 0);
    }

    void log_from_threads_keeps_order()
    {
        LauncherFixture fx;
        fx.launcher->console().log_text()->clear();
        fx.echoed->clear();
        fx.launcher->log(u"first"_qs);
        // The lambda uses the fixture by reference, which holds because the test waits for the
        // thread to end before it goes on.
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 200; ++i)
                fx.launcher->log(u"worker "_qs + QString::number(i));
        });
        worker->start();
        // This blocks the UI thread while the worker logs, so logging must not wait for the UI
        // thread: if it did, both would stand still until the ten seconds ran out.
        QVERIFY(worker->wait(10000));
        delete worker;
        // Logged at once, with no event loop run since the worker ended. Lines still pending from
        // the worker have to be written to the console first, or this one would overtake them.
        fx.launcher->log(u"last"_qs);
        QStringList expected{info + u"first"_qs};
        for (int i = 0; i < 200; ++i)
            expected << info + u"worker "_qs + QString::number(i);
        expected << info + u"last"_qs;
        QCOMPARE(fx.console_lines(), expected);
        QStringList echoed;
        // Removes the 11 characters of the time stamp, leaving text that can be compared with the
        // console's lines.
        for (const QString& l : fx.echo_lines())
            echoed << l.mid(11);
        QCOMPARE(echoed, expected);
    }

    void auto_scroll_follows_the_end_only_when_ticked()
    {
        LauncherFixture fx;
        // A scroll range depends on the laid-out size of the view, so the window has to be shown
        // first.
        fx.launcher->root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.launcher->root()));
        // Switches to the Configuration page, so the lines arrive while the Logs page is not the
        // current one, and the view has to follow the end all the same.
        fx.launcher->notebook()->setCurrentIndex(1);
        for (int i = 0; i < 300; ++i)
            fx.launcher->log(u"line "_qs + QString::number(i));
        QScrollBar* bar = fx.launcher->console().log_text()->verticalScrollBar();
        // With nothing to scroll, value and maximum would both be 0 and the next check would pass
        // without saying anything.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        fx.launcher->root()->findChild<QCheckBox*>(u"auto_scroll"_qs)->setChecked(false);
        // Scrolled to the top by hand, like a user reading old lines; the lines that follow must
        // not pull the view away.
        bar->setValue(0);
        for (int i = 0; i < 50; ++i)
            fx.launcher->log(u"more "_qs + QString::number(i));
        QCOMPARE(bar->value(), 0);
    }

    void clear_leaves_one_line()
    {
        LauncherFixture fx;
        fx.launcher->log(u"a"_qs);
        fx.launcher->log(u"b"_qs, LogLevel::Error);
        // The message is logged after the console has been emptied, which is why it is the one
        // line left.
        fx.launcher->console().clear_logs();
        QCOMPARE(fx.console_lines(), QStringList{info + u"Logs cleared"_qs});
    }

    void save_logs_writes_utf8()
    {
        LauncherFixture fx;
        fx.launcher->log(u"Käse 🎵 ok"_qs, LogLevel::Success);
        // Taken before saving, because the save adds a line about itself to the console, and that
        // line is not part of the file.
        const QString before = fx.launcher->console().log_text()->toPlainText();
        QTemporaryDir dir;
        const QString target = dir.filePath(u"session.log"_qs);
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));  // an existing longer file is replaced whole
        old.close();

        // A queued path is the answer to the file dialog, just as a queued bool answers a
        // question.
        fx.prompts.queue(target);
        fx.launcher->console().save_logs();
        QCOMPARE(fx.prompts.shown.size(), 1);
        const auto& dialog = fx.prompts.shown[0].request;
        QCOMPARE(dialog.title, u"Save Logs"_qs);
        QCOMPARE(dialog.default_extension, u".log"_qs);
        QCOMPARE(dialog.filters.size(), 2);
        QCOMPARE(dialog.filters[0].label, u"Log files"_qs);
        QCOMPARE(dialog.filters[0].pattern, u"*.log"_qs);
        QCOMPARE(dialog.filters[1].label, u"Text files"_qs);
        QCOMPARE(dialog.filters[1].pattern, u"*.txt"_qs);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Compared as bytes: this covers the umlaut and the emoji as UTF-8 and shows that nothing
        // of the longer old file is left behind the new text.
        QCOMPARE(saved.readAll(), before.toUtf8());
        QCOMPARE(fx.console_lines().last(), u"\u2705 Logs saved to "_qs + target);

        // Cancelled: nothing happens.
        const QString text = fx.launcher->console().log_text()->toPlainText();
        // Nothing is queued this time, which the scripted prompts treat as a cancelled dialog. Not
        // even a log line may follow.
        fx.launcher->console().save_logs();
        QCOMPARE(fx.launcher->console().log_text()->toPlainText(), text);
    }

    void save_logs_to_unwritable_folder()
    {
        LauncherFixture fx;
        fx.launcher->log(u"keep me"_qs);
        const QString before = fx.launcher->console().log_text()->toPlainText();
        QTemporaryDir dir;
        // The folder does not exist and saving does not create it, so opening the file fails. This
        // also works when the tests run as root, whom permission bits would not stop.
        const QString target = dir.filePath(u"missing-folder/out.log"_qs);
        fx.prompts.queue(target);
        fx.launcher->console().save_logs();
        QVERIFY(!QFile::exists(target));
        const QStringList lines = fx.console_lines();
        QVERIFY2(lines.last().startsWith(u"\u274C Error saving logs: "_qs), qPrintable(lines.last()));
        // The error is added after the existing text, so the log the user could not save is still
        // in the window.
        QVERIFY(fx.launcher->console().log_text()->toPlainText().startsWith(before));
    }

    void system_info_box()
    {
        LauncherFixture fx;
        fx.launcher->show_system_info();
        QCOMPARE(fx.prompts.shown.size(), 1);
        QCOMPARE(fx.prompts.shown[0].kind, u"info"_qs);
        QCOMPARE(fx.prompts.shown[0].title, u"System Information"_qs);
        const QString text = fx.prompts.shown[0].text;
        // Only the fixed parts are compared, as the system's version and the like vary from
        // machine to machine. The box has to end with a line break and four spaces after the path.
        QVERIFY(text.startsWith(u"System Information:\n\n    Operating System:\n    Linux "_qs));
        QVERIFY(text.contains(u"\n    Directory: "_qs + QDir::currentPath() + u'\n'));
        QVERIFY(text.endsWith(u"\n    Database: "_qs + fx.db_path() + u"\n    "_qs));
    }

    void closing_without_server_quits_at_once()
    {
        LauncherFixture fx;
        // The launcher announces the end of its main loop by this signal, so the test can see that
        // it would quit without running that loop.
        QSignalSpy ended(fx.launcher.get(), &VelmoraLauncher::main_loop_ended);
        fx.launcher->on_closing();
        QCOMPARE(ended.count(), 1);
        QVERIFY(fx.prompts.shown.isEmpty());
    }

    // "Restart the server after a crash": off at first, kept in launcher.ini, read again at start.
    void restart_after_crash_setting()
    {
        LauncherFixture fx;
        auto* box = fx.launcher->root()->findChild<QCheckBox*>(u"restart_after_crash_box"_qs);
        QVERIFY(box);
        QCOMPARE(box->text(), u"Restart the server after a crash"_qs);
        QVERIFY(!box->isChecked());
        QVERIFY(!fx.launcher->restarter().enabled());
        // Changing the state from code emits the same toggled signal as a click, so this takes the
        // path of a user's choice.
        box->setChecked(true);
        QVERIFY(fx.launcher->restarter().enabled());
        QCOMPARE(fx.console_lines().last(), u"\u2705 Restart after a crash: on"_qs);
        // A separate object reads the file while the launcher is still running, so the choice must
        // be written when it is made, not on exit.
        QVERIFY(LauncherPreferences(launcher_ini_path(fx.db_path())).restart_after_crash());

        // The new launcher starts from the same database path and so from the same launcher.ini;
        // both the restarter and the box have to follow the file.
        fx.launcher.reset();
        fx.start();
        QVERIFY(fx.launcher->restarter().enabled());
        QVERIFY(fx.launcher->root()->findChild<QCheckBox*>(u"restart_after_crash_box"_qs)->isChecked());
    }

    // One launcher per session, between real processes: a second start hands its arguments to
    // the first and ends with 0; once the first is gone (even killed), a start runs again.
    void second_start_goes_to_the_first()
    {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(u"run"_qs));
        // A runtime folder has to be private to its owner under the XDG rules. Giving the test one
        // of its own also keeps it apart from a launcher that may be running in the user's
        // session.
        QFile::setPermissions(home.filePath(u"run"_qs), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        env.insert(u"XDG_CONFIG_HOME"_qs, home.filePath(u".config"_qs));
        env.insert(u"XDG_RUNTIME_DIR"_qs, home.filePath(u"run"_qs));
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        const QString exe = qEnvironmentVariable("VELMORA_LAUNCHER_EXE");
        // Starts share one environment and one working folder, so the processes agree on where to
        // look for each other.
        auto start = [&](QProcess& p, const QStringList& arguments) {
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(home.path());
            p.start(exe, arguments);
            QVERIFY(p.waitForStarted(10000));
        };
        // Output arrives in pieces, so it is collected in `seen`, where a text split over two
        // reads is still found and later checks can look at earlier lines. It gives up after about
        // 30 seconds and then returns false.
        auto wait_for_line = [](QProcess& p, const QByteArray& text, QByteArray& seen) {
            QElapsedTimer clock;
            clock.start();
            while (!seen.contains(text) && clock.elapsed() < 30000) {
                p.waitForReadyRead(200);
                seen += p.readAllStandardOutput();
            }
            return seen.contains(text);
        };

        QProcess first;
        QByteArray first_out;
        start(first, {});
        // The second may only start once the first is up; otherwise it would be open which of them
        // is the first.
        QVERIFY(wait_for_line(first, "Velmora Launcher started", first_out));

        QProcess second;
        // "--" ends the launcher's own options, and it is not among the arguments handed over. The
        // last argument contains a space and has to arrive as one item.
        start(second, {u"--"_qs, u"hello"_qs, u"two words"_qs});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QByteArray second_out = second.readAllStandardOutput();
        QVERIFY2(!second_out.contains("Velmora Launcher started"), second_out.constData());
        // The message names the process id of the running launcher, which ties it to the first
        // process and not to just any other one.
        const QByteArray handed_over = "velmora-launcher: already running (process "
                                       + QByteArray::number(first.processId()) + ')';
        QVERIFY2(second_out.startsWith(handed_over),
                 second_out.constData());
        QVERIFY(wait_for_line(first, "Arguments passed by the other start: ['hello', 'two words']", first_out));
        // Checked without waiting, so this line has to be in what was read up to the arguments
        // line.
        QVERIFY(first_out.contains("Another start of the launcher brought this window to the front"));

        // Killed outright, the first leaves its lock and socket behind: they do not count.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QProcess third;
        QByteArray third_out;
        // The first could not clean up after a kill, so the third has to notice that the owner of
        // the lock is gone and start as if it were alone.
        start(third, {});
        QVERIFY2(wait_for_line(third, "Velmora Launcher started", third_out), third_out.constData());
        // A request to end, unlike the kill above. The wait makes sure that the process is gone
        // before its home folder is deleted.
        third.terminate();
        QVERIFY(third.waitForFinished(15000));
    }

    // The real program, started without any way to tell the login name: a clear message on
    // standard error and a plain failure status, not a crash.
    void no_login_name_stops_with_a_message()
    {
        // Only root may switch to another user id, so for other users the test is skipped and does
        // not count as failed.
        if (geteuid() != 0)
            QSKIP("needs root to run the launcher under a user id without an account");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variables that can supply a login name go first. The user id used below has no
        // account to look a name up in, so no source is left.
        for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"})
            env.remove(QString::fromLatin1(name));
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        // A home the account-less user may write, so the failure is the login name alone.
        QTemporaryDir home;
        // Qt's permission flags are hexadecimal, one digit each for owner, user, group and others,
        // so 0x7777 grants all of them everything. A temporary folder is otherwise open to its
        // creator alone, here root.
        QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7777));
        env.insert(u"HOME"_qs, home.path());
        // With the variable gone the configuration goes below HOME, instead of into a folder of
        // root's that the other user may not write.
        env.remove(u"XDG_CONFIG_HOME"_qs);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        // setpriv replaces itself with the launcher instead of starting a child, so the exit
        // status and output read below are the launcher's own. Changing the group also requires
        // saying what happens to the supplementary groups.
        p.start(u"setpriv"_qs, {u"--reuid=54321"_qs, u"--regid=54321"_qs, u"--clear-groups"_qs,
                                qEnvironmentVariable("VELMORA_LAUNCHER_EXE")});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(u"velmora-launcher: cannot start: "_qs) && err.contains(u"login name"_qs),
                 qPrintable(err));
        // The failure has to come before the launcher reports that it has started.
        QVERIFY(!p.readAllStandardOutput().contains("Velmora Launcher started"));
    }
};

// QTEST_MAIN creates the application object before the tests run; the widgets, the screen and the
// palette used above all need it.
QTEST_MAIN(TestLauncherWindow)
#include "test_launcher_window.moc"
