// Cuts and counts in characters, key forms for log lines, one-line names, and the command
// line answers.
#include "launcher/command_line.h"
#include "launcher/text_rules.h"

#include <QTest>

class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void cuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("characters");
        QTest::newRow("ascii") << u"abcdef"_qs << 2 << u"ab"_qs << u"ef"_qs << 6;
        QTest::newRow("emoji counted once") << u"🎵🎶🎸x"_qs << 2 << u"🎵🎶"_qs << u"🎸x"_qs << 4;
        QTest::newRow("more than there is") << u"a🎵"_qs << 9 << u"a🎵"_qs << u"a🎵"_qs << 2;
        QTest::newRow("lone surrogate stays one unit") << QString(QChar(0xD83C)) + u"ab"_qs << 1
                                                       << QString(QChar(0xD83C)) << u"b"_qs << 3;
    }
    void cuts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, characters);
        QCOMPARE(first_characters(text, count), first);
        QCOMPARE(last_characters(text, count), last);
        QCOMPARE(character_count(text), characters);
    }

    // Never a whole key in a log line.
    void key_log_prefix_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("32 characters") << u"AbCdEfGh0123456789abcdefghijWXYZ"_qs << u"AbCdEfGh"_qs;
        QTest::newRow("24 characters") << u"AbCdEfGh0123456789abcdef"_qs << u"AbCdEfGh"_qs;
        QTest::newRow("23 characters: a quarter") << u"AbCdEfGh0123456789abcde"_qs << u"AbCdE"_qs;
        QTest::newRow("8 characters") << u"abcdefgh"_qs << u"ab"_qs;
        QTest::newRow("3 characters") << u"abc"_qs << QString();
        QTest::newRow("1 character") << u"a"_qs << QString();
        QTest::newRow("emoji key") << u"🎵🎵🎵🎵🎵🎵🎵🎵"_qs << u"🎵🎵"_qs;
    }
    void key_log_prefix()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(::key_log_prefix(key), shown);
        QVERIFY(character_count(key) - character_count(shown) >= std::min<qsizetype>(2, character_count(key)));
    }

    void one_line_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"Studio key"_qs << u"Studio key"_qs;
        QTest::newRow("line feed") << u"two\nlines"_qs << u"two\u240Alines"_qs;
        QTest::newRow("carriage return and tab") << u"a\r\tb"_qs << u"a\u240D\u2409b"_qs;
        QTest::newRow("escape and delete") << u"a\u001B\u007Fb"_qs << u"a\u241B\u2421b"_qs;
        QTest::newRow("line separator") << u"a\u2028b"_qs << u"a\u2424b"_qs;
        QTest::newRow("emoji kept") << u"🎵 keys"_qs << u"🎵 keys"_qs;
    }
    void one_line()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(::one_line(text), shown);
    }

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
        QTest::newRow("unknown") << QStringList{u"velmora-launcher"_qs, u"--no-such-option"_qs} << QString();
        QTest::newRow("after qt's own")
            << QStringList{u"velmora-launcher"_qs, u"-style"_qs, u"fusion"_qs, u"--version"_qs}
            << u"velmora-launcher 1.2.3\n"_qs;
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
        QCOMPARE(answer.has_value(), !starts_with.isEmpty());
        if (answer)
            QVERIFY2(answer->startsWith(starts_with), qPrintable(*answer));
    }

    void forwarded_arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("forwarded");
        QTest::newRow("none") << QStringList{u"velmora-launcher"_qs} << QStringList{};
        QTest::newRow("after --") << QStringList{u"velmora-launcher"_qs, u"-style"_qs, u"fusion"_qs, u"--"_qs,
                                                 u"a b"_qs, u"--help"_qs, u"--"_qs}
                                  << QStringList{u"a b"_qs, u"--help"_qs, u"--"_qs};
        QTest::newRow("-- alone") << QStringList{u"velmora-launcher"_qs, u"--"_qs} << QStringList{};
    }
    void forwarded_arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, forwarded);
        QCOMPARE(::forwarded_arguments(arguments), forwarded);
    }

    // The manual page is made from this text (help2man), and the package check reads it.
    void help_text_is_the_manual_pages()
    {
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

QTEST_APPLESS_MAIN(TestTextRules)
#include "test_text_rules.moc"
