/*
 * Drives the installer's main window through its public methods and its widgets, then compares
 * what a user would see: texts, colours, geometry, log lines and progress. A test that needs a
 * window makes its own InstallerFixture, which is given the operating system, the rights, the
 * machine and the tools, and which also holds the queued prompt answers and the elevation result.
 * Widgets are found by object name, and option values are read through the installer's
 * OptionState, so both sides of a binding can be compared. A slot ending in _data fills a table,
 * and the slot of the same name runs once for each row. Where an installation runs, the steps are
 * replaced by small lambdas first, and a signal spy waits for the end.
 */
#include "installer_fixture.h"
#include "installer/steps/install_recorder.h"
#include "installer/program_start.h"
#include "installer/ui/window_fit.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>

namespace {

// The second code point is an invisible variation selector that asks for the emoji form. Written
// as an escape it stays visible in the source; a prefix without it would look alike in an editor
// and still fail the exact comparisons.
const QString info = u"\u2139\uFE0F "_qs;
const QString warning = u"\u26A0\uFE0F "_qs;

// The four lines the log box holds right after construction on the default fixture. Tests that add
// lines of their own skip them with mid(4), so a change in the number of summary lines has to be
// carried over there too.
QStringList summary_for_cpu_machine()
{
    return {info + u"🎵 Velmora Installer v1.0"_qs, info + u"🖥️ System: Linux 6.1.0-18-amd64"_qs,
            info + u"💾 RAM: 16.0 GB"_qs, info + u"🎯 Recommendation: CPU Installation"_qs};
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared, so moving a slot also changes what has run in the process before it.
class TestInstallerWindow : public QObject {
    Q_OBJECT
private slots:
    void window_layout()
    {
        InstallerFixture fx;
        fx.build();
        QMainWindow* root = fx.window.get();
        QCOMPARE(root->windowTitle(), u"Velmora - Full Installer"_qs);
        // The expected geometry is worked out from the real primary screen with the same function
        // the window is expected to follow, so this passes on any display. The figures themselves
        // are checked in window_fits_the_screen.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const WindowFit fit = fit_installer_window(screen->geometry(), screen->availableGeometry());
        QCOMPARE(root->size(), fit.size);
        QCOMPARE(root->minimumSize(), fit.minimum);
        QCOMPARE(root->pos(), fit.position);
        // Install and Cancel never scroll out of sight.
        auto* area = fx.find<QScrollArea>(u"scroll_area"_qs);
        QVERIFY(!area->isAncestorOf(fx.find<QPushButton>(u"install_button"_qs)));
        QVERIFY(!area->isAncestorOf(fx.find<QPushButton>(u"cancel_button"_qs)));

        QStringList boxes;
        // The list is compared as a whole and in order, so a box that is missing, extra, renamed
        // or found in another place fails.
        for (const QGroupBox* box : root->findChildren<QGroupBox*>())
            boxes << box->title();
        QCOMPARE(boxes, (QStringList{u"🖥️ System Information"_qs, u"🔧 Prerequisites Status"_qs,
                                     u"📁 Installation Paths"_qs, u"⚙️ Options"_qs, u"📊 Progress"_qs,
                                     u"📝 Installation Log"_qs}));
        QCOMPARE(fx.find<QLabel>(u"title_label"_qs)->text(), u"Velmora"_qs);
        QCOMPARE(fx.find<QLabel>(u"subtitle_label"_qs)->text(),
                 u"Full Installer - Real-time AI music generation VST3 plugin for live performance"_qs);
        QCOMPARE(fx.find<QLabel>(u"system_info_label"_qs)->text(),
                 u"OS: Linux 6.1.0-18-amd64\nCPU: 12th Gen Intel(R) Core(TM) i7-12700K (12 cores, 20 threads)\n"
                 "RAM: 16.0 GB\nGPU: None"_qs);
        // Object name and label of each check box. The loop gathers the ticks in the same order,
        // so the defaults can be compared in one go afterwards.
        const QList<QPair<const char*, QString>> options{
            {"run_benchmark_check", u"🧪 Run a performance benchmark"_qs},
            {"auto_copy_vst_check", u"📋 Automatically copy VST"_qs},
            {"start_after_install_check", u"🚀 Start the server after installation"_qs},
            {"skip_vst_build_check", u"⬇️ Skip VST compilation (manual download required)"_qs}};
        QList<bool> ticked;
        for (const auto& [name, text] : options) {
            auto* box = fx.find<QCheckBox>(QString::fromLatin1(name));
            QCOMPARE(box->text(), text);
            ticked << box->isChecked();
        }
        // The defaults in the order of the table above: benchmark and copying are on, starting the
        // server and skipping the build are off.
        QCOMPARE(ticked, (QList<bool>{true, true, false, false}));
        QCOMPARE(fx.find<QLabel>(u"skip_vst_note"_qs)->text(),
                 u"      💡 You'll need to manually download the VST from releases"_qs);
        // Both default folders lie under the fixture's home folder, so the expected text is built
        // from it and does not depend on the account that runs the tests.
        QCOMPARE(fx.find<QLineEdit>(u"install_path_entry"_qs)->text(), fx.home.filePath(u"Velmora"_qs));
        QCOMPARE(fx.find<QLineEdit>(u"vst_path_entry"_qs)->text(), fx.home.filePath(u".vst3"_qs));
        QCOMPARE(fx.find<QPushButton>(u"install_path_browse"_qs)->text(), u"Browse"_qs);
        QCOMPARE(fx.find<QLabel>(u"status_label"_qs)->text(), u"Ready to install"_qs);
        QCOMPARE(fx.find<QProgressBar>(u"progress_bar"_qs)->value(), 0);
        QCOMPARE(fx.find<QPushButton>(u"install_button"_qs)->text(), u"🚀 Install Velmora"_qs);
        QVERIFY(fx.find<QPushButton>(u"install_button"_qs)->isEnabled());
        QCOMPARE(fx.find<QPushButton>(u"cancel_button"_qs)->text(), u"❌ Cancel"_qs);
        // Compares the whole log, so a further line written during construction fails here as
        // well.
        QCOMPARE(fx.log_lines(), summary_for_cpu_machine());
    }

    // Before the log box exists, notices go to the console with their prefix; the box starts
    // with the startup summary.
    // The window's own size where it fits with its title bar; else the room there is, centred.
    void window_fits_the_screen_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QPoint>("position");
        // The wanted 850×750 fits, so it is kept and centred on the whole screen, not on the part
        // the panel leaves free: (1920 - 850) / 2 = 535 and (1080 - 750) / 2 = 165. Centring in
        // the available area would give a y of 178.
        QTest::newRow("1920×1080") << QRect(0, 0, 1920, 1080) << QRect(0, 27, 1920, 1053) << QSize(850, 750)
                                   << QSize(800, 600) << QPoint(535, 165);
        // 1366×768 at 125 %, a panel of 27 logical pixels at the top.
        QTest::newRow("1366×768 at 125 %") << QRect(0, 0, 1093, 614) << QRect(0, 27, 1093, 587) << QSize(850, 547)
                                           << QSize(800, 547) << QPoint(116, 27);
        // Too low for 750, so the height becomes the available 666 less 40, which is 626, and y is
        // the top of the available area. The minimum height stays 600 because 626 is still above
        // it; in the row before, 587 - 40 = 547 pulls the minimum down as well, so it does not
        // exceed the size. The expected x agrees with (1066 - 850 - 10) / 2 = 103.
        QTest::newRow("1600×1000 at 150 %") << QRect(0, 0, 1066, 666) << QRect(0, 0, 1066, 666) << QSize(850, 626)
                                            << QSize(800, 600) << QPoint(103, 0);
        // The same width as the 125 % row but with the screen starting at x = 1920, so the
        // expected x is 1920 + 116 = 2036. Leaving out the screen's offset would put the window on
        // the first screen. With no panel the height is 614 - 40 = 574.
        QTest::newRow("second screen on the right")
            << QRect(1920, 0, 1093, 614) << QRect(1920, 0, 1093, 614) << QSize(850, 574) << QSize(800, 574)
            << QPoint(2036, 0);
    }
    void window_fits_the_screen()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        // Takes plain rectangles, so screens that are not attached to the test machine can be
        // tried without opening a window.
        const WindowFit fit = fit_installer_window(screen, available);
        QTEST(fit.size, "size");
        QTEST(fit.minimum, "minimum");
        QTEST(fit.position, "position");
    }

    void construction_reports_to_the_console_first()
    {
        // Version 12.2 lies just below the 12.3 the notice asks for, which makes the installer log
        // something while it is still being constructed and has no log box to write to.
        InstallerFixture fx(Os::MacOs, false, QString(), {u"python3"_qs}, mac_facts(u"12.2"_qs));
        fx.build();
        // value() gives an empty string when the list is too short, so missing console output
        // shows up as a failed comparison instead of an index assertion.
        const QStringList console = fx.console_lines();
        QCOMPARE(console.value(0), u"Detecting VST3 folder (initial scan, output to console):"_qs);
        QCOMPARE(console.value(1), u"  Checking: /Library/Audio/Plug-Ins/VST3 (Exists: False, IsDir: False)"_qs);
        // The time of day cannot be known beforehand, so only its shape is matched. The anchors
        // make the rest exact, and the brackets, dots and plus sign of the message are escaped
        // because they would otherwise act as pattern syntax.
        const QRegularExpression notice(
            u"^LOG \\(UI not ready\\): \\[\\d\\d:\\d\\d:\\d\\d\\] \u2139\uFE0F macOS 12\\.2 trop ancien pour MPS \\(nécessite 12\\.3\\+\\)$"_qs);
        QVERIFY2(notice.match(console.last()).hasMatch(), qPrintable(console.last()));
        QCOMPARE(fx.log_lines().value(0), info + u"🎵 Velmora Installer v1.0"_qs);
        // A notice already sent to the console is not repeated in the box once the box exists.
        QVERIFY(!fx.window->log_text()->toPlainText().contains(u"trop ancien"_qs));
    }

    void administrator_block_data()
    {
        // The operating system travels through the table as an int and is turned back with Os(os)
        // where the fixture is made.
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("block");  // warning, detail, button; empty: no block
        QTest::addColumn<QString>("install_path");  // "~" stands for the home folder
        QTest::newRow("Windows user")
            << int(Os::Windows) << false
            << QStringList{u"⚠️ Administrator privileges recommended for VST3 system installation"_qs,
                           u"(Required to install VST3 plugin to Program Files and system dependencies)"_qs,
                           u"Restart as administrator"_qs}
            << u"~/Velmora"_qs;
        // Rights on Windows change two things at once: the block disappears and the default folder
        // moves out of the home folder. For root on Linux, in the last row, only the block
        // disappears.
        QTest::newRow("Windows administrator") << int(Os::Windows) << true << QStringList()
                                               << u"C:/ProgramData/Velmora"_qs;
        QTest::newRow("macOS user")
            << int(Os::MacOs) << false
            << QStringList{u"⚠️ Administrator privileges recommended for system VST3 installation"_qs,
                           u"(Required to install VST3 plugin to /Library/Audio/Plug-Ins/VST3)"_qs,
                           u"Request administrator privileges"_qs}
            << u"~/Velmora"_qs;
        QTest::newRow("Linux user")
            << int(Os::Linux) << false
            << QStringList{u"⚠️ Administrator privileges recommended for system installation"_qs,
                           u"(Required to install VST3 plugin to /usr/lib/vst3 and system dependencies)"_qs,
                           u"Restart with sudo"_qs}
            << u"~/Velmora"_qs;
        QTest::newRow("Linux root") << int(Os::Linux) << true << QStringList() << u"~/Velmora"_qs;
    }
    void administrator_block()
    {
        QFETCH(int, os);
        QFETCH(bool, admin);
        QFETCH(QStringList, block);
        QFETCH(QString, install_path);
        InstallerFixture fx(Os(os), admin);
        VelmoraInstaller& installer = fx.build();
        QCOMPARE(installer.is_admin(), admin);
        // Only rows starting with "~" are rewritten. On Windows their separators become
        // backslashes too, so a home of /tmp/h gives \tmp\h\Velmora, while the administrator's
        // C:/ProgramData/Velmora is expected with forward slashes just as written.
        if (install_path.startsWith(u'~')) {
            install_path.replace(u'~', fx.home.path());
            if (Os(os) == Os::Windows)
                install_path.replace(u'/', u'\\');
        }
        QCOMPARE(installer.options().text(&InstallOptions::install_path).get(), install_path);
        if (block.isEmpty()) {
            // find() gives null for a name no widget has, so this shows that the block was not
            // made, rather than made and hidden.
            QVERIFY(!fx.find<QWidget>(u"admin_block"_qs));
        } else {
            QCOMPARE(fx.find<QLabel>(u"admin_warning"_qs)->text(), block[0]);
            QCOMPARE(fx.find<QLabel>(u"admin_detail"_qs)->text(), block[1]);
            QCOMPARE(fx.find<QPushButton>(u"admin_button"_qs)->text(), block[2]);
        }
        // run: the warning for a user without rights, then the loop until Cancel.
        QTimer::singleShot(0, fx.installer.get(), [&] { fx.find<QPushButton>(u"cancel_button"_qs)->click(); });
        // run() blocks in the event loop, so the click on Cancel has to be queued before the call;
        // the zero timer fires once the loop turns. The result is the status the loop was ended
        // with.
        QCOMPARE(installer.run(), 0);
        const QString last = fx.log_lines().last();
        // Compares two truth values, so it tests both directions: without rights the warning must
        // be the last line, and with rights the last line must be something else.
        QCOMPARE(last == warning + u"⚠️ Recommended admin privileges"_qs, !admin);
    }

    void prerequisite_rows_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QStringList>("rows");  // "text|colour|ticked|enabled" per row
        // Read "darkgreen|0|1" as dark green text, box not ticked, box enabled: a tool that is
        // present is not selected, but the user can still tick it. "0|0" marks a row the user
        // cannot select.
        const QString py = u"✅ Python 3.10+ - Already installed|darkgreen|0|1"_qs;
        const QString cm = u"✅ CMake 4.0.2+ - Already installed|darkgreen|0|1"_qs;
        const QString git = u"✅ Git - Already installed|darkgreen|0|1"_qs;
        const QString bt = u"✅ Visual Studio Build Tools - Already installed|darkgreen|0|1"_qs;
        // The tools on the search path in most rows. None of them stands for the Build Tools, yet
        // the Linux and macOS rows expect that row to say installed; only the Windows row offers
        // to install them.
        const QStringList present{u"python3"_qs, u"cmake"_qs, u"git"_qs, u"lspci"_qs};
        QTest::newRow("CPU only, all present")
            << int(Os::Linux) << u"cpu_only"_qs << present
            << QStringList{py, cm, git, bt, u"❌ CUDA Toolkit - No dedicated GPU detected|gray|0|0"_qs};
        QTest::newRow("nothing installed, Windows")
            << int(Os::Windows) << u"cpu_only"_qs << QStringList()
            << QStringList{u"📦 Python 3.10+ - Will be installed|darkorange|1|1"_qs,
                           u"📦 CMake 4.0.2+ - Will be installed|darkorange|1|1"_qs,
                           u"📦 Git - Will be installed|darkorange|1|1"_qs,
                           u"📦 Visual Studio Build Tools - Will be installed|darkorange|1|1"_qs,
                           u"❌ CUDA Toolkit - No dedicated GPU detected|gray|0|0"_qs};
        // Both tools are needed for this result. The next row keeps nvidia-smi, which still shows
        // the GPU, but drops nvcc, and the toolkit then counts as missing.
        QTest::newRow("NVIDIA with the toolkit")
            << int(Os::Linux) << u"nvidia"_qs << present + QStringList{u"nvidia-smi"_qs, u"nvcc"_qs}
            << QStringList{py, cm, git, bt, u"✅ CUDA Toolkit - Already installed|darkgreen|0|1"_qs};
        QTest::newRow("NVIDIA without the toolkit")
            << int(Os::Linux) << u"nvidia"_qs << present + QStringList{u"nvidia-smi"_qs}
            << QStringList{py, cm, git, bt, u"📦 CUDA Toolkit - Will be installed|darkorange|1|1"_qs};
        QTest::newRow("AMD") << int(Os::Linux) << u"amd_no_rocm"_qs << present
                             << QStringList{py, cm, git, bt,
                                            u"❌ CUDA Toolkit - AMD GPU detected (use ROCm instead)|orange|0|0"_qs};
        QTest::newRow("Intel") << int(Os::Linux) << u"intel_uhd"_qs << present
                               << QStringList{py, cm, git, bt,
                                              u"❌ CUDA Toolkit - Intel GPU detected (not supported)|gray|0|0"_qs};
        // nvcc is on the path here on purpose: the row still refuses the toolkit, so the kind of
        // GPU outweighs a toolkit that happens to be found.
        QTest::newRow("Apple") << int(Os::MacOs) << u"apple_m2"_qs
                               << present + QStringList{u"system_profiler"_qs, u"nvcc"_qs}
                               << QStringList{py, cm, git, bt,
                                              u"❌ CUDA Toolkit - NVIDIA GPU not detected|gray|0|0"_qs};
    }
    void prerequisite_rows()
    {
        QFETCH(int, os);
        QFETCH(QString, machine);
        QFETCH(QStringList, tools);
        QFETCH(QStringList, rows);
        InstallerFixture fx(Os(os), false, machine, tools,
                            Os(os) == Os::MacOs ? mac_facts(u"14.1"_qs) : linux_facts());
        VelmoraInstaller& installer = fx.build();
        OptionState& options = installer.options();
        // Must stay in the order of prerequisite_rows, since the loop below uses one index for
        // both lists.
        const QList<OptionFlag*> flags{
            &options.flag(&InstallOptions::install_python), &options.flag(&InstallOptions::install_cmake),
            &options.flag(&InstallOptions::install_git), &options.flag(&InstallOptions::install_buildtools),
            &options.flag(&InstallOptions::install_cuda)};
        QStringList seen;
        for (qsizetype i = 0; i < 5; ++i) {
            const PrerequisiteRowWidgets& row = fx.window->content().prerequisite_rows[i];
            // The tick on screen and the option the installation reads are separate values; a row
            // that updated only one of them would fail here.
            QCOMPARE(row.check->isChecked(), flags[i]->get());
            const QColor colour = row.status->palette().color(QPalette::WindowText);
            // Turns the colour back into the name used in the table. An unexpected colour falls
            // through to its hex form, so the failure message shows what was really painted.
            const QString colour_name = colour == QColor(u"darkgreen"_qs)    ? u"darkgreen"_qs
                                        : colour == QColor(u"darkorange"_qs) ? u"darkorange"_qs
                                        : colour == QColor(u"orange"_qs)     ? u"orange"_qs
                                        : colour == QColor(u"gray"_qs)       ? u"gray"_qs
                                                                              : colour.name();
            // Builds one string for each row, for example "✅ Git - Already
            // installed|darkgreen|0|1", so one list comparison reports text, colour, tick and lock
            // together.
            seen << row.status->text() + u'|' + colour_name + u'|' + (flags[i]->get() ? u"1"_qs : u"0"_qs)
                        + u'|' + (row.check->isEnabled() ? u"1"_qs : u"0"_qs);
        }
        QCOMPARE(seen, rows);
        // The descriptions do not depend on the machine, so they are not a column of the table and
        // are checked again for every row of it.
        const QStringList descriptions{u"(main language)"_qs, u"(compilation)"_qs, u"(code management)"_qs,
                                       u"(Windows compilation)"_qs, u"(NVIDIA GPU acceleration)"_qs};
        for (qsizetype i = 0; i < 5; ++i)
            QCOMPARE(fx.window->content().prerequisite_rows[i].description->text(), descriptions[i]);
    }

    // The window does not wait for a slow tool: its row stays empty and locked until the answer
    // comes, and an Install click before that starts the run with the answer.
    void a_slow_tool_fills_its_row_later()
    {
        InstallerFixture fx;
        fx.tools->set_delay(u"python3-version"_qs, 1.5);
        // The version query ends with an error, so Python counts as missing. That makes the late
        // answer tick the box, which the row's empty state does not, and the two can be told
        // apart.
        fx.tools->set_status(u"python3-version"_qs, 1);
        QElapsedTimer timer;
        timer.start();
        VelmoraInstaller& installer = fx.start();
        // The tool needs 1.5 seconds, so returning sooner shows that start() did not wait for its
        // answer.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!installer.prerequisites_known());
        const PrerequisiteRowWidgets& python = fx.window->content().prerequisite_rows[0];
        QCOMPARE(python.status->text(), QString());
        QVERIFY(!python.check->isEnabled());
        QVERIFY(!python.check->isChecked());

        // What the replaced steps saw during the run. The mutex guards it because the steps need
        // not run on the test's thread.
        struct Seen {
            std::mutex mutex;
            bool rows_known = false;
            bool install_python = false;
            bool python_step = false;
        };
        // Shared ownership lets the lambdas held by the installer outlive this scope: a failing
        // QVERIFY returns early, and the local variables are gone before the fixture is.
        auto seen = std::make_shared<Seen>();
        StepOperations ops;
        // Gives every step from InstallPython to Benchmark a body that does nothing, so the run
        // touches no real software. An empty string reports success. The loop relies on the step
        // ids being consecutive.
        for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i)
            ops.steps[StepId(i)] = [](InstallContext&, const QString&) { return QString(); };
        // The two recording steps are set after the loop, which would otherwise overwrite them
        // with the empty body.
        ops.steps[StepId::InstallPython] = [seen](InstallContext&, const QString&) {
            std::lock_guard lock(seen->mutex);
            seen->python_step = true;
            return QString();
        };
        // Looks at the state from inside the run. The context's own options must already hold
        // install_python, which only the late answer can have set.
        ops.steps[StepId::DownloadSource] = [seen, &installer](InstallContext& context, const QString&) {
            std::lock_guard lock(seen->mutex);
            seen->rows_known = installer.prerequisites_known();
            seen->install_python = context.options().install_python;
            return QString();
        };
        installer.set_step_operations(ops);
        // Connected before the click, so the end of the run cannot come before the spy is
        // listening.
        QSignalSpy finished(&installer, &VelmoraInstaller::installation_finished);
        auto* install = fx.find<QPushButton>(u"install_button"_qs);
        QVERIFY(install->isEnabled());
        install->click();
        // The click is accepted and the button locked at once, but the run is held back: it would
        // otherwise start with an option set that does not yet know Python is missing.
        QVERIFY(!install->isEnabled());
        QVERIFY(!installer.installation_running());
        // Waiting here also turns the event loop, which the tool's answer and the start of the
        // held-back run need in order to arrive.
        QVERIFY(finished.wait(20000));
        // The first emission's first argument tells whether the installation succeeded.
        QCOMPARE(finished.first().first().toBool(), true);
        {
            std::lock_guard lock(seen->mutex);
            QVERIFY(seen->rows_known);
            QVERIFY(seen->install_python);
            QVERIFY(seen->python_step);
        }
        QCOMPARE(python.status->text(), u"📦 Python 3.10+ - Will be installed"_qs);
        QVERIFY(python.check->isEnabled());
        QVERIFY(python.check->isChecked());
        QVERIFY(install->isEnabled());
        // The run uses the answer the window was waiting for; a second query would show up as a
        // count of 2.
        QCOMPARE(fx.tools->calls().count(u"python3 --version"_qs), 1);
    }

    // Repair shows only for a folder that holds a record; its run checks the installation, logs
    // the table, and takes only the steps that mend what is not ok. (It runs before the tests that
    // end the main loop: their exit request leaves later runs of a session undelivered.)
    void repair_button_mends_only_what_is_not_ok()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        auto* repair = fx.find<QPushButton>(u"repair_button"_qs);
        const QString folder = fx.home.filePath(u"recorded"_qs);
        QVERIFY(QDir().mkpath(folder));
        // The folder exists but holds no record yet, so choosing it must not offer a repair.
        installer.options().text(&InstallOptions::install_path).set(folder);
        // isHidden() is used because isVisible() is also false for a child of a window that has
        // not been shown, and would say nothing about the button itself.
        QVERIFY(repair->isHidden());
        {
            // A record naming a file that does not exist is the smallest damage a repair can find:
            // one entry, and so one step to run.
            InstallRecorder recorder;
            recorder.begin(folder, true);
            recorder.set_env_file(folder + u"/.env"_qs);  // recorded, and gone
            QVERIFY(!recorder.write());
        }
        // The same folder with a slash added. The text has to differ from the value already set
        // for the option to change, and the path must still lead to the record written in the
        // meantime.
        installer.options().text(&InstallOptions::install_path).set(folder + u"/"_qs);
        QVERIFY(!repair->isHidden());
        QCOMPARE(repair->text(), u"🔧 Repair"_qs);

        // Collects the steps in the order they run. List and mutex are shared with the lambdas,
        // which the installer keeps beyond this function's early returns.
        auto ran = std::make_shared<QList<StepId>>();
        auto mutex = std::make_shared<std::mutex>();
        StepOperations ops;
        // Each lambda copies its own i. Captured by reference, the index would refer to a loop
        // variable that no longer exists when the step runs.
        for (int i = int(StepId::InstallPython); i <= int(StepId::Benchmark); ++i)
            ops.steps[StepId(i)] = [ran, mutex, i](InstallContext&, const QString&) {
                std::lock_guard lock(*mutex);
                ran->append(StepId(i));
                return QString();
            };
        installer.set_step_operations(ops);
        QSignalSpy finished(&installer, &VelmoraInstaller::installation_finished);
        repair->click();
        QVERIFY(!repair->isEnabled());
        QVERIFY2(finished.wait(20000), qPrintable(fx.log_lines().join(u'\n')));
        QCOMPARE(finished.first().first().toBool(), true);
        {
            std::lock_guard lock(*mutex);
            // The missing .env leads to exactly one step; a full installation would have recorded
            // the others too.
            QCOMPARE(*ran, QList<StepId>{StepId::EnvironmentConfiguration});
        }
        const QStringList lines = fx.log_lines();
        // The check writes its table to the log before the steps run: the entry, its state and the
        // action chosen for it.
        QVERIFY2(lines.contains(u"ℹ️ .env  missing  write it"_qs), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(u"ℹ️ Startup: Environment configuration"_qs));
        QVERIFY(repair->isEnabled());

        // Install runs the whole list again.
        ran->clear();
        // wait() returns on the next emission, so the signal left in the spy by the repair run
        // does not end it early.
        fx.find<QPushButton>(u"install_button"_qs)->click();
        QVERIFY(finished.wait(20000));
        std::lock_guard lock(*mutex);
        // DownloadSource was left out of the repair, so finding it here shows that the shortened
        // list applied to that run alone.
        QVERIFY(ran->contains(StepId::DownloadSource));
    }

    // Tools that answer together: the window says "detected" only when every row shows its
    // answer, not when the last tool has answered and its row is still waiting to be drawn.
    void rows_answered_together_are_all_shown()
    {
        InstallerFixture fx;
        // Equal delays make the three answers fall due together, which is the case where the last
        // answer can overtake the drawing of the rows.
        for (const QString& tool : {u"python3-version"_qs, u"cmake-version"_qs, u"git-version"_qs})
            fx.tools->set_delay(tool, 0.2);
        VelmoraInstaller& installer = fx.start();
        QStringList at_signal;
        // Sender and receiver live on the same thread, so the lambda runs inside the emission and
        // reads the rows as they are at that moment. Reading them after the wait would also pass
        // if they were filled in late.
        connect(&installer, &VelmoraInstaller::prerequisites_detected, this, [&] {
            for (qsizetype i = 0; i < 3; ++i)
                at_signal << fx.window->content().prerequisite_rows[i].status->text();
        });
        QSignalSpy detected(&installer, &VelmoraInstaller::prerequisites_detected);
        // A busy window: every tool answers before the first answer is drawn.
        QThread::msleep(1500);
        QVERIFY(detected.wait(20000));
        // Gives a second emission time to arrive, so that the count of 1 means once and not merely
        // once so far.
        QTest::qWait(50);
        QCOMPARE(detected.count(), 1);
        QCOMPARE(at_signal, (QStringList{u"✅ Python 3.10+ - Already installed"_qs,
                                         u"✅ CMake 4.0.2+ - Already installed"_qs,
                                         u"✅ Git - Already installed"_qs}));
    }

    // Closing the window while a tool is still being asked ends that tool at once.
    void closing_during_a_probe_ends_the_tool()
    {
        InstallerFixture fx;
        // This tool does not answer by itself, so the installer is certain to be destroyed in the
        // middle of a query.
        fx.tools->set_hang(u"git-version"_qs);
        // Constructed directly instead of through build(), because the test needs control again
        // while git is still hanging.
        fx.installer = std::make_unique<VelmoraInstaller>(fx.prompts, fx.host, fx.writer());
        const QString pid_path = fx.tools->data() + u"/git-version.pid"_qs;
        // The file appears once the tool has started. Destroying the installer sooner could pass
        // without there being a process to end.
        QTRY_VERIFY(QFile::exists(pid_path));
        QElapsedTimer timer;
        timer.start();
        // Destroying the installer takes the place of closing the window. The limit of 5 seconds
        // below shows that the destructor does not sit out the hanging tool.
        fx.installer.reset();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QFile pid_file(pid_path);
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pid_file.readAll().trimmed().toLongLong());
        // Unreadable text converts to 0, and kill() with 0 addresses the caller's own process
        // group instead of one process, so the check below would then say nothing about the tool.
        QVERIFY(pid > 0);
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it does
        // not. A process that has ended but was not collected by its parent still counts as
        // existing. The check is repeated because the end may show a little later.
        QTRY_VERIFY(::kill(pid, 0) == -1 && errno == ESRCH);
    }

    void log_levels()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        installer.log(u"plain"_qs);
        installer.log(u"done"_qs, u"SUCCESS"_qs);
        installer.log(u"careful"_qs, u"WARNING"_qs);
        installer.log(u"broken"_qs, u"ERROR"_qs);
        // A level without a prefix of its own, such as DEBUG, is shown like plain information
        // instead of being dropped.
        installer.log(u"chatty"_qs, u"DEBUG"_qs);
        // Skips the four summary lines. log_lines() yields lines without their time stamps, so the
        // stamp is checked on the raw text below.
        QCOMPARE(fx.log_lines().mid(4),
                 (QStringList{info + u"plain"_qs, u"✅ done"_qs, warning + u"careful"_qs, u"❌ broken"_qs,
                              info + u"chatty"_qs}));
        const QString text = fx.window->log_text()->toPlainText();
        QVERIFY(text.endsWith(u"chatty\n"_qs));
        QVERIFY(QRegularExpression(u"^\\[\\d\\d:\\d\\d:\\d\\d\\] "_qs).match(text).hasMatch());
        QScrollBar* bar = fx.window->log_text()->verticalScrollBar();
        // The view must have followed the newest line to the bottom.
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A worker's lines and progress reach the window in the order they were written, after
    // the UI thread's earlier lines and before its later ones.
    void log_and_progress_from_a_worker_keep_order()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        installer.log(u"first"_qs);
        // Runs on a thread of its own and calls the same two methods as the UI thread does;
        // handing the work over to the window is left to them.
        QThread* worker = QThread::create([&] {
            for (int i = 1; i <= 100; ++i) {
                installer.log(u"step "_qs + QString::number(i));
                // Every tenth call carries a status and the others pass an empty one, which must
                // leave the last status standing. The final call, i = 100, gives 50.0 and "status
                // 100".
                installer.update_progress(i * 0.5, i % 10 == 0 ? u"status "_qs + QString::number(i) : QString());
            }
        });
        worker->start();
        // The UI thread is blocked here, so log() and update_progress() must not wait for it to
        // handle their work; otherwise the worker could not finish and the wait would time out.
        QVERIFY(worker->wait(10000));
        delete worker;
        // Written while the worker's lines may still be queued for the window. It must come after
        // them and not overtake them because it is already on the UI thread.
        installer.log(u"last"_qs);
        QStringList expected{info + u"first"_qs};
        for (int i = 1; i <= 100; ++i)
            expected << info + u"step "_qs + QString::number(i);
        expected << info + u"last"_qs;
        QCOMPARE(fx.log_lines().mid(4), expected);
        QCOMPARE(installer.progress_value(), 50.0);
        QCOMPARE(installer.status_text(), u"status 100"_qs);
        // The bar counts in hundredths of a percent: 50.0 becomes 5000. That lets small steps such
        // as 0.5 move it.
        QCOMPARE(fx.find<QProgressBar>(u"progress_bar"_qs)->value(), 5000);
    }

    void update_progress_keeps_status_without_one()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        installer.update_progress(12.25, u"Downloading"_qs);
        // Without a status argument only the number changes, and the text from the call before
        // stays.
        installer.update_progress(40);
        QCOMPARE(installer.progress_value(), 40.0);
        QCOMPARE(installer.status_text(), u"Downloading"_qs);
        QCOMPARE(fx.find<QLabel>(u"status_label"_qs)->text(), u"Downloading"_qs);
        QCOMPARE(fx.find<QProgressBar>(u"progress_bar"_qs)->value(), 4000);
    }

    // Out of range, the bar would keep its old value; the value is clamped instead.
    void update_progress_clamps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("kept");
        QTest::newRow("above 100") << 150.0 << 100.0;
        QTest::newRow("below 0") << -5.0 << 0.0;
        QTest::newRow("infinite") << qInf() << 100.0;
        // Not a number compares false with everything, so limiting by plain comparisons would let
        // it through; it needs an answer of its own, which is 0.
        QTest::newRow("not a number") << qQNaN() << 0.0;
        QTest::newRow("100 itself") << 100.0 << 100.0;
    }
    void update_progress_clamps()
    {
        QFETCH(double, value);
        QFETCH(double, kept);
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        // Moves the bar to 42 first, a value none of the rows expects, so a call that was simply
        // ignored would be noticed.
        installer.update_progress(42);
        installer.update_progress(value);
        QCOMPARE(installer.progress_value(), kept);
        QCOMPARE(fx.find<QProgressBar>(u"progress_bar"_qs)->value(), int(kept * 100));
    }

    void options_follow_their_widgets_and_the_folder_chooser()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        OptionState& options = installer.options();
        const QString before = options.text(&InstallOptions::install_path).get();

        // Nothing is queued, so the prompt answers as if the user had cancelled. The option must
        // keep its value, and the chooser must have opened at the current folder.
        installer.browse_folder(options.text(&InstallOptions::install_path));  // cancelled
        QCOMPARE(fx.prompts.shown.last().kind, u"folder"_qs);
        QCOMPARE(fx.prompts.shown.last().request.initial_dir, before);
        QCOMPARE(options.text(&InstallOptions::install_path).get(), before);

        // The queued answer is used up by the next prompt, so it has to be in place before the
        // click.
        fx.prompts.queue(u"/srv/velmora"_qs);
        fx.find<QPushButton>(u"install_path_browse"_qs)->click();
        QCOMPARE(options.text(&InstallOptions::install_path).get(), u"/srv/velmora"_qs);
        QCOMPARE(fx.find<QLineEdit>(u"install_path_entry"_qs)->text(), u"/srv/velmora"_qs);

        fx.prompts.queue(u"/srv/vst3"_qs);
        fx.find<QPushButton>(u"vst_path_browse"_qs)->click();
        QCOMPARE(options.text(&InstallOptions::vst_path).get(), u"/srv/vst3"_qs);
        // The second chooser opens at the VST3 folder, not at the installation folder just chosen,
        // which shows that each button is tied to its own option.
        QCOMPARE(fx.prompts.shown.last().request.initial_dir, fx.home.filePath(u".vst3"_qs));

        QLineEdit* entry = fx.find<QLineEdit>(u"install_path_entry"_qs);
        entry->clear();
        // Types into the field as a user would, so the option has to follow edits and not only
        // values set by the program.
        QTest::keyClicks(entry, u"/opt/v"_qs);
        QCOMPARE(options.text(&InstallOptions::install_path).get(), u"/opt/v"_qs);

        fx.find<QCheckBox>(u"skip_vst_build_check"_qs)->click();
        QVERIFY(options.flag(&InstallOptions::skip_vst_build).get());
        fx.find<QCheckBox>(u"run_benchmark_check"_qs)->click();
        QVERIFY(!options.flag(&InstallOptions::run_benchmark).get());
        // Python is present on the default machine, so its box starts unticked; ticking it by hand
        // must still select the installation.
        fx.find<QCheckBox>(u"install_python_check"_qs)->click();
        QVERIFY(options.flag(&InstallOptions::install_python).get());
    }

    // Each option's widget says what it does when the pointer rests on it.
    void option_tool_tips_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("tip");
        QTest::newRow("folder") << u"install_path_entry"_qs
                                << u"The folder the server, its Python environment and the model are installed in"_qs;
        QTest::newRow("VST3 folder") << u"vst_path_entry"_qs << u"The VST3 folder the built plugin is copied into"_qs;
        QTest::newRow("Python") << u"install_python_check"_qs
                                << u"Install Python 3.10, which the server's environment is made with"_qs;
        QTest::newRow("CMake") << u"install_cmake_check"_qs << u"Install CMake, which builds the VST3 plugin"_qs;
        QTest::newRow("Git") << u"install_git_check"_qs << u"Install Git, which fetches the server's source"_qs;
        QTest::newRow("Build Tools")
            << u"install_buildtools_check"_qs
            << u"Install the Visual Studio Build Tools, the compiler the plugin is built with on Windows"_qs;
        QTest::newRow("CUDA") << u"install_cuda_check"_qs
                              << u"Install the CUDA Toolkit, with which the server generates on the NVIDIA GPU"_qs;
        QTest::newRow("benchmark") << u"run_benchmark_check"_qs
                                   << u"Rate the machine at the end and keep the report in benchmark_results.json"_qs;
        QTest::newRow("copy") << u"auto_copy_vst_check"_qs << u"Copy the built plugin into the VST3 folder"_qs;
        QTest::newRow("start") << u"start_after_install_check"_qs
                               << u"Start the server once the installation has succeeded"_qs;
        QTest::newRow("skip") << u"skip_vst_build_check"_qs
                              << u"Write download instructions instead of building the plugin"_qs;
    }
    void option_tool_tips()
    {
        QFETCH(QString, widget);
        QFETCH(QString, tip);
        InstallerFixture fx;
        fx.build();
        // The tool tip belongs to QWidget, so one lookup by name serves the line edits and the
        // check boxes alike.
        QCOMPARE(fx.find<QWidget>(widget)->toolTip(), tip);
    }

    // The wheel scrolls the area by whole notches of a tenth of its height, except over the
    // log box.
    void mouse_wheel_data()
    {
        QTest::addColumn<QString>("over");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("steps");
        // Qt gives wheel movement in eighths of a degree, 120 to a usual notch and negative for
        // down, so -240 is two notches. Below, -100 is less than one and moves nothing, and -180
        // is 1.5 and counts as one.
        QTest::newRow("two notches down over a check box") << u"run_benchmark_check"_qs << -240 << 2;
        QTest::newRow("a fine nudge") << u"run_benchmark_check"_qs << -100 << 0;
        QTest::newRow("one and a half notches") << u"status_label"_qs << -180 << 1;
        QTest::newRow("over the log box") << u"log_text"_qs << -240 << 0;
    }
    void mouse_wheel()
    {
        QFETCH(QString, over);
        QFETCH(int, delta);
        QFETCH(int, steps);
        InstallerFixture fx;
        fx.build();
        QMainWindow* root = fx.window.get();
        root->resize(800, 600);
        // Only a window that has been shown and laid out has a viewport height and a scroll range
        // to measure, so the test waits until it is exposed.
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        auto* area = fx.find<QScrollArea>(u"scroll_area"_qs);
        QScrollBar* bar = area->verticalScrollBar();
        // Makes sure there is room to scroll. Two notches from 100 move by at most a fifth of a
        // viewport lower than 600, which ends below 220, so the end of the range cannot distort
        // the result.
        QVERIFY(bar->maximum() > 300);
        // Starts away from the top, so a movement in the wrong direction would show instead of
        // stopping at 0.
        bar->setValue(100);
        QWidget* target = fx.find<QWidget>(over);
        QVERIFY(target);
        // The event goes to the viewport, not to the widget under the pointer, so the position is
        // given in the viewport's coordinates and the handler has to find out from it what lies
        // there.
        const QPoint at = target->mapTo(area->viewport(), target->rect().center());
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &wheel);
        // Whole-number division, as for one step: with a viewport 485 high a notch is 48, and two
        // notches lead from 100 to 196.
        QCOMPARE(bar->value(), 100 + steps * (area->viewport()->height() / 10));
        // Over the log box the event is left unaccepted. Elsewhere it is accepted even when, as
        // with the fine nudge, nothing moves.
        QCOMPARE(wheel.isAccepted(), over != u"log_text");
    }

    void cancel_ends_the_loop()
    {
        InstallerFixture fx;
        VelmoraInstaller& installer = fx.build();
        // The loop is not running in this test, so the signal is what shows that Cancel asked for
        // the end. It is emitted during the click, and no waiting is needed.
        QSignalSpy ended(&installer, &VelmoraInstaller::main_loop_ended);
        QCOMPARE(installer.status_text(), u"Ready to install"_qs);
        fx.find<QPushButton>(u"cancel_button"_qs)->click();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
    }

    void request_admin_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("admin");
        // Used twice: as the answer the elevation request is made to give, and as the expectation
        // that the main loop ends because of it.
        QTest::addColumn<bool>("exit_requested");
        QTest::addColumn<int>("elevation_calls");
        QTest::addColumn<QString>("warning_line");  // empty: none
        QTest::newRow("already administrator") << int(Os::Linux) << true << false << 0 << QString();
        QTest::newRow("elevated copy started") << int(Os::Windows) << false << true << 1 << QString();
        // A refused prompt is expected to end this copy as well, just like a started one; only a
        // request that could not be made at all leaves it running with a warning.
        QTest::newRow("macOS refused prompt") << int(Os::MacOs) << false << true << 1 << QString();
        QTest::newRow("macOS without osascript")
            << int(Os::MacOs) << false << false << 1
            << warning + u"Could not request admin privileges on macOS"_qs;
        QTest::newRow("Linux without sudo")
            << int(Os::Linux) << false << false << 1
            << warning + u"Could not request admin privileges on Linux"_qs;
    }
    void request_admin()
    {
        QFETCH(int, os);
        QFETCH(bool, admin);
        QFETCH(bool, exit_requested);
        QFETCH(int, elevation_calls);
        QFETCH(QString, warning_line);
        InstallerFixture fx(Os(os), admin);
        // Set before the installer is built, so the request meets a prepared answer and does not
        // raise the rights of the test program.
        fx.elevation_outcome = {exit_requested, 0};
        VelmoraInstaller& installer = fx.build();
        QSignalSpy ended(&installer, &VelmoraInstaller::main_loop_ended);
        // The summary and other startup lines vary with the system, so only the lines added after
        // this point are compared.
        const qsizetype lines_before = fx.log_lines().size();
        installer.request_admin();
        QCOMPARE(fx.elevations.size(), elevation_calls);
        // The row that is already administrator makes no request, and first() on an empty list
        // would assert. In the other rows the program's path and its arguments must be handed on
        // unchanged.
        if (elevation_calls)
            QCOMPARE(fx.elevations.first(), qMakePair(u"/opt/velmora/velmora-installer"_qs,
                                                      QStringList{u"--from-test"_qs}));
        QCOMPARE(ended.count(), exit_requested ? 1 : 0);
        const QStringList added = fx.log_lines().mid(lines_before);
        QCOMPARE(added, warning_line.isEmpty() ? QStringList() : QStringList{warning_line});
    }

    // The real Linux request with no sudo on the search path comes back with the warning.
    void linux_request_without_sudo_keeps_running()
    {
        InstallerFixture fx(Os::Linux, false);
        // Puts the real function in place of the one that answers from elevation_outcome, so this
        // covers the request itself and not only how its result is handled.
        fx.host.request_elevation = &request_elevation;
        VelmoraInstaller& installer = fx.build();
        installer.request_admin();
        QCOMPARE(fx.log_lines().last(), warning + u"Could not request admin privileges on Linux"_qs);
    }

    void header_logo_data()
    {
        QTest::addColumn<QByteArray>("logo");  // "" = no file, "png" = a real image
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no logo") << QByteArray() << u"text header"_qs;
        QTest::newRow("real png") << QByteArray("png") << u"logo 64x64"_qs;
        QTest::newRow("not an image") << QByteArray("certainly not a png") << u"fatal"_qs;
        // The length is given because the text contains zero bytes; without it the array would end
        // at the first one, after 8 bytes instead of 16.
        QTest::newRow("truncated png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << u"fatal"_qs;
    }
    void header_logo()
    {
        QFETCH(QByteArray, logo);
        QFETCH(QString, outcome);
        InstallerFixture fx;
        // The installer looks for the logo in its program folder while it is being built, so the
        // file has to be written before that.
        const QString path = QDir(fx.host.program_folder).filePath(u"logo.png"_qs);
        // "png" in the table is only a marker for drawing a real picture; other non-empty values
        // are written to the file as they are.
        if (logo == "png") {
            // Neither square nor 64 pixels wide, so the 64×64 expected below can only come from
            // scaling.
            QImage image(300, 200, QImage::Format_ARGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(path));
        } else if (!logo.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(logo);
        }
        // An image that is there but cannot be read stops the start, while a missing one only
        // leads to the text header.
        if (outcome == u"fatal") {
            // Through the program start: the "Fatal Error" box, status 1, no window left.
            QCOMPARE(start_installer(fx.prompts, fx.host, fx.writer()), 1);
            QCOMPARE(fx.prompts.shown.size(), 1);
            QCOMPARE(fx.prompts.shown[0].kind, u"error"_qs);
            QCOMPARE(fx.prompts.shown[0].title, u"Fatal Error"_qs);
            QVERIFY2(fx.prompts.shown[0].text.startsWith(u"A critical error occurred: cannot read image file '"_qs
                                                         + path + u"'"_qs),
                     qPrintable(fx.prompts.shown[0].text));
            return;
        }
        fx.build();
        auto* image = fx.find<QLabel>(u"logo_label"_qs);
        // The label must exist exactly when there is a logo. The title text is checked in both
        // cases, since the logo does not replace it.
        QCOMPARE(image != nullptr, outcome == u"logo 64x64");
        if (image)
            QCOMPARE(image->pixmap().size(), QSize(64, 64));
        QCOMPARE(fx.find<QLabel>(u"title_label"_qs)->text(), u"Velmora"_qs);
        QVERIFY(fx.prompts.shown.isEmpty());
        QVERIFY(fx.window.get());
    }

    // A query tool that never answers holds the window back by its time-out only; it is
    // killed, and the machine counts as having found nothing there.
    void hanging_tool_is_bounded_by_its_timeout()
    {
        InstallerFixture fx;
        // lspci is the query that would find a GPU, so when it hangs the result has to come from
        // the way the time-out is handled.
        fx.tools->set_hang(u"lspci-nn"_qs);
        QElapsedTimer timer;
        timer.start();
        VelmoraInstaller& installer = fx.build();
        const qint64 elapsed = timer.elapsed();
        // The lower limit shows that the tool was really waited for; without it, a build that
        // skipped the query would pass too. The upper one leaves a slow machine some slack but
        // does not allow a long series of time-outs.
        QVERIFY2(elapsed >= 5000 && elapsed < 15000, qPrintable(QString::number(elapsed)));
        QVERIFY(fx.window->log_text());
        QCOMPARE(gpu_type_name(installer.system_info().gpu_type), u"cpu"_qs);
        QFile pid_file(fx.tools->data() + u"/lspci-nn.pid"_qs);
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pid_file.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        // Checked once and without polling: by the time build() has returned, the process must be
        // both ended and collected.
        QVERIFY(::kill(pid, 0) == -1 && errno == ESRCH);
    }
};

// Supplies main() with the application object the widgets need. The class with Q_OBJECT is defined
// in a source file and not in a header, so its generated meta-object code has to be included here,
// after the class.
QTEST_MAIN(TestInstallerWindow)
#include "test_installer_window.moc"
