#include "gui/bindings.h"

#include "core/observable_text.h"
#include "core/option_flag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

// Both programs bind their fields and boxes through these: what the user does reaches the
// value once, and what the program writes reaches the widget.
class TestBindings : public QObject {
    Q_OBJECT
private slots:
    void line_edit_follows_and_feeds_its_text()
    {
        ObservableText value(QStringLiteral("/opt/velmora"));
        QLineEdit entry;
        bind(value, &entry);
        QCOMPARE(entry.text(), QStringLiteral("/opt/velmora"));

        QSignalSpy written(&value, &ObservableText::written);
        entry.setFocus();
        entry.end(false);
        QTest::keyClicks(&entry, QStringLiteral("/a"));
        QCOMPARE(value.get(), QStringLiteral("/opt/velmora/a"));
        QCOMPARE(written.size(), 2);  // one write per key, none echoed back

        value.set(QStringLiteral("/srv"));
        QCOMPARE(entry.text(), QStringLiteral("/srv"));
        // Only an edit writes: the program setting the field's text is not the user's choice.
        written.clear();
        entry.setText(QStringLiteral("/elsewhere"));
        QCOMPARE(written.size(), 0);
        QCOMPARE(value.get(), QStringLiteral("/srv"));
    }

    void read_only_combo_shows_a_value_it_does_not_offer()
    {
        ObservableText value(QStringLiteral("custom"));
        QComboBox combo;
        combo.addItems({QStringLiteral("base"), QStringLiteral("large")});
        bind(value, &combo);
        QCOMPARE(combo.currentText(), QStringLiteral("custom"));
        QCOMPARE(combo.count(), 3);

        combo.setCurrentIndex(combo.findText(QStringLiteral("large")));
        QCOMPARE(value.get(), QStringLiteral("large"));
        value.set(QStringLiteral("base"));
        QCOMPARE(combo.currentText(), QStringLiteral("base"));
        QCOMPARE(combo.count(), 3);
    }

    void check_box_follows_and_feeds_its_flag()
    {
        OptionFlag flag(true);
        QCheckBox box;
        bind(flag, &box);
        QVERIFY(box.isChecked());

        QSignalSpy written(&flag, &OptionFlag::written);
        box.click();
        QVERIFY(!flag.get());
        QCOMPARE(written.size(), 1);

        flag.set(true);
        QVERIFY(box.isChecked());
        QVERIFY(flag.get());
    }
};

QTEST_MAIN(TestBindings)
#include "test_bindings.moc"
