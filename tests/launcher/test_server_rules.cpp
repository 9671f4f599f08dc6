/*
 * Checks the launcher's rules for finding an installation, choosing an interpreter, building the
 * command line and showing output, by comparing results with literal values. The rows of a `_data`
 * slot feed the slot it is named after, which fetches them by column name. Files, search path and
 * environment come from the rows, so no server has to be installed. LineSplitter is the one
 * subject with state: its checks build on each other and must stay in order.
 */
#include "launcher/server/installation_dir.h"
#include "launcher/server/server_command.h"
#include "launcher/server/output_reader.h"
#include "launcher/server/server_process.h"

#include <QTest>

class TestServerRules : public QObject {
    Q_OBJECT
private slots:
    // The lists are compared whole, so both the order of the candidates and repeated entries are
    // part of the rule.
    void candidates_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("linux") << int(Os::Linux) << u"/work/run"_qs << QStringList{}
                               << QStringList{u"/opt/Velmora"_qs, u"/usr/local/share/Velmora"_qs,
                                              u"/home/u/Velmora"_qs, u"/home/u/.local/share/Velmora"_qs,
                                              u"/home/u/Documents/Velmora"_qs, u"/work/run"_qs, u"/work"_qs};
        // From /srv/Velmora/bin the parent comes first and then again last, after the current
        // directory: duplicates stay in the list. From /work/run in the row above, the parent
        // appears only at the end.
        QTest::newRow("linux from bin") << int(Os::Linux) << u"/srv/Velmora/bin"_qs << QStringList{}
                                        << QStringList{u"/srv/Velmora"_qs, u"/opt/Velmora"_qs,
                                                       u"/usr/local/share/Velmora"_qs, u"/home/u/Velmora"_qs,
                                                       u"/home/u/.local/share/Velmora"_qs,
                                                       u"/home/u/Documents/Velmora"_qs,
                                                       u"/srv/Velmora/bin"_qs, u"/srv/Velmora"_qs};
        QTest::newRow("macos") << int(Os::MacOs) << u"/x/y"_qs << QStringList{}
                               << QStringList{u"/Applications/Velmora"_qs, u"/home/u/Applications/Velmora"_qs,
                                              u"/home/u/Velmora"_qs, u"/home/u/Documents/Velmora"_qs,
                                              u"/x/y"_qs, u"/x"_qs};
        // LOCALAPPDATA replaces the default under the home directory: D:/Local gives
        // D:/Local/Velmora, while the next row, without the variable, gives
        // /home/u/AppData/Local/Velmora.
        QTest::newRow("windows localappdata") << int(Os::Windows) << u"/x/y"_qs
                                              << QStringList{u"LOCALAPPDATA=D:/Local"_qs}
                                              << QStringList{u"C:/ProgramData/Velmora"_qs, u"/home/u/Velmora"_qs,
                                                             u"D:/Local/Velmora"_qs, u"/x/y"_qs, u"/x"_qs};
        QTest::newRow("windows default") << int(Os::Windows) << u"/x/y"_qs << QStringList{}
                                         << QStringList{u"C:/ProgramData/Velmora"_qs, u"/home/u/Velmora"_qs,
                                                        u"/home/u/AppData/Local/Velmora"_qs, u"/x/y"_qs, u"/x"_qs};
    }
    void candidates()
    {
        QFETCH(int, os);
        QFETCH(QString, current);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, expected);
        // Starts empty rather than from the system environment, so a LOCALAPPDATA set on the test
        // machine cannot change the result.
        QProcessEnvironment env;
        // Splits at the first '=' only, so a value may itself contain '='.
        for (const QString& pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QCOMPARE(installation_candidates(Os(os), u"/home/u"_qs, current, env), expected);
    }

    // `existing` lists the files that are present and `on_path` the names the search path can
    // resolve. Neither list's order matters; the expected value shows the function's own
    // preference.
    void interpreter_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("on_path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("env python") << int(Os::Linux) << QStringList{u"/i/venv/bin/python"_qs, u"/i/env/bin/python"_qs}
                                    << QStringList{} << u"/i/env/bin/python"_qs;
        // The name counts before the directory: python in venv beats python3 in env, although env
        // wins when both hold python, as in the row above.
        QTest::newRow("venv before python3") << int(Os::Linux)
                                             << QStringList{u"/i/env/bin/python3"_qs, u"/i/venv/bin/python"_qs}
                                             << QStringList{} << u"/i/venv/bin/python"_qs;
        QTest::newRow("search path python first") << int(Os::Linux) << QStringList{}
                                                  << QStringList{u"python3"_qs, u"python"_qs} << u"/usr/bin/python"_qs;
        // A file inside the installation beats a hit on the search path.
        QTest::newRow("windows scripts") << int(Os::Windows) << QStringList{u"/i/venv/Scripts/python.exe"_qs}
                                         << QStringList{u"python.exe"_qs} << u"/i/venv/Scripts/python.exe"_qs;
        // The bin/python layout does not count on Windows, so the choice falls through to the
        // search path.
        QTest::newRow("windows path") << int(Os::Windows) << QStringList{u"/i/env/bin/python"_qs}
                                      << QStringList{u"python3.exe"_qs} << u"/usr/bin/python3.exe"_qs;
        QTest::newRow("none") << int(Os::Linux) << QStringList{} << QStringList{} << QString();
    }
    void interpreter()
    {
        QFETCH(int, os);
        QFETCH(QStringList, existing);
        QFETCH(QStringList, on_path);
        QFETCH(QString, expected);
        // The two lambdas take the place of the file check and the path search; an empty string
        // from the second means not found.
        const QString found = find_interpreter(
            Os(os), u"/i"_qs, [&](const QString& p) { return existing.contains(p); },
            [&](const QString& n) { return on_path.contains(n) ? u"/usr/bin/"_qs + n : QString(); });
        QCOMPARE(found, expected);
    }

    void command_and_auth()
    {
        // The spaces around host and port are deliberate: the values must reach the command
        // unchanged. Each value is an argument of its own, so the model path with a space needs no
        // quotes.
        const ServerSettings s{u" 0.0.0.0"_qs, u"8000 "_qs, u"/m/a b.gguf"_qs, u"prod"_qs, u"x/y"_qs};
        QCOMPARE(server_command_line(u"/py"_qs, u"/i/main.py"_qs, s, true),
                 (QStringList{u"/py"_qs, u"/i/main.py"_qs, u"--host"_qs, u" 0.0.0.0"_qs, u"--port"_qs,
                              u"8000 "_qs, u"--model-path"_qs, u"/m/a b.gguf"_qs, u"--environment"_qs,
                              u"prod"_qs, u"--audio-model"_qs, u"x/y"_qs, u"--use-stored-keys"_qs}));
        // Without the flag the 13 arguments above shrink to 12, as only --use-stored-keys drops
        // out.
        QCOMPARE(server_command_line(u"/py"_qs, u"/i/main.py"_qs, s, false).size(), 12);
        QCOMPARE(auth_mode(u"prod"_qs, false), AuthMode::StoredKeysProduction);
        // The question depends on both arguments: dev asks only when the flag is true, and staging
        // gets the bypass even then.
        QCOMPARE(auth_mode(u"dev"_qs, true), AuthMode::AskUser);
        QCOMPARE(auth_mode(u"dev"_qs, false), AuthMode::Bypass);
        QCOMPARE(auth_mode(u"staging"_qs, true), AuthMode::Bypass);
    }

    void classify_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");  // empty: not shown
        QTest::addColumn<int>("level");
        const int info = int(LogLevel::Info), warning = int(LogLevel::Warning), error = int(LogLevel::Error);
        // Trailing blanks and the carriage return go, but leading blanks stay: one space after the
        // tag plus the line's own two make three.
        QTest::newRow("plain") << u"  INFO: ready  \r"_qs << u"[SERVER]   INFO: ready"_qs << info;
        QTest::newRow("error wins over warning") << u"WARNING then ERROR"_qs
                                                 << u"[SERVER ERROR] WARNING then ERROR"_qs << error;
        QTest::newRow("traceback") << u"Traceback (most recent call last):"_qs
                                   << u"[SERVER ERROR] Traceback (most recent call last):"_qs << error;
        QTest::newRow("exception") << u"ValueError Exception x"_qs << u"[SERVER ERROR] ValueError Exception x"_qs << error;
        // The sign alone makes it a warning, without the word WARNING.
        QTest::newRow("warning sign") << u"\u26A0\uFE0F low memory"_qs << u"[SERVER] \u26A0\uFE0F low memory"_qs << warning;
        QTest::newRow("case matters") << u"error: lower case"_qs << u"[SERVER] error: lower case"_qs << info;
        QTest::newRow("blank") << u"   \t "_qs << QString() << info;
    }
    void classify()
    {
        QFETCH(QString, line);
        QFETCH(QString, message);
        QFETCH(int, level);
        const auto shown = classify_server_line(line);
        // A blank line must give no value at all, not an empty message, so the level in its row is
        // never compared.
        QCOMPARE(shown.has_value(), !message.isEmpty());
        if (shown) {
            QCOMPARE(shown->message, message);
            QCOMPARE(int(shown->level), level);
        }
    }

    void line_splitter()
    {
        using Lines = QList<QByteArray>;
        // One splitter serves all the steps below, because what it remembers between feeds is what
        // is being tested.
        LineSplitter s;
        // A carriage return ends the line at once, without waiting to see whether a line feed
        // follows.
        QCOMPARE(s.feed("a\r"), Lines{"a"});
        // The leading line feed completes the earlier \r\n and adds no empty line, whereas the
        // doubled \n after b does. The d has no ending yet and is held until the next feed makes
        // it "de".
        QCOMPARE(s.feed("\nb\n\nc\rd"), (Lines{"b", QByteArray(), "c"}));
        QCOMPARE(s.feed("e\r\n"), Lines{"de"});
        QCOMPARE(s.feed("tail"), Lines{});
        // Finishing hands out the unterminated rest and empties the buffer, so a second call
        // yields nothing.
        QCOMPARE(s.finish(), Lines{"tail"});
        QCOMPARE(s.finish(), Lines{});
    }
};

// No application object is created, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestServerRules)
#include "test_server_rules.moc"
