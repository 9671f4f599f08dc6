// Cuts and counts in characters, key forms for log lines and one-line names.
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
        // Each of these emoji takes two UTF-16 units, so the text has 7 units but 4 characters.
        // Cutting by units would split a pair.
        QTest::newRow("emoji counted once") << u"🎵🎶🎸x"_qs << 2 << u"🎵🎶"_qs << u"🎸x"_qs << 4;
        QTest::newRow("more than there is") << u"a🎵"_qs << 9 << u"a🎵"_qs << u"a🎵"_qs << 2;
        // A high surrogate with no low one behind it counts as one character and must not swallow
        // the letter that follows.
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
        // From 24 characters on, eight are shown; below that a quarter, rounded down: 23 / 4 = 5,
        // 8 / 4 = 2, 3 / 4 = 0.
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
        // The leading :: is needed, because inside the class the bare name finds this slot.
        QCOMPARE(::key_log_prefix(key), shown);
        // At least two characters stay hidden, or the whole key if it is shorter than that.
        QVERIFY(character_count(key) - character_count(shown) >= std::min<qsizetype>(2, character_count(key)));
    }

    void one_line_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"Studio key"_qs << u"Studio key"_qs;
        // Control characters become the sign 0x2400 above them, so U+000A gives U+240A. Delete and
        // the line separator do not fit that sum and have rows of their own.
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
};

// No application object is created, so a test that needs an event loop cannot be added under this
// main.
QTEST_APPLESS_MAIN(TestTextRules)
#include "test_text_rules.moc"
