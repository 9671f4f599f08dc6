/*
 * Checks the rules that turn typed key fields into values: credit amounts, a sum of fifty more,
 * and ISO dates. Apart from the two field defaults, each rule is a table test: QtTest fills the
 * table from the _data slot, then runs the slot of the same name once for each row, and QFETCH
 * reads the columns by name. Credit results come in three kinds that must stay apart: a parsed
 * number, a fallback for blank text, and an empty optional for refused text.
 */
#include "launcher/keys/key_input_rules.h"

#include <QTest>

#include <optional>

// The table columns carry this type through Qt's meta-type system, so it is declared at file
// scope, ahead of the test class that uses it.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestKeyInputRules : public QObject {
    Q_OBJECT
private slots:
    // The expected values assume the fallback of 999 that credits() passes in. No row contains 999
    // as text, so an expected 999 can come from the fallback alone.
    void credits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("credits");
        // An empty optional stands for refused text, which differs from blank text: blank text is
        // accepted and gives the fallback.
        const std::optional<qint64> refused;
        QTest::newRow("plain") << u"120"_qs << std::optional<qint64>(120);
        QTest::newRow("zero") << u"0"_qs << std::optional<qint64>(0);
        QTest::newRow("negative") << u"-5"_qs << std::optional<qint64>(-5);
        QTest::newRow("plus sign") << u"+7"_qs << std::optional<qint64>(7);
        // Base detection in the C manner would read the leading zero as octal and give 8 instead
        // of 10.
        QTest::newRow("leading zeros stay decimal") << u"010"_qs << std::optional<qint64>(10);
        QTest::newRow("blanks around") << u" \t 42 "_qs << std::optional<qint64>(42);
        QTest::newRow("empty") << QString() << std::optional<qint64>(999);
        QTest::newRow("only blanks") << u"   "_qs << std::optional<qint64>(999);
        QTest::newRow("letters") << u"abc"_qs << refused;
        QTest::newRow("trailing letters") << u"50x"_qs << refused;
        QTest::newRow("fraction") << u"1.5"_qs << refused;
        QTest::newRow("blank inside") << u"1 000"_qs << refused;
        QTest::newRow("sign apart") << u"- 5"_qs << refused;
        QTest::newRow("sign alone") << u"-"_qs << refused;
        QTest::newRow("hex") << u"0x10"_qs << refused;
        // U+0665 is the Arabic-Indic digit five. Unicode classes it as a decimal digit, yet the
        // parser must refuse it.
        QTest::newRow("other script digits") << u"\u0665"_qs << refused;
        // This is 2^63 - 1, the top of qint64. The next row is one higher and must be refused, not
        // wrapped or clamped.
        QTest::newRow("largest") << u"9223372036854775807"_qs << std::optional<qint64>(9223372036854775807LL);
        QTest::newRow("beyond 64 bits") << u"9223372036854775808"_qs << refused;
    }
    void credits()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, credits);
        QCOMPARE(parse_credits(text, 999), credits);
    }

    void defaults_for_empty_fields()
    {
        // Blank fields take different defaults: 50 for the total and 0 for the credits used, so a
        // key saved with both left blank starts with 50 left.
        QCOMPARE(parse_credits(QString(), default_total_credits), std::optional<qint64>(50));
        QCOMPARE(parse_credits(QString(), default_credits_used), std::optional<qint64>(0));
    }

    void plus_fifty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::newRow("empty counts as 0") << QString() << std::optional<qint64>(50);
        QTest::newRow("number") << u" 25 "_qs << std::optional<qint64>(75);
        // The sum may stay below zero: -80 + 50 = -30 is a result, not a refusal.
        QTest::newRow("negative") << u"-80"_qs << std::optional<qint64>(-30);
        QTest::newRow("letters") << u"lots"_qs << std::optional<qint64>();
        // The number itself fits, being 7 below the qint64 maximum. Adding 50 would pass the
        // maximum by 43, so the refusal has to come from checking the sum.
        QTest::newRow("would overflow") << u"9223372036854775800"_qs << std::optional<qint64>();
    }
    void plus_fifty()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, total);
        QCOMPARE(credits_plus_fifty(text), total);
    }

    // Passing text is a full YYYY-MM-DD date, alone or followed by T or a blank and a time, which
    // may carry seconds, a fraction and a zone. Calendar and clock ranges count as well as the
    // shape.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("date") << u"2025-12-31"_qs << true;
        QTest::newRow("leap day") << u"2024-02-29"_qs << true;
        QTest::newRow("blanks around") << u"  2025-12-31 "_qs << true;
        QTest::newRow("T and seconds") << u"2025-12-31T10:00:00"_qs << true;
        QTest::newRow("blank and minutes") << u"2025-12-31 10:00"_qs << true;
        QTest::newRow("fraction") << u"2025-12-31T10:00:00.123456"_qs << true;
        QTest::newRow("Z") << u"2025-12-31T10:00:00Z"_qs << true;
        QTest::newRow("offset") << u"2025-12-31T23:59-05:30"_qs << true;
        QTest::newRow("30th of February") << u"2025-02-30"_qs << false;
        QTest::newRow("not a leap year") << u"2025-02-29"_qs << false;
        QTest::newRow("13th month") << u"2025-13-01"_qs << false;
        QTest::newRow("day 0") << u"2025-01-00"_qs << false;
        QTest::newRow("year 0") << u"0000-01-01"_qs << false;
        QTest::newRow("free text") << u"next friday"_qs << false;
        QTest::newRow("European order") << u"31.12.2025"_qs << false;
        QTest::newRow("short fields") << u"2025-1-5"_qs << false;
        QTest::newRow("basic form") << u"20251231"_qs << false;
        QTest::newRow("week date") << u"2025-W01-1"_qs << false;
        QTest::newRow("trailing text") << u"2025-12-31 soon"_qs << false;
        QTest::newRow("hour 24") << u"2025-12-31T24:00"_qs << false;
        QTest::newRow("minute 60") << u"2025-12-31T10:60"_qs << false;
        // ISO 8601 knows second 60 for leap seconds, but here seconds end at 59.
        QTest::newRow("leap second") << u"2025-12-31T23:59:60"_qs << false;
        QTest::newRow("time without date") << u"10:00"_qs << false;
        QTest::newRow("dangling T") << u"2025-12-31T"_qs << false;
        QTest::newRow("zone without time") << u"2025-12-31Z"_qs << false;
        QTest::newRow("offset hour 24") << u"2025-12-31T10:00+24:00"_qs << false;
        QTest::newRow("other script digits") << u"\u0662\u0660\u0662\u0665-12-31"_qs << false;
        // Unlike the credit fields, a blank date has no default here, so a caller that allows a
        // key without expiry must test for blank text before calling this check.
        QTest::newRow("empty") << QString() << false;
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QCOMPARE(is_iso_date(text), passes);
    }
};

QTEST_GUILESS_MAIN(TestKeyInputRules)
#include "test_key_input_rules.moc"
