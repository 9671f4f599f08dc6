// The launcher's command line: what it answers by itself, and what it hands a running launcher.
#include "launcher/command_line.h"

#include <QTest>

// Tests two pure functions over argument lists: one gives the text to print instead of starting,
// the other the arguments for a launcher that already runs. The first list entry is the program
// name, as in argv.
class TestLauncherCommandLine : public QObject {
    Q_OBJECT
private slots:
    void command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("starts_with");  // empty: the launcher starts
        QTest::newRow("none") << QStringList{u"velmora-launcher"_qs} << QString();
        QTest::newRow("qt's own") << QStringList{u"velmora-launcher"_qs, u"-platform"_qs, u"offscreen"_qs} << QString();
        // Qt's options are whole words, never letters: -reverse holds a "v", -stylesheet an "h".
        QTest::newRow("qt's -reverse") << QStringList{u"velmora-launcher"_qs, u"-reverse"_qs} << QString();
        QTest::newRow("qt's -stylesheet")
            << QStringList{u"velmora-launcher"_qs, u"-stylesheet"_qs, u"dark.qss"_qs} << QString();
        // An unknown option is no error here: there is no answer, so the launcher starts as usual.
        QTest::newRow("unknown") << QStringList{u"velmora-launcher"_qs, u"--no-such-option"_qs} << QString();
        // The search goes on past Qt's options and their values, so an option behind them is still
        // answered.
        QTest::newRow("after qt's own")
            << QStringList{u"velmora-launcher"_qs, u"-style"_qs, u"fusion"_qs, u"--version"_qs}
            << u"velmora-launcher 1.2.3\n"_qs;
        // Arguments are read from left to right and the first one that has an answer decides; the
        // later --help is ignored.
        QTest::newRow("the first answers")
            << QStringList{u"velmora-launcher"_qs, u"-v"_qs, u"--help"_qs} << u"velmora-launcher 1.2.3\n"_qs;
        QTest::newRow("--help") << QStringList{u"velmora-launcher"_qs, u"--help"_qs} << u"Usage: velmora-launcher"_qs;
        QTest::newRow("-h") << QStringList{u"velmora-launcher"_qs, u"-h"_qs} << u"Usage: velmora-launcher"_qs;
        QTest::newRow("--version") << QStringList{u"velmora-launcher"_qs, u"--version"_qs} << u"velmora-launcher 1.2.3\n"_qs;
        QTest::newRow("-v") << QStringList{u"velmora-launcher"_qs, u"-v"_qs} << u"velmora-launcher 1.2.3\n"_qs;
    }
    void command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, starts_with);
        const std::optional<QString> answer = command_line_answer(arguments, u"1.2.3"_qs);
        // An empty optional means start normally. It is compared with the empty expected text
        // before the answer is read, so a missing answer fails here and is never dereferenced.
        QCOMPARE(answer.has_value(), !starts_with.isEmpty());
        if (answer)
            QVERIFY2(answer->startsWith(starts_with), qPrintable(*answer));
    }

    void forwarded_arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("forwarded");
        QTest::newRow("none") << QStringList{u"velmora-launcher"_qs} << QStringList{};
        // The first -- divides the line and is dropped itself. Everything after it is passed on
        // untouched, including --help and a second --, and an argument with a blank stays one
        // argument.
        QTest::newRow("after --") << QStringList{u"velmora-launcher"_qs, u"-style"_qs, u"fusion"_qs, u"--"_qs,
                                                 u"a b"_qs, u"--help"_qs, u"--"_qs}
                                  << QStringList{u"a b"_qs, u"--help"_qs, u"--"_qs};
        QTest::newRow("-- alone") << QStringList{u"velmora-launcher"_qs, u"--"_qs} << QStringList{};
    }
    void forwarded_arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, forwarded);
        // The leading :: is needed because this slot has the same name as the free function and
        // would hide it.
        QCOMPARE(::forwarded_arguments(arguments), forwarded);
    }

    // The manual page is made from this text (help2man), and the package check reads it.
    void help_text_is_the_manual_pages()
    {
        // The whole text is compared, line breaks and column spacing included, so a change to any
        // option's help has to be made here too.
        QCOMPARE(command_line_answer({u"velmora-launcher"_qs, u"--help"_qs}, u"1.2.3"_qs),
                 std::optional(u"Usage: velmora-launcher [options] [-- arguments]\n"
                               "Velmora - Launcher & Control Panel: starts, stops and configures the local "
                               "Velmora server.\n"
                               "One launcher runs per session: a second start brings its window to the front, "
                               "hands it the arguments after --, and ends.\n\n"
                               "Options:\n"
                               "  -h, --help     Show this help and exit.\n"
                               "  -v, --version  Show the version and exit.\n"_qs));
    }
};

// Both functions take plain lists and need no application object, so Qt never gets to take its own
// options out of them.
QTEST_APPLESS_MAIN(TestLauncherCommandLine)
#include "test_launcher_command_line.moc"
