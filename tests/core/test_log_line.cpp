/*
 * Pins the exact text of a log line: bracketed time, level symbol, blanks and message. The table
 * passes level names through log_level_from_name() and then format_log_line(), so it covers the
 * name lookup and both forms together.
 */
#include "core/log_line.h"

#include <QTest>

class TestLogLine : public QObject {
    Q_OBJECT
private slots:
    void line_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("expected");
        // The forms travel as int, a type QTest columns take without registration, and are cast
        // back in line().
        const int launcher = int(LogForm::Launcher);
        const int installer = int(LogForm::Installer);
        // The launcher's INFO and WARNING symbols end in a blank: two blanks before the message.
        QTest::newRow("launcher info") << "INFO" << launcher << u"[14:05:09] \u2139\uFE0F  hi"_qs;
        QTest::newRow("launcher success") << "SUCCESS" << launcher << u"[14:05:09] \u2705 hi"_qs;
        QTest::newRow("launcher warning") << "WARNING" << launcher << u"[14:05:09] \u26A0\uFE0F  hi"_qs;
        QTest::newRow("launcher error") << "ERROR" << launcher << u"[14:05:09] \u274C hi"_qs;
        QTest::newRow("installer info") << "INFO" << installer << u"[14:05:09] \u2139\uFE0F hi"_qs;
        QTest::newRow("installer warning") << "WARNING" << installer << u"[14:05:09] \u26A0\uFE0F hi"_qs;
        // Names are matched in upper case only: "DEBUG" and "error" both fall back to the INFO
        // symbol.
        QTest::newRow("installer unknown level") << "DEBUG" << installer << u"[14:05:09] \u2139\uFE0F hi"_qs;
        QTest::newRow("installer lower case") << "error" << installer << u"[14:05:09] \u2139\uFE0F hi"_qs;
    }
    void line()
    {
        QFETCH(QString, level);
        QFETCH(int, form);
        QFETCH(QString, expected);
        QCOMPARE(format_log_line(QTime(14, 5, 9), log_level_from_name(level), u"hi"_qs, LogForm(form)),
                 expected);
    }

    void time_is_zero_padded_24_hour()
    {
        // Hour 7 must print as 07, and below hour 23 must not become 11.
        QCOMPARE(format_log_line(QTime(7, 3, 2), LogLevel::Error, u"x"_qs, LogForm::Launcher),
                 u"[07:03:02] \u274C x"_qs);
        QCOMPARE(format_log_line(QTime(23, 59, 59), LogLevel::Success, u"x"_qs, LogForm::Launcher),
                 u"[23:59:59] \u2705 x"_qs);
    }
};

// Formatting needs no application object, so none is created.
QTEST_APPLESS_MAIN(TestLogLine)
#include "test_log_line.moc"
