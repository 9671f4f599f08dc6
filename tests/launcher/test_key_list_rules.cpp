// How a stored key is shown in the list (its status and its line) and how a new key is drawn:
// the keys part alone.
#include "core/random_key.h"
#include "launcher/keys/key_registry.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <limits>

class TestKeyListRules : public QObject {
    Q_OBJECT
private slots:
    void status_text_data()
    {
        QTest::addColumn<bool>("limited");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("status");
        QTest::newRow("6 of 50 left") << true << false << qint64(50) << qint64(44) << u"✅ 6/50"_qs;
        QTest::newRow("5 left") << true << false << qint64(50) << qint64(45) << u"⚠️ 5 left"_qs;
        QTest::newRow("1 left") << true << false << qint64(50) << qint64(49) << u"⚠️ 1 left"_qs;
        QTest::newRow("none left") << true << false << qint64(50) << qint64(50) << u"❌ NO CREDITS"_qs;
        QTest::newRow("overspent") << true << false << qint64(50) << qint64(53) << u"❌ NO CREDITS"_qs;
        QTest::newRow("zero credits") << true << false << qint64(0) << qint64(0) << u"❌ NO CREDITS"_qs;
        QTest::newRow("unlimited, none left") << false << false << qint64(0) << qint64(9) << u"🔓 UNLIMITED"_qs;
        QTest::newRow("expired wins over unlimited") << false << true << qint64(0) << qint64(0) << u"🔴 EXPIRED"_qs;
        QTest::newRow("expired with credits") << true << true << qint64(50) << qint64(0) << u"🔴 EXPIRED"_qs;
        // Stored values a script wrote: no wrap-around.
        const qint64 most = std::numeric_limits<qint64>::max();
        const qint64 least = std::numeric_limits<qint64>::min();
        QTest::newRow("huge total, negative use") << true << false << most << qint64(-10)
                                                  << u"✅ "_qs + QString::number(most) + u'/' + QString::number(most);
        QTest::newRow("huge total, none used") << true << false << most << qint64(0)
                                               << u"✅ "_qs + QString::number(most) + u'/' + QString::number(most);
        QTest::newRow("least total, some used") << true << false << least << qint64(5) << u"❌ NO CREDITS"_qs;
        QTest::newRow("negative total") << true << false << qint64(-5) << qint64(0) << u"❌ NO CREDITS"_qs;
    }
    void status_text()
    {
        QFETCH(bool, limited);
        QFETCH(bool, expired);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, status);
        ApiKeyRow row;
        row.is_limited = limited;
        row.is_expired = expired;
        row.total_credits = total;
        row.credits_used = used;
        QCOMPARE(key_status_text(row), status);
    }

    void line_and_preview()
    {
        ApiKeyRow row;
        row.name = u"Studio"_qs;
        row.total_credits = 50;
        QCOMPARE(key_list_line(row, u"AbCdEfGh0123456789abcdefghijWXYZ"_qs, 0),
                 u"[Studio] AbCdEfGh...WXYZ ✅ 50/50"_qs);
        row.name.clear();
        QCOMPARE(key_list_line(row, u"abc"_qs, 2), u"[Unnamed Key 3] abc...abc ✅ 50/50"_qs);
        // Previews count characters: an emoji is never cut in half.
        QCOMPARE(key_list_line(row, u"🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵"_qs, 0),
                 u"[Unnamed Key 1] 🎵🎵🎵🎵🎵🎵🎵🎵...🎵🎵🎵🎵 ✅ 50/50"_qs);
        // A name with a line break stays on one line, with a visible mark.
        row.name = u"two\nlines\t"_qs;
        QCOMPARE(key_list_line(row, u"abcdefghijkl"_qs, 0), u"[two\u240Alines\u2409] abcdefgh...ijkl ✅ 50/50"_qs);
    }

    void random_keys_are_uniform_over_62_characters()
    {
        const QString alphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_qs;
        QHash<QChar, int> counts;
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString key = random_alphanumeric(32);
            QCOMPARE(key.size(), 32);
            seen.insert(key);
            for (QChar c : key)
                ++counts[c];
        }
        QCOMPARE(seen.size(), 2000);
        QCOMPARE(counts.size(), 62);
        // 64,000 draws: about 1032 per character. A modulo fold over bytes would give the first
        // eight characters about 1.25 times as many; a chi-square over 61 degrees of freedom
        // stays far below 150 for a fair draw.
        double chi = 0;
        for (QChar c : alphabet) {
            const double d = counts.value(c) - 64000.0 / 62;
            chi += d * d / (64000.0 / 62);
        }
        QVERIFY2(chi < 150, qPrintable(QString::number(chi)));
    }
};

QTEST_APPLESS_MAIN(TestKeyListRules)
#include "test_key_list_rules.moc"
