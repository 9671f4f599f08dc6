#include "installer/steps/install_context.h"
#include "installer/platform/installer_host.h"
#include "installer/platform/privileges.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How the Microsoft C runtime splits a command line into arguments (the rules that
// CommandLineToArgvW documents, including "" inside quotes for one quote).
QStringList split_windows_command_line(const QString& line)
{
    QStringList args;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool in_quotes = false;
        while (i < n) {
            qsizetype backslashes = 0;
            while (i < n && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && line[i] == u'"') {
                arg += QString(backslashes / 2, u'\\');
                if (backslashes % 2) {
                    arg += u'"';
                } else if (in_quotes && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
                continue;
            }
            arg += QString(backslashes, u'\\');
            if (i >= n || (!in_quotes && (line[i] == u' ' || line[i] == u'\t')))
                break;
            arg += line[i++];
        }
        args << arg;
    }
    return args;
}

// The text of an AppleScript string literal's body; fails on a lone quote or backslash.
std::optional<QString> read_applescript_literal(const QString& body)
{
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == u'"')
            return std::nullopt;
        if (body[i] == u'\\') {
            if (i + 1 >= body.size() || (body[i + 1] != u'\\' && body[i + 1] != u'"'))
                return std::nullopt;
            ++i;
        }
        text += body[i];
    }
    return text;
}

// What /bin/sh makes of a command line, with `sudo` replaced by a printer of its words.
QStringList words_seen_by_shell(const QString& command_line)
{
    QProcess sh;
    sh.start(u"/bin/sh"_qs, {u"-c"_qs, u"sudo() { printf '%s\\0' \"$@\"; }; "_qs + command_line});
    sh.waitForFinished(10000);
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    words.removeLast();
    return words;
}

const QStringList hostile_words{
    u"plain"_qs,
    u"two words"_qs,
    QString(),
    u"\"quoted\""_qs,
    u"it's"_qs,
    u"C:\\Program Files\\Velmora\\"_qs,
    u"a\\\\\\b"_qs,
    u"a\\\"b"_qs,
    u"trailing\\\\"_qs,
    u"$HOME and `id` and $(id)"_qs,
    u"tab\there"_qs,
    u"new\nline"_qs,
    u"/Users/Zoë/Applications/Velmora Installer.app/Contents/MacOS/velmora-installer"_qs,
    u"; rm -rf / #"_qs,
    u"*"_qs,
};

}  // namespace

class TestPrivileges : public QObject {
    Q_OBJECT
private slots:
    void windows_quoting_known_forms_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << u"--flag"_qs << u"--flag"_qs;
        QTest::newRow("empty") << QString() << u"\"\""_qs;
        QTest::newRow("blank") << u"a b"_qs << u"\"a b\""_qs;
        QTest::newRow("quote") << u"ab\"c"_qs << u"\"ab\\\"c\""_qs;
        QTest::newRow("backslashes alone stay") << u"a\\\\\\b"_qs << u"a\\\\\\b"_qs;
        QTest::newRow("backslash before quote") << u"a\\\"b"_qs << u"\"a\\\\\\\"b\""_qs;
        QTest::newRow("trailing backslash in quotes")
            << u"C:\\Program Files\\"_qs << u"\"C:\\Program Files\\\\\""_qs;
    }
    void windows_quoting_known_forms()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(windows_quote_argument(argument), quoted);
    }

    void windows_parameter_string_reads_back()
    {
        const QString parameters = windows_parameter_string(hostile_words);
        QCOMPARE(split_windows_command_line(u"installer.exe "_qs + parameters),
                 QStringList{u"installer.exe"_qs} + hostile_words);
        QCOMPARE(windows_parameter_string({}), QString());
    }

    void shell_quoting_reads_back()
    {
        QStringList quoted;
        for (const QString& w : hostile_words)
            quoted << shell_quote(w);
        QCOMPARE(words_seen_by_shell(u"sudo "_qs + quoted.join(u' ')), hostile_words);
    }

    // The script is a well-formed AppleScript literal whose text the shell reads back as
    // sudo, the program and each argument.
    void macos_script_reads_back()
    {
        const QString program = hostile_words[12];
        const QStringList arguments = hostile_words.mid(0, 12);
        const QString script = macos_elevation_script(program, arguments);
        const QString head = u"do shell script \""_qs;
        const QString tail = u"\" with administrator privileges"_qs;
        QVERIFY2(script.startsWith(head) && script.endsWith(tail), qPrintable(script));
        const auto text =
            read_applescript_literal(script.mid(head.size(), script.size() - head.size() - tail.size()));
        QVERIFY2(text.has_value(), qPrintable(script));
        QVERIFY(text->startsWith(u"sudo '"_qs));
        QCOMPARE(words_seen_by_shell(*text), QStringList{program} + arguments);
    }

    // A refused password prompt (osascript ends with status 1) still closes this copy;
    // without osascript nothing happens and the caller warns.
    void osascript_elevation()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(u"args"_qs);
        QFile fake(bin.filePath(u"osascript"_qs));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + record.toUtf8() + "\"\nexit 1\n");
        fake.close();
        fake.setPermissions(fake.permissions() | QFile::ExeOwner);
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8());
        const ElevationOutcome refused = run_osascript_elevation(u"/Applications/V I.app"_qs, {u"--x"_qs});
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        const ElevationOutcome missing = run_osascript_elevation(u"/Applications/V I.app"_qs, {});
        qputenv("PATH", saved);

        QVERIFY(refused.exit_requested);
        QCOMPARE(refused.exit_status, 0);
        QFile args(record);
        QVERIFY(args.open(QIODevice::ReadOnly));
        QStringList words = QString::fromUtf8(args.readAll()).split(QChar(0));
        words.removeLast();
        QCOMPARE(words, (QStringList{u"-e"_qs, macos_elevation_script(u"/Applications/V I.app"_qs, {u"--x"_qs})}));
        QVERIFY(!missing.exit_requested);
    }

    // Linux: the process becomes sudo (pkexec with no terminal in a graphical session) with
    // the program and its arguments, as a list; with neither on the search path the call
    // comes back.
    void linux_elevation_replaces_the_process_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QString>("asker");
        QTest::newRow("no graphical session: sudo") << QStringList() << u"sudo"_qs;
        // The probe's standard input is a pipe, as from a menu entry.
        QTest::newRow("no terminal, a display: pkexec") << QStringList{u"DISPLAY=:99"_qs} << u"pkexec"_qs;
    }
    void linux_elevation_replaces_the_process()
    {
        QFETCH(QStringList, variables);
        QFETCH(QString, asker);
        QTemporaryDir bin;
        for (const char* name : {"sudo", "pkexec"}) {
            QFile fake(bin.filePath(QString::fromLatin1(name)));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + bin.filePath(QString::fromLatin1(name) + u"-args"_qs).toUtf8()
                       + "\"\n");
            fake.close();
            fake.setPermissions(fake.permissions() | QFile::ExeOwner);
        }
        const QString probe = qEnvironmentVariable("VELMORA_ELEVATION_PROBE");
        const QStringList arguments{u"/opt/Velmora Installer/velmora-installer"_qs, u"two words"_qs,
                                    u"$(id)"_qs, QString(), u"Grüße"_qs};

        QProcess replaced;
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, bin.path());
        for (const QString& variable : variables)
            env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        replaced.setProcessEnvironment(env);
        replaced.start(probe, arguments);
        QVERIFY(replaced.waitForFinished(10000));
        QCOMPARE(replaced.exitCode(), 0);
        QVERIFY(!replaced.readAllStandardOutput().contains("not replaced"));
        QFile args(bin.filePath(asker + u"-args"_qs));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QStringList words = QString::fromUtf8(args.readAll()).split(QChar(0));
        words.removeLast();
        QCOMPARE(words, arguments);

        QTemporaryDir empty;
        QProcess kept;
        env.insert(u"PATH"_qs, empty.path());
        kept.setProcessEnvironment(env);
        kept.start(probe, arguments);
        QVERIFY(kept.waitForFinished(10000));
        QCOMPARE(kept.exitCode(), 3);
        QVERIFY(kept.readAllStandardOutput().contains("not replaced (exit requested: 0)"));
    }

    void password_asker_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("pkexec_on_path");
        QTest::addColumn<QString>("asker");
        QTest::newRow("terminal start") << true << QStringList{u"DISPLAY=:0"_qs} << true << u"sudo"_qs;
        QTest::newRow("menu start, X11") << false << QStringList{u"DISPLAY=:0"_qs} << true << u"pkexec"_qs;
        QTest::newRow("menu start, Wayland") << false << QStringList{u"WAYLAND_DISPLAY=wayland-0"_qs} << true
                                             << u"pkexec"_qs;
        QTest::newRow("no graphical session") << false << QStringList() << true << u"sudo"_qs;
        QTest::newRow("empty DISPLAY") << false << QStringList{u"DISPLAY="_qs} << true << u"sudo"_qs;
        QTest::newRow("no pkexec") << false << QStringList{u"DISPLAY=:0"_qs} << false << u"sudo"_qs;
    }
    void password_asker()
    {
        QFETCH(bool, terminal);
        QFETCH(QStringList, variables);
        QFETCH(bool, pkexec_on_path);
        QTemporaryDir bin;
        if (pkexec_on_path) {
            QFile fake(bin.filePath(u"pkexec"_qs));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write("#!/bin/sh\n");
            fake.close();
            fake.setPermissions(fake.permissions() | QFile::ExeOwner);
        }
        QProcessEnvironment env;
        env.insert(u"PATH"_qs, bin.path());
        for (const QString& variable : variables)
            env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        QTEST(::password_asker(terminal, env), "asker");
    }

    // A run started from the menu: the toolchain's `sudo apt-get …` goes through pkexec, and
    // the log says so once.
    void sudo_commands_ask_through_the_desktop_without_a_terminal()
    {
        QTemporaryDir bin;
        for (const char* name : {"sudo", "pkexec"}) {
            QFile fake(bin.filePath(QString::fromLatin1(name)));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write("#!/bin/sh\necho " + QByteArray(name) + " \"$@\" >> \"" + bin.filePath(u"calls"_qs).toUtf8()
                       + "\"\n");
            fake.close();
            fake.setPermissions(fake.permissions() | QFile::ExeOwner);
        }
        InstallerHost host;
        host.os = Os::Linux;
        host.input_is_terminal = false;
        host.environment.insert(u"PATH"_qs, bin.path());
        host.environment.insert(u"DISPLAY"_qs, u":0"_qs);
        QStringList lines;
        const auto context = make_install_context(
            host, SystemFacts(), false, [&lines](const QString& line, LogLevel) { lines << line; }, {},
            [] { return InstallOptions(); });
        QCOMPARE(context->password_asker, u"pkexec"_qs);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(context->run({u"sudo"_qs, u"apt-get"_qs, u"install"_qs, u"-y"_qs, u"cmake"_qs}).exit_status, 0);
        QFile calls(bin.filePath(u"calls"_qs));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        QCOMPARE(calls.readAll(), QByteArray("pkexec apt-get install -y cmake\npkexec apt-get install -y cmake\n"));
        QCOMPARE(lines, QStringList{u"No terminal to ask for the administrator password on: the desktop asks for it "
                                    "(pkexec)"_qs});

        host.input_is_terminal = true;
        QCOMPARE(make_install_context(host, SystemFacts(), false, {}, {}, {})->password_asker, u"sudo"_qs);
    }
};

QTEST_GUILESS_MAIN(TestPrivileges)
#include "test_privileges.moc"
