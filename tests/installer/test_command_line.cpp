/*
 * Checks the installer's command line in two ways. Some tests hand word lists straight to
 * parse_installer_arguments() or missing_display_error() and compare the returned request or
 * message. The others start the built program in a QProcess and compare its exit status and
 * output, so they need its path in the environment variable VELMORA_INSTALLER_PROGRAM before the
 * run. A slot whose name ends in _data fills a table, and the slot of the same name without the
 * ending runs once per row and fetches its columns by name. The tests pass no state to one
 * another; those that write to a home folder or an installation folder get a temporary one.
 */
#include "installer/command_line.h"
#include "tests/support/local_world.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Compared in two places: whole, as the result of missing_display_error(), and as the first line
// of the program's stderr. The second comparison cuts at the first newline, so the text has to
// stay on one line. The u prefix of the first literal also covers the one joined to it.
const QString no_display =
    u"velmora-installer: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
    "use --unattended to install without a window"_qs;

}  // namespace

// Qt Test finds the tests through the meta-object and runs the private slots in the order they are
// declared. A helper put under that heading would run as a test too, unless its name ends in
// _data.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Rows without a mode word such as --unattended or --repair. An empty error expects the
    // window, any other text a refusal with exactly that message.
    void window_words_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");  // empty: the window opens
        QTest::newRow("the toolkit's options pass") << QStringList{u"-style"_qs, u"fusion"_qs, u"-reverse"_qs} << QString();
        QTest::newRow("the toolkit's option with =") << QStringList{u"--platform=offscreen"_qs} << QString();
        QTest::newRow("the toolkit's option, two dashes") << QStringList{u"--platform"_qs, u"xcb"_qs} << QString();
        QTest::newRow("a Finder's process serial number") << QStringList{u"-psn_0_12345"_qs} << QString();
        // A known installation option without a mode word is no mistake: the window still opens.
        // Only unknown names, and options tied to another mode, are refused here.
        QTest::newRow("an option of ours alone, as before") << QStringList{u"--install-path=/x"_qs} << QString();
        QTest::newRow("a mistyped --unattended") << QStringList{u"--unatended"_qs}
                                                 << u"unknown option: --unatended"_qs;
        // Two wrong words: the first one is reported, and the message holds its name without the
        // value, so --instal-path=/x becomes --instal-path.
        QTest::newRow("a mistyped option with a value")
            << QStringList{u"--instal-path=/x"_qs, u"--unatended"_qs} << u"unknown option: --instal-path"_qs;
        QTest::newRow("one dash") << QStringList{u"-x"_qs} << u"unknown option: -x"_qs;
        // The word fusion belongs to -style and must be skipped as its value. The search then goes
        // on and still finds --from-test behind it.
        QTest::newRow("after the toolkit's options")
            << QStringList{u"-style"_qs, u"fusion"_qs, u"--from-test"_qs} << u"unknown option: --from-test"_qs;
        // The option is known, so the message names the modes it belongs to instead of calling it
        // unknown.
        QTest::newRow("--dry-run without --uninstall")
            << QStringList{u"--dry-run"_qs} << u"--dry-run goes only with --uninstall, --repair or --update"_qs;
        QTest::newRow("--keep-models without --uninstall")
            << QStringList{u"--keep-models=yes"_qs} << u"--keep-models goes only with --uninstall"_qs;
    }
    void window_words()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const InstallerRequest request = parse_installer_arguments(arguments);
        // The expected kind follows from the error column, so a row cannot ask for a window and a
        // message at once. Comparing the error as well makes sure that an accepted request carries
        // no leftover text.
        QCOMPARE(int(request.kind),
                 int(error.isEmpty() ? InstallerRequest::Kind::Window : InstallerRequest::Kind::BadFlag));
        QCOMPARE(request.error, error);
    }

    // What the parser reads is what counts: a mode word with one dash is the mode, a mode word
    // given a value or hidden where a value was due is no window, and a value outside the window
    // goes after its option's '=' every time it is written.
    void words_as_the_parser_reads_them_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The kind travels as an int and is compared as one, so the enum needs no metatype
        // declaration to be a table column.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        using K = InstallerRequest::Kind;
        QTest::newRow("one dash") << QStringList{u"-unattended"_qs, u"--install-path=/x"_qs} << int(K::Unattended)
                                  << QString();
        QTest::newRow("a mode word with a value") << QStringList{u"--unattended=yes"_qs} << int(K::BadFlag)
                                                  << u"unknown option: --unattended"_qs;
        // --unattended stands where the value of --install-path was due, so it must not switch the
        // mode on. The option that lacks its value is blamed, not the word after it.
        QTest::newRow("a mode word where a value was due")
            << QStringList{u"--install-path"_qs, u"--unattended"_qs} << int(K::BadFlag)
            << u"unknown option or missing value: --install-path"_qs;
        // A bare -- ends the options, so the --unattended behind it does not select the mode and
        // is refused as a word that does not belong there.
        QTest::newRow("an option after --") << QStringList{u"--"_qs, u"--unattended"_qs} << int(K::BadFlag)
                                           << u"unknown option: --unattended"_qs;
        // The first --install-path=/a is well formed, but that does not excuse the second, which
        // has its value in the next word. Each occurrence is checked by itself, not just the first
        // or the last.
        QTest::newRow("a value in the next word, the second time")
            << QStringList{u"--unattended"_qs, u"--install-path=/a"_qs, u"--install-path"_qs, u"/b"_qs}
            << int(K::BadFlag) << u"unknown option or missing value: --install-path"_qs;
        // Three slips of different kinds in one line: an option of another mode, a stray word and
        // an unknown option. The one written first is reported, so the checks may not run kind by
        // kind over the whole line, or --colour could win over --run-benchmark.
        QTest::newRow("the first slip as written, whatever its kind")
            << QStringList{u"--uninstall"_qs, u"--run-benchmark=no"_qs, u"stray"_qs, u"--colour=red"_qs}
            << int(K::BadFlag) << u"unknown option for --uninstall: --run-benchmark"_qs;
        // -0+0 looks like an option but is the value of -geometry. Judging a word by its dash
        // alone would refuse it.
        QTest::newRow("a toolkit value may start with a dash")
            << QStringList{u"-geometry"_qs, u"-0+0"_qs} << int(K::Window) << QString();
    }
    void words_as_the_parser_reads_them()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const InstallerRequest request = parse_installer_arguments(arguments);
        // The message is compared before the kind, so a failing row shows the parser's own words
        // instead of two bare numbers.
        QCOMPARE(request.error, error);
        QCOMPARE(int(request.kind), kind);
        // Just one row reaches this, the one with -unattended and --install-path=/x, which is why
        // the path can be fixed here. A new row that expects Unattended has to use /x as well.
        if (request.kind == InstallerRequest::Kind::Unattended)
            QCOMPARE(request.install_path, std::optional<QString>(u"/x"_qs));
    }

    // --help prints every option, its value and its description, in columns, as written here.
    void the_usage_text()
    {
        // Opened without the Text flag, so the bytes are compared as they are, line endings
        // included. Any change to an option, its description or the column widths needs the same
        // change in this fixture.
        QFile expected(source_dir() + u"/tests/fixtures/installer_usage.txt"_qs);
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QProcess p;
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), {u"--help"_qs});
        // False on a timeout and also when the program could not be started, for instance because
        // VELMORA_INSTALLER_PROGRAM is not set.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), expected.readAll());
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }

    // --repair takes its own few options; --force means nothing elsewhere.
    void repair_arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");  // empty: a repair
        // A refused request must leave both flags false, even if the words held them: --uninstall
        // --force expects force to be false. Nothing of a bad line may look as if it had been
        // accepted.
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<bool>("force");
        QTest::newRow("plain") << QStringList{u"--repair"_qs} << QString() << false << false;
        // --force comes before --repair here, so the parser has to know the whole line before it
        // decides whether an option fits the mode.
        QTest::newRow("all") << QStringList{u"--force"_qs, u"--repair"_qs, u"--dry-run"_qs, u"--install-path=/v"_qs,
                                            u"--vst-path=/p"_qs}
                             << QString() << true << true;
        QTest::newRow("an install flag") << QStringList{u"--repair"_qs, u"--run-benchmark=no"_qs}
                                         << u"unknown option for --repair: --run-benchmark"_qs << false << false;
        // The order of the two modes does not change the message: the row below puts --unattended
        // first, yet --repair is still named first.
        QTest::newRow("with --uninstall") << QStringList{u"--repair"_qs, u"--uninstall"_qs}
                                          << u"--repair cannot be combined with --uninstall"_qs << false << false;
        QTest::newRow("with --unattended") << QStringList{u"--unattended"_qs, u"--repair"_qs}
                                           << u"--repair cannot be combined with --unattended"_qs << false << false;
        QTest::newRow("--force alone") << QStringList{u"--force"_qs} << u"--force goes only with --repair"_qs << false << false;
        QTest::newRow("--force to an uninstall") << QStringList{u"--uninstall"_qs, u"--force"_qs}
                                                 << u"--force goes only with --repair"_qs << false << false;
        QTest::newRow("--keep-models to a repair") << QStringList{u"--repair"_qs, u"--keep-models=yes"_qs}
                                                   << u"--keep-models goes only with --uninstall"_qs << false << false;
    }
    void repair_arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(bool, dry_run);
        QFETCH(bool, force);
        const InstallerRequest request = parse_installer_arguments(arguments);
        QCOMPARE(request.error, error);
        QCOMPARE(int(request.kind), int(error.isEmpty() ? InstallerRequest::Kind::Repair : InstallerRequest::Kind::BadFlag));
        QCOMPARE(request.dry_run, dry_run);
        QCOMPARE(request.force, force);
    }

    // A slip gets the option that was likely meant; a word far from every option gets none.
    void nearest_option_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("window, one letter short") << QStringList{u"--instal-path=/x"_qs} << u"--install-path"_qs;
        QTest::newRow("window, --unatended") << QStringList{u"--unatended"_qs} << u"--unattended"_qs;
        // The m and the h of benchmark are swapped. A swap has to count as a near miss, just like
        // the missing letter in the rows above.
        QTest::newRow("unattended, swapped letters")
            << QStringList{u"--unattended"_qs, u"--run-bencmhark=no"_qs} << u"--run-benchmark"_qs;
        QTest::newRow("uninstall, its own options only")
            << QStringList{u"--uninstall"_qs, u"--keep-model=yes"_qs} << u"--keep-models"_qs;
        // The name is already right and only the form is wrong, so there is nothing to suggest;
        // offering --install-path for --install-path would help nobody.
        QTest::newRow("known option without its value")
            << QStringList{u"--unattended"_qs, u"--install-path"_qs, u"/x"_qs} << QString();
        QTest::newRow("nothing close") << QStringList{u"--unattended"_qs, u"--colour=red"_qs} << QString();
    }
    void nearest_option()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, suggestion);
        const InstallerRequest request = parse_installer_arguments(arguments);
        // Every row is a refusal. Those that expect no suggestion still have to be BadFlag,
        // otherwise an accepted line would pass for one with nothing close.
        QCOMPARE(int(request.kind), int(InstallerRequest::Kind::BadFlag));
        QCOMPARE(request.suggestion, suggestion);
    }

    // The rule has three inputs: the system, the environment and the words. Linux and Other need a
    // display or a chosen platform, Windows and macOS need neither.
    void display_rule_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("missing");
        QTest::newRow("Linux, nothing") << int(Os::Linux) << QStringList() << QStringList() << true;
        // A variable that is set but empty counts as not set, so a test for its mere presence
        // would give the wrong answer here.
        QTest::newRow("Linux, empty DISPLAY") << int(Os::Linux) << QStringList{u"DISPLAY="_qs} << QStringList() << true;
        QTest::newRow("X11") << int(Os::Linux) << QStringList{u"DISPLAY=:0"_qs} << QStringList() << false;
        QTest::newRow("Wayland") << int(Os::Linux) << QStringList{u"WAYLAND_DISPLAY=wayland-0"_qs} << QStringList() << false;
        QTest::newRow("a platform chosen") << int(Os::Linux) << QStringList{u"QT_QPA_PLATFORM=offscreen"_qs}
                                           << QStringList() << false;
        QTest::newRow("-platform") << int(Os::Linux) << QStringList() << QStringList{u"-platform"_qs, u"vnc"_qs} << false;
        // Uses Other, so that the platform option is seen to lift the rule there as well as on
        // Linux.
        QTest::newRow("--platform=") << int(Os::Other) << QStringList() << QStringList{u"--platform=vnc"_qs} << false;
        QTest::newRow("other system") << int(Os::Other) << QStringList() << QStringList() << true;
        QTest::newRow("Windows") << int(Os::Windows) << QStringList() << QStringList() << false;
        QTest::newRow("macOS") << int(Os::MacOs) << QStringList() << QStringList() << false;
    }
    void display_rule()
    {
        QFETCH(int, os);
        QFETCH(QStringList, variables);
        QFETCH(QStringList, arguments);
        QFETCH(bool, missing);
        // Starts empty instead of copying the real environment, so a DISPLAY on the machine that
        // runs the tests has no influence.
        QProcessEnvironment environment;
        // Splits at the first = only: DISPLAY=:0 gives the name DISPLAY and the value :0, and
        // DISPLAY= gives an empty value that is still inserted. Any later = would stay in the
        // value.
        for (const QString& variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        // A null QString equals an empty one, so this accepts either as no error.
        QCOMPARE(missing_display_error(Os(os), environment, arguments), missing ? no_display : QString());
    }

    // The program itself, as a user starts it: its exit status and the first line it writes.
    void the_program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("platform");  // QT_QPA_PLATFORM=offscreen, else no display of any kind
        // 2 stands for words that are refused, 1 for a window that has no display to open on, 0
        // for help and version.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("on_stderr");
        QTest::addColumn<QString>("first_line");
        const QString typo = u"velmora-installer: unknown option: --unatended"_qs;
        const QString usage = u"Usage: velmora-installer [--unattended [options]] [--help]"_qs;
        // Both faults are present, a bad word and no display. The word is reported with status 2,
        // so the words have to be checked before the display is looked for.
        QTest::newRow("typo, no display") << QStringList{u"--unatended"_qs} << false << 2 << true << typo;
        QTest::newRow("typo, a display") << QStringList{u"--unatended"_qs} << true << 2 << true << typo;
        QTest::newRow("typo among the toolkit's options")
            << QStringList{u"-style"_qs, u"fusion"_qs, u"--unatended"_qs} << false << 2 << true << typo;
        QTest::newRow("the window, no display") << QStringList() << false << 1 << true << no_display;
        QTest::newRow("the window with the toolkit's options, no display")
            << QStringList{u"-style"_qs, u"fusion"_qs} << false << 1 << true << no_display;
        QTest::newRow("help") << QStringList{u"--help"_qs} << false << 0 << false << usage;
        // Help wins over a bad word in the same line: the unknown option is ignored and the status
        // is 0.
        QTest::newRow("-h") << QStringList{u"-h"_qs, u"--unatended"_qs} << false << 0 << false << usage;
        // The empty literal at the end carries the _qs suffix, which cannot be attached to a macro
        // name. The literals around it and the version then join into one string.
        QTest::newRow("version") << QStringList{u"--version"_qs} << false << 0 << false
                                 << u"velmora-installer " VELMORA_VERSION ""_qs;
        QTest::newRow("-v, as the launcher takes it") << QStringList{u"-v"_qs} << false << 0 << false
                                                      << u"velmora-installer " VELMORA_VERSION ""_qs;
        QTest::newRow("--dry-run alone, a display")
            << QStringList{u"--dry-run"_qs} << true << 2 << true
            << u"velmora-installer: --dry-run goes only with --uninstall, --repair or --update"_qs;
        QTest::newRow("bad unattended flag") << QStringList{u"--unattended"_qs, u"--colour=red"_qs} << false << 2 << true
                                             << u"velmora-installer: unknown option: --colour"_qs;
        QTest::newRow("unattended value in the next word")
            << QStringList{u"--unattended"_qs, u"--install-path"_qs, u"/tmp/x"_qs} << false << 2 << true
            << u"velmora-installer: unknown option or missing value: --install-path"_qs;
    }
    void the_program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, platform);
        QFETCH(int, status);
        QFETCH(bool, on_stderr);
        QFETCH(QString, first_line);
        // Declared before the process, so it is destroyed after it: the folder is removed only
        // once the program can no longer use it.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        // The test inherits these from whoever runs it. Left in place, a desktop's DISPLAY or an
        // offscreen platform set for the test run would reach the program, and the rows that
        // expect no display would fail.
        for (const char16_t* name : {u"DISPLAY", u"WAYLAND_DISPLAY", u"QT_QPA_PLATFORM"})
            env.remove(QString::fromUtf16(name));
        if (platform)
            env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);  // never an abort
        QCOMPARE(p.exitCode(), status);
        // Reads only the stream the row names and compares its first line, so the text after it,
        // such as the rest of the usage, may change without touching this table.
        const QString out = QString::fromUtf8(on_stderr ? p.readAllStandardError() : p.readAllStandardOutput());
        QCOMPARE(out.section(u'\n', 0, 0), first_line);
    }

    // A mistyped option: what is wrong, the option meant, where the rest is: never the whole usage.
    void a_slip_gets_three_lines()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), {u"--instal-path=/tmp/x"_qs});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
        // The whole of stderr is compared, so a fourth line, a changed order or a toolkit warning
        // fails the test.
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                 u"velmora-installer: unknown option: --instal-path\n"
                 "velmora-installer: did you mean --install-path?\n"
                 "Run velmora-installer --help to see every option.\n"_qs);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }

    // Ctrl+C (or a SIGTERM) during a run is a cancel: its own message and the shell's status
    // for the signal, not a failure.
    void a_signal_cancels_the_run_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void a_signal_cancels_the_run()
    {
        QFETCH(int, signal);
        // pip waits on an index that never answers: the run is busy until it is cancelled.
        LocalWorld world({u"--index-fault"_qs, u"hang"_qs});
        // Checked before the environment is taken from it: without a running local index the
        // installation would not hang, and the signal would have nothing to interrupt.
        QVERIFY2(world.is_ready(), qPrintable(world.error()));
        QTemporaryDir home;
        QProcessEnvironment env = world.environment();
        env.insert(u"HOME"_qs, home.path());
        // Without XDG_STATE_HOME the XDG default for state files lies under HOME, which is the
        // temporary folder here.
        for (const char16_t* name : {u"DISPLAY", u"WAYLAND_DISPLAY", u"QT_QPA_PLATFORM", u"XDG_STATE_HOME"})
            env.remove(QString::fromUtf16(name));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")),
                {u"--unattended"_qs, u"--install-python=no"_qs, u"--install-cmake=no"_qs, u"--install-git=no"_qs,
                 u"--install-path="_qs + home.filePath(u"Velmora"_qs)});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        // Waits for proof that the run has begun, since a signal that comes before the program
        // handles it would simply kill the process. Each read empties the buffer, so the pieces
        // are added to out: the text may arrive split in two, and the macro evaluates the
        // expression again after it has succeeded.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("Startup: "), 60000);
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(30000));
        out += p.readAllStandardOutput();
        // The program has to catch the signal and leave by itself. Death by the signal would be a
        // CrashExit, even though a shell shows the same status for it.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
        QCOMPARE(p.exitCode(), 128 + signal);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), u"Installation cancelled\n"_qs);
        // out holds what was read before and after the signal, so a failure line is found wherever
        // it was written. On a mismatch the last 2000 bytes are shown.
        QVERIFY2(!out.contains("Installation failed"), out.right(2000).constData());
        QVERIFY2(out.contains("WARNING Installation cancelled") || out.contains("Installation cancelled"),
                 out.right(2000).constData());
    }

    void update_words_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("every update option")
            << QStringList{u"--update"_qs, u"--install-path=/x"_qs, u"--ref=v2"_qs, u"--dry-run"_qs, u"--yes"_qs}
            << int(InstallerRequest::Kind::Update) << QString();
        QTest::newRow("a rollback") << QStringList{u"--rollback"_qs, u"--install-path=/x"_qs}
                                    << int(InstallerRequest::Kind::Rollback) << QString();
        QTest::newRow("both") << QStringList{u"--update"_qs, u"--rollback"_qs} << int(InstallerRequest::Kind::BadFlag)
                              << u"--update and --rollback cannot be combined"_qs;
        // --ref= is written in the right form but its value is empty. It is refused instead of
        // being taken as an update without a reference.
        QTest::newRow("--ref without a value") << QStringList{u"--update"_qs, u"--ref="_qs}
                                               << int(InstallerRequest::Kind::BadFlag)
                                               << u"unknown option for --update: --ref"_qs;
        QTest::newRow("a rollback takes no reference")
            << QStringList{u"--rollback"_qs, u"--ref=v2"_qs} << int(InstallerRequest::Kind::BadFlag)
            << u"unknown option for --rollback: --ref"_qs;
        QTest::newRow("an installation option") << QStringList{u"--update"_qs, u"--run-benchmark=no"_qs}
                                                << int(InstallerRequest::Kind::BadFlag)
                                                << u"unknown option for --update: --run-benchmark"_qs;
        QTest::newRow("--ref alone") << QStringList{u"--ref=v2"_qs} << int(InstallerRequest::Kind::BadFlag)
                                     << u"--ref goes only with --update"_qs;
    }

    void update_words()
    {
        QFETCH(QStringList, words);
        QFETCH(int, kind);
        QFETCH(QString, error);
        const InstallerRequest request = parse_installer_arguments(words);
        QCOMPARE(int(request.kind), kind);
        QCOMPARE(request.error, error);
        // Only the first row gives an Update, so /x and v2 can be fixed here. Another row that
        // expects an update must carry the same path, reference, --dry-run and --yes, or this
        // block has to become columns.
        if (request.kind == InstallerRequest::Kind::Update) {
            QCOMPARE(request.install_path, std::optional<QString>(u"/x"_qs));
            QCOMPARE(request.ref, std::optional<QString>(u"v2"_qs));
            QVERIFY(request.dry_run && request.yes);
        }
    }

    // An update or a rollback of a folder the installer did not make changes nothing.
    void update_of_a_folder_without_a_record()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        const QString folder = home.filePath(u"Mine"_qs);
        QVERIFY(QDir().mkpath(folder));
        // Both runs use the same folder, one process each. The rollback has no --dry-run, so it is
        // the missing record alone that keeps it from changing anything.
        for (const QStringList& words : {QStringList{u"--update"_qs, u"--dry-run"_qs}, QStringList{u"--rollback"_qs}}) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")), words + QStringList{u"--install-path="_qs + folder});
            QVERIFY(p.waitForFinished(60000));
            // 1 and not 2: the words are fine, it is the folder that cannot be used.
            QCOMPARE(p.exitCode(), 1);
            QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
                     folder + u" holds no Velmora installation record; nothing changed\n"_qs);
        }
        // Hidden is needed because a file whose name starts with a dot would otherwise go
        // unnoticed. NoDotAndDotDot is needed because the entries . and .. would make every folder
        // look filled.
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // The window restarts itself elevated with the words it was started with: those open the
    // window again.
    void the_window_takes_the_words_it_passes_on()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_qs, home.path());
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(qgetenv("VELMORA_INSTALLER_PROGRAM")),
                {u"-style"_qs, u"fusion"_qs, u"-reverse"_qs});
        // Needed for the next check: waitForFinished() also returns false for a process that never
        // started, which would then pass for an open window.
        QVERIFY(p.waitForStarted());
        // Success is the timeout: after two seconds the program is still running, so it has not
        // refused its words. If it ends earlier, its stderr is shown as the reason.
        QVERIFY2(!p.waitForFinished(2000), qPrintable(QString::fromUtf8(p.readAllStandardError())));
        // The window would stay open for good, so the process is killed, then waited for, before
        // its QProcess and its home folder are destroyed.
        p.kill();
        p.waitForFinished();
    }
};

// Supplies main() with an application object, which the waiting macro above needs to process
// events. The class is declared in a .cpp file, so its generated meta-object code has to be
// included here, after the class is complete.
QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
