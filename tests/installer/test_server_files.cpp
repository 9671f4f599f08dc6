// The .env file, the server program's shortcut on each system (texts as data, the Windows one
// through a recording powershell) and the installer's detached start of the server.
#include "step_context.h"

#include "installer/steps/env_file.h"
#include "installer/steps/env_lines.h"
#include "installer/steps/server_files.h"
#include "installer/steps/server_start.h"
#include "installer/steps/shortcut.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The parent folder is made first, so callers can name paths such as bin/ or venv/bin/ that do not
// exist yet. An empty mode leaves the permissions the system gives a new file. A failing QVERIFY
// here records the failure but returns only from this helper, and the calling test runs on.
void write_file(const QString& path, const QByteArray& bytes, QFile::Permissions mode = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The mode is set after the bytes are written and the file is closed, so a mode without write
    // permission would not hinder the writing.
    if (mode)
        file.setPermissions(mode);
}

// A file that is missing or cannot be opened reads as empty bytes, so a comparison fails with a
// readable difference, and a test can poll a file that is still to appear.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// In QFile's flags this is 0x7055. The digit 0x0700 stands for the current user and is left at
// zero here, which is why the tests mask it out before comparing.
constexpr QFile::Permissions mode_0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::ExeOther;

// Port 0 lets the system choose an unused port. The probe closes when it goes out of scope, so the
// started server can then bind that number itself.
quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The tail of a shell script. exec puts Python in the shell's place, so process id, session and
// open streams stay the same. The program sits in single quotes, in which sh keeps the line feeds,
// so the Python text itself may use only double quotes. The sleep bounds its life to about 30
// seconds if a test stops before killing it.
QByteArray listen_then_sleep(quint16 port)
{
    return "exec python3 -c 'import socket, time\ns = socket.socket()\ns.bind((\"127.0.0.1\", "
           + QByteArray::number(port) + "))\ns.listen()\ntime.sleep(30)'\n";
}

// A live process of the given session: the started server.
qint64 session_member(qint64 session)
{
    // /proc has one folder per process, named by its id; the entries whose name is not a number
    // are skipped.
    for (const QString& name : QDir(u"/proc"_qs).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_qs.arg(pid));
        // A process may end between the listing and this open; it is passed over like any other
        // that does not match.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The program name in the second field stands in parentheses and may itself hold blanks or
        // ')', so splitting starts two characters after the last ')'. From there field 0 is the
        // state, 1 the parent, 2 the process group and 3 the session: "7 (a b) S 1 7 7 ..." gives
        // "S", "1", "7", "7".
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // State Z is a process that has ended but is not yet reaped; its id would still be listed
        // though it no longer runs.
        if (fields.size() > 3 && fields.at(0) != "Z" && fields.at(3).toLongLong() == session)
            return pid;
    }
    // No process has the id 0 in /proc, so callers test for a result above 0.
    return 0;
}

// Returns the permission bits with set-uid, set-gid and sticky, without the file type, so the
// result compares directly with an octal number such as 0600. A failed stat gives -1, which equals
// no mode.
int unix_mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A home with Desktop and an installation beside it.
struct Machine {
    // The temporary folder is removed with the Machine, so each test that builds one starts from
    // empty folders and leaves nothing behind.
    QTemporaryDir root;
    // Shared with the context: the steps write their lines through the context, and the tests read
    // them back here in order, each with its level in front, as in "INFO ...".
    std::shared_ptr<StepRecord> record = std::make_shared<StepRecord>();
    std::shared_ptr<InstallContext> context;
    QString home, install;

    // The system is a parameter, so the macOS and Windows branches run on the Unix test machine
    // too. The environment is taken by value: a variable inserted by the caller after construction
    // does not reach the steps.
    explicit Machine(Os os, bool desktop = true,
                     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        home = root.filePath(u"home"_qs);
        install = root.filePath(u"Velmora"_qs);
        QDir().mkpath(install);
        QDir().mkpath(home);
        if (desktop)
            QDir().mkpath(home + u"/Desktop"_qs);
        // Comes last because it needs home to be set. executable() reads context->os and so works
        // only from here on.
        context = step_context(record, os, home, environment);
    }
    QString executable() const { return install + u"/bin/"_qs + server_executable_name(context->os); }
    // Written without any execute permission, so a test that later finds 0755 knows that the step
    // itself set it.
    void add_executable(const QByteArray& text = "#!/bin/sh\n") const
    {
        write_file(executable(), text, QFile::ReadOwner | QFile::WriteOwner);
    }
};

}  // namespace

// QTest runs each private slot as a test, once per row of the slot with the same name and "_data"
// if there is one. Q_OBJECT in a .cpp file needs the generated .moc included at the end.
class TestServerFiles : public QObject {
    Q_OBJECT
private slots:
    void env_lines_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("model_line");
        QTest::addColumn<QString>("device");
        QTest::newRow("linux, nothing: cpu") << Os::Linux << u"/home/a/Velmora"_qs << QStringList{}
                                             << u"LLM_MODEL_PATH=/home/a/Velmora/models/gemma-3-4b-it.gguf"_qs
                                             << u"cpu"_qs;
        // PyTorch's ROCm builds are addressed through the device name "cuda", so no "rocm" value
        // is written.
        QTest::newRow("rocm writes cuda") << Os::Linux << u"/opt/v"_qs << QStringList{u"rocm_available"_qs}
                                          << u"LLM_MODEL_PATH=/opt/v/models/gemma-3-4b-it.gguf"_qs << u"cuda"_qs;
        // The flags are listed here with mps first, yet cuda is expected: the order of preference
        // decides, not the order in the row. With the next row it reads cuda, mps, rocm, and cpu
        // if none is set.
        QTest::newRow("cuda before mps") << Os::Linux << u"/v"_qs
                                         << QStringList{u"mps_available"_qs, u"cuda_available"_qs}
                                         << u"LLM_MODEL_PATH=/v/models/gemma-3-4b-it.gguf"_qs << u"cuda"_qs;
        QTest::newRow("mac mps before rocm") << Os::MacOs << u"/Users/a/Velmora"_qs
                                             << QStringList{u"mps_available"_qs, u"rocm_available"_qs}
                                             << u"LLM_MODEL_PATH=/Users/a/Velmora/models/gemma-3-4b-it.gguf"_qs
                                             << u"mps"_qs;
        // Only the folder is turned to backslashes; the part added to it, /models/..., keeps its
        // forward slashes. Windows accepts both in one path.
        QTest::newRow("windows mixes separators")
            << Os::Windows << u"C:/Users/a b/Velmora"_qs << QStringList{u"cuda_available"_qs}
            << u"LLM_MODEL_PATH=C:\\Users\\a b\\Velmora/models/gemma-3-4b-it.gguf"_qs << u"cuda"_qs;
    }
    void env_lines()
    {
        QFETCH(Os, os);
        QFETCH(QString, folder);
        QFETCH(QStringList, flags);
        QFETCH(QString, model_line);
        QFETCH(QString, device);
        SystemFacts info;
        info.cuda_available = flags.contains(u"cuda_available"_qs);
        info.mps_available = flags.contains(u"mps_available"_qs);
        info.rocm_available = flags.contains(u"rocm_available"_qs);
        QCOMPARE(torch_device(info), device);
        // The device goes in as text, so the lines depend on the three arguments alone and can be
        // compared whole, order included.
        const QStringList lines = env_file_lines(os, folder, device);
        QCOMPARE(lines, (QStringList{u"ZENDREL_API_KEYS=api keys separated by commas"_qs, model_line,
                                     u"ENVIRONMENT=dev"_qs, u"HOST=127.0.0.1"_qs, u"PORT=8000"_qs,
                                     u"AUDIO_MODEL=stabilityai/stable-audio-open-1.0"_qs,
                                     u"TORCH_DEVICE="_qs + device}));
        const QByteArray bytes = text_file_bytes(os, lines);
        // Seven lines, each ended, the last one too. "\r\n" also holds a '\n', so the first count
        // is 7 on every system; the second tells the Windows line ends apart.
        QCOMPARE(bytes.count('\n'), 7);
        QCOMPARE(bytes.count("\r\n"), os == Os::Windows ? 7 : 0);
        QVERIFY(bytes.endsWith('\n'));
    }

    // python-dotenv, the server's reader, must read back the folder as it was given, and no line
    // that the folder's name might hold.
    void env_file_reads_back_unchanged_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("folder");
        const QString base = u"/home/a/"_qs;
        // Each name holds something a .env reader treats specially. dotenv_values expands ${NAME}
        // by default, a blank before '#' starts a comment in an unquoted value, and a raw line
        // feed would end the statement, turning the rest of the name into PORT and HOST lines.
        const QList<std::pair<const char*, QString>> names{
            {"space", u"My Music"_qs},           {"hash after a blank", u"Velmora #2"_qs},
            {"hash", u"a#b"_qs},                  {"single quote", u"Rock 'n' Roll"_qs},
            {"double quote", u"the \"best\""_qs}, {"leading quote", u"'quoted"_qs},
            {"command", u"$(touch x)"_qs},       {"variable", u"${HOME}x$HOME"_qs},
            {"backtick", u"`id`"_qs},            {"backslash", u"a\\nb\\\\c\\"_qs},
            {"semicolon", u"a;b"_qs},            {"percent", u"100%"_qs},
            {"non-ASCII", u"Musik/Übungen ♪ 音楽"_qs}, {"trailing blank", u"end "_qs},
            {"equals", u"a=b"_qs},               {"line feed", u"a\nPORT=1\nHOST=0.0.0.0"_qs},
            {"tab", u"a\tb"_qs},                 {"carriage return", u"a\rb"_qs}};
        for (const auto& [name, folder] : names)
            QTest::newRow(name) << Os::Linux << base + folder;
        QTest::newRow("windows, hash and quote") << Os::Windows << u"C:/Users/a #1/it's"_qs;
        // With backslashes this becomes C:\new\tab\"x", and \n and \t would turn into a line feed
        // and a tab if the value were written in double quotes without escaping.
        QTest::newRow("windows, backslash escapes") << Os::Windows << u"C:/new/tab/\"x\""_qs;
    }
    void env_file_reads_back_unchanged()
    {
        QFETCH(Os, os);
        QFETCH(QString, folder);
        QTemporaryDir dir;
        const QString env = dir.filePath(u".env"_qs);
        write_file(env, text_file_bytes(os, env_file_lines(os, folder, u"cpu"_qs)));
        // Debian's python3-dotenv, which scripts/setup installs.
        const QString python = QFile::exists(u"/usr/bin/python3"_qs) ? u"/usr/bin/python3"_qs : u"python3"_qs;
        QProcess reader;
        // The path is passed as an argument of its own, without a shell, and the values come back
        // as JSON, so neither way adds a quoting rule that could hide a difference.
        reader.start(python, {u"-c"_qs, u"import json, sys, dotenv\n"
                                         u"print(json.dumps(dotenv.dotenv_values(sys.argv[1])))"_qs, env});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        const QJsonObject values = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        // The expected value follows the rule of env_lines: on Windows the folder's slashes are
        // turned before the model's part is added, so that part keeps its own.
        QString expected = folder;
        if (os == Os::Windows)
            expected.replace(u'/', u'\\');
        expected += u"/models/gemma-3-4b-it.gguf"_qs;
        QCOMPARE(values.value(u"LLM_MODEL_PATH"_qs).toString(), expected);
        // QJsonObject returns its keys sorted, so this list is alphabetical and not in the order
        // of the file. An additional key, read from a piece of the folder's name, would show here.
        QCOMPARE(values.keys(), (QStringList{u"AUDIO_MODEL"_qs, u"ENVIRONMENT"_qs, u"HOST"_qs,
                                             u"LLM_MODEL_PATH"_qs, u"PORT"_qs, u"TORCH_DEVICE"_qs,
                                             u"ZENDREL_API_KEYS"_qs}));
        QCOMPARE(values.value(u"HOST"_qs).toString(), u"127.0.0.1"_qs);
        QCOMPARE(values.value(u"PORT"_qs).toString(), u"8000"_qs);
    }

    void setup_environment_replaces_the_file()
    {
        Machine m(Os::Linux);
        m.context->system_info.rocm_available = true;
        // None of the old keys may survive: the whole file is compared below, so lines appended to
        // or merged with the old ones would fail.
        write_file(m.install + u"/.env"_qs, "OLD=1\nOLD=2\nOLD=3\nOLD=4\nOLD=5\nOLD=6\nOLD=7\nOLD=8\n");
        setup_environment(*m.context, m.install);
        QCOMPARE(read_file(m.install + u"/.env"_qs),
                 text_file_bytes(Os::Linux, env_file_lines(Os::Linux, m.install, u"cuda"_qs)));
        QCOMPARE(m.record->all_lines(), (QStringList{u"INFO ✅ .env configuration created with optimal device"_qs,
                                                     u"INFO    Configured device: cuda"_qs}));
        // Not writable: the step fails with the write's error.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, setup_environment(*m.context, m.install + u"/missing"_qs));
    }

    void linux_shortcut_data()
    {
        QTest::addColumn<bool>("logo");
        QTest::newRow("with logo.png: Icon line") << true;
        QTest::newRow("without: no Icon line") << false;
    }
    void linux_shortcut()
    {
        QFETCH(bool, logo);
        Machine m(Os::Linux);
        m.add_executable();
        if (logo)
            write_file(m.install + u"/logo.png"_qs, "png");
        // An older shortcut is in the way, with other text and no execute permission. Both the
        // text and the mode must be replaced.
        write_file(m.home + u"/Desktop/velmora-server.desktop"_qs, "old");
        create_server_executable_and_shortcut(*m.context, m.install);
        // The mask keeps the digits for owner, group and other and drops the current user's, which
        // permissions() also fills in.
        QCOMPARE(QFile(m.executable()).permissions() & 0x7077, mode_0755);
        const QString entry = m.home + u"/Desktop/velmora-server.desktop"_qs;
        QStringList expected{u"[Desktop Entry]"_qs, u"Version=1.0"_qs, u"Name=Velmora Server"_qs,
                             u"Comment=AI Music Generation Server"_qs, u"Exec="_qs + m.executable(),
                             u"Path="_qs + m.install};
        // The Icon line belongs between Path and Terminal; the entry is compared byte for byte, so
        // its place counts.
        if (logo)
            expected << u"Icon="_qs + m.install + u"/logo.png"_qs;
        expected << u"Terminal=false"_qs << u"Type=Application"_qs << u"Categories=AudioVideo;Audio;"_qs;
        QCOMPARE(read_file(entry), QString(expected.join(u'\n') + u'\n').toUtf8());
        QCOMPARE(QFile(entry).permissions() & 0x7077, mode_0755);
        QCOMPARE(m.record->all_lines(),
                 (QStringList{u"INFO Creating desktop shortcut..."_qs, u"INFO ✅ Linux desktop shortcut created"_qs,
                              u"SUCCESS Server setup completed!"_qs}));
    }

    // Index 4 is the Exec line, after the group header, Version, Name and Comment.
    void quoting_keeps_paths_paths()
    {
        // Exec splits at blanks and knows quotes: such a path is quoted, a plain one is not.
        QCOMPARE(linux_desktop_entry(u"/home/a b/bin/s"_qs, u"/x"_qs, {}).at(4),
                 u"Exec=\"/home/a b/bin/s\""_qs);
        // '%' starts a field code in Exec and is doubled. '$' needs a backslash inside quotes, and
        // that backslash is escaped once more because the entry's values have their own escapes:
        // the file holds \\$. The path has no blank, yet is quoted because of the '$'.
        QCOMPARE(linux_desktop_entry(u"/o/100%$x/s"_qs, u"/x"_qs, {}).at(4), u"Exec=\"/o/100%%\\\\$x/s\""_qs);
        // bash: '$' and '`' in a folder name stay letters.
        QCOMPARE(macos_command_script(u"/Users/a/$(boom)/s"_qs, u"/Users/a/`x`\"q"_qs),
                 (QStringList{u"#!/bin/bash"_qs, u"cd \"/Users/a/\\`x\\`\\\"q\""_qs,
                              u"exec \"/Users/a/\\$(boom)/s\""_qs}));
    }

    void macos_shortcut()
    {
        Machine m(Os::MacOs);
        m.add_executable();
        create_server_executable_and_shortcut(*m.context, m.install);
        const QString script = m.home + u"/Desktop/Velmora Server.command"_qs;
        QCOMPARE(read_file(script), QString(u"#!/bin/bash\ncd \""_qs + m.install + u"\"\nexec \""_qs
                                            + m.executable() + u"\"\n"_qs).toUtf8());
        // Terminal runs a .command file only if it is executable.
        QCOMPARE(QFile(script).permissions() & 0x7077, mode_0755);
        QCOMPARE(m.record->all_lines().at(1), u"INFO ✅ macOS desktop shortcut created"_qs);
    }

    void windows_shortcut_data()
    {
        QTest::addColumn<bool>("icon");
        QTest::addColumn<QString>("status");
        QTest::newRow("icon, created") << true << u"0"_qs;
        QTest::newRow("no icon, powershell fails") << false << u"1"_qs;
    }
    void windows_shortcut()
    {
        QFETCH(bool, icon);
        QFETCH(QString, status);
        QTemporaryDir logs;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The fixtures folder comes first in PATH, so its powershell is found before any real one.
        // The separator is ':' because the test itself runs on Unix, whatever system the Machine
        // plays.
        environment.insert(u"PATH"_qs, QDir(source_dir()).filePath(u"tests/fixtures/bin"_qs) + u':'
                                           + environment.value(u"PATH"_qs));
        environment.insert(u"VELMORA_FAKE_LOG"_qs, logs.filePath(u"fake.log"_qs));
        environment.insert(u"VELMORA_FAKE_STATUS_POWERSHELL"_qs, status);
        Machine m(Os::Windows, true, environment);
        m.add_executable();
        if (icon)
            write_file(m.install + u"/logo.ico"_qs, "ico");
        create_server_executable_and_shortcut(*m.context, m.install);
        const auto win = [](QString p) { return p.replace(u'/', u'\\'); };
        QString script = u"$WshShell = New-Object -ComObject WScript.Shell\n"
                         u"$Shortcut = $WshShell.CreateShortcut(\"%1\")\n"
                         u"$Shortcut.TargetPath = \"%2\"\n"
                         u"$Shortcut.WorkingDirectory = \"%3\"\n"
                         u"$Shortcut.Description = \"Velmora AI Music Generation Server\"\n"_qs
                             .arg(win(m.home + u"/Desktop/Velmora Server.lnk"_qs), win(m.executable()),
                                  win(m.install));
        // The icon must be set before Save(), which writes the .lnk file with the properties set
        // so far.
        if (icon)
            script += u"$Shortcut.IconLocation = \"%1\"\n"_qs.arg(win(m.install + u"/logo.ico"_qs));
        script += u"$Shortcut.Save()"_qs;
        QCOMPARE(windows_shortcut_script(m.executable(), m.home + u"/Desktop"_qs, m.install,
                                         icon ? m.install + u"/logo.ico"_qs : QString()),
                 script);
        const QString logged = QString::fromUtf8(read_file(logs.filePath(u"fake.log"_qs))).trimmed();
        // The log shows the script on one line, with backslashes doubled and line feeds as \n. The
        // backslashes are replaced first; the other way round, the one in each new \n would be
        // doubled too.
        QCOMPARE(logged, u"powershell -Command "_qs + QString(script).replace(u'\\', u"\\\\"_qs)
                                                         .replace(u'\n', u"\\n"_qs));
        // A failing powershell only gives a warning, and the step still ends with its success
        // line. Nothing follows the colon in this case.
        QCOMPARE(m.record->all_lines().at(1), status == u"0"_qs
                                                  ? u"INFO ✅ Windows desktop shortcut created"_qs
                                                  : u"WARNING Could not create Windows shortcut: "_qs);
        QCOMPARE(m.record->all_lines().last(), u"SUCCESS Server setup completed!"_qs);
        // A '$' in a Windows folder name is no PowerShell expression.
        QVERIFY(windows_shortcut_script(u"C:/$(rm x)/s.exe"_qs, u"C:/D"_qs, u"C:/a`b"_qs, {})
                    .contains(u"\"C:\\`$(rm x)\\s.exe\""_qs));
    }

    void shortcut_problems()
    {
        {   // No Desktop folder: a warning, the step succeeds, no folder made.
            Machine m(Os::Linux, false);
            m.add_executable();
            create_server_executable_and_shortcut(*m.context, m.install);
            QVERIFY(!QFileInfo::exists(m.home + u"/Desktop"_qs));
            const QStringList lines = m.record->all_lines();
            // Only the start is compared, since the rest is the reason for the failure.
            QVERIFY2(lines.at(1).startsWith(u"WARNING Could not create Linux shortcut: "_qs), qPrintable(lines.at(1)));
            QCOMPARE(lines.last(), u"SUCCESS Server setup completed!"_qs);
        }
        {   // No program in bin/: two lines, no shortcut, success.
            Machine m(Os::Linux);
            create_server_executable_and_shortcut(*m.context, m.install);
            QCOMPARE(m.record->all_lines(),
                     (QStringList{u"INFO Creating desktop shortcut..."_qs,
                                  u"WARNING Pre-built executable not found: "_qs + m.executable(),
                                  u"INFO You can manually compile later if needed"_qs}));
            QVERIFY(QDir(m.home + u"/Desktop"_qs).isEmpty());
        }
        {   // A program whose mode cannot be set (a file of the kernel's): the step fails.
            // The owner of an ordinary file can always change its mode, so a link to a kernel file
            // stands in for the program: setting the mode follows the link and is refused, even
            // for root.
            Machine m(Os::Linux);
            QDir().mkpath(m.install + u"/bin"_qs);
            QVERIFY(QFile::link(u"/proc/sys/kernel/hostname"_qs, m.executable()));
            try {
                create_server_executable_and_shortcut(*m.context, m.install);
                QFAIL("no error");
            } catch (const VelmoraError& e) {
                QVERIFY2(e.message().startsWith(u"Cannot make "_qs + m.executable() + u" executable: "_qs),
                         qPrintable(e.message()));
            }
        }
    }

    void start_server_data()
    {
        QTest::addColumn<bool>("executable");
        QTest::newRow("the program in bin/") << true;
        QTest::newRow("else the environment's interpreter with main.py") << false;
    }
    // The started program reports its session, folder and arguments, then listens on the
    // port of .env: the success line comes once it answers.
    void start_server()
    {
        QFETCH(bool, executable);
        Machine m(Os::Linux);
        const quint16 port = free_port();
        write_file(m.install + u"/.env"_qs, "HOST=127.0.0.1\nPORT=" + QByteArray::number(port) + "\n");
        const QString report = m.root.filePath(u"report"_qs);
        // The report is written under another name and then moved, so once it exists it is
        // complete. It holds the session id, the working folder and the arguments, separated by
        // blanks. "listening" goes to standard output to show where that leads.
        const QByteArray script = "#!/bin/sh\n"
                                  "echo \"$(ps -o sid= -p $$ | tr -d ' ') $(pwd) $*\" > '"
                                  + report.toUtf8() + ".tmp'\nmv '" + report.toUtf8() + ".tmp' '"
                                  + report.toUtf8() + "'\necho listening\n" + listen_then_sleep(port);
        m.context->set_venv_folder(m.install + u"/venv"_qs);
        // The same script stands in for the program or for the interpreter, so one set of checks
        // covers both ways of starting.
        if (executable)
            write_file(m.executable(), script, mode_0755);
        else
            write_file(m.install + u"/venv/bin/python"_qs, script, mode_0755);
        ::start_server(*m.context, m.install);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 5000);
        // The first item is the session id. A session's leader has the same number as process id
        // and group id, so the kill at the end can use it, negated, to reach the whole group.
        const QStringList seen = QString::fromUtf8(read_file(report)).trimmed().split(u' ');
        QVERIFY(seen.at(0).toLongLong() != qint64(::getsid(0)));  // a session of its own
        QCOMPARE(seen.at(1), m.install);
        QCOMPARE(seen.mid(2), executable ? QStringList() : QStringList{m.install + u"/main.py"_qs});
        const QString output = m.install + u"/logs/server.log"_qs;
        QCOMPARE(m.record->all_lines(),
                 executable ? (QStringList{u"INFO Server output: "_qs + output,
                                           u"INFO ✅ Server started via executable!"_qs})
                            : (QStringList{u"INFO Executable not found, falling back to Python mode"_qs,
                                           u"INFO Server output: "_qs + output,
                                           u"INFO ✅ Server started via main.py!"_qs}));
        // The log folder and file are open to their owner alone. A missing one gives -1 and fails
        // as well.
        QCOMPARE(unix_mode(m.install + u"/logs"_qs), 0700);
        QCOMPARE(unix_mode(output), 0600);
        QTRY_VERIFY(read_file(output).contains("listening"));
        // Not the installer's child: it has nothing to reap, and the sleep ends on its own.
        QVERIFY(::waitpid(-1, nullptr, WNOHANG) <= 0);
        // It holds none of the installer's streams (a pipe into `tee` would never end).
        const qint64 server = session_member(seen.at(0).toLongLong());
        QVERIFY(server > 0);
        const QString own_out = QFile::symLinkTarget(u"/proc/self/fd/1"_qs);
        const QString own_err = QFile::symLinkTarget(u"/proc/self/fd/2"_qs);
        const QString fd_folder = u"/proc/%1/fd"_qs.arg(server);
        // QDir::System is needed because many descriptors lead to pipes, sockets or devices, which
        // QDir::Files alone leaves out.
        for (const QString& fd : QDir(fd_folder).entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fd_folder + u'/' + fd);
            QVERIFY2(target != own_out && target != own_err, qPrintable(fd + u" -> "_qs + target));
        }
        // Descriptors 1 and 2 both lead to the log, so error messages land there along with the
        // normal output.
        QCOMPARE(QFile::symLinkTarget(fd_folder + u"/1"_qs), output);
        QCOMPARE(QFile::symLinkTarget(fd_folder + u"/2"_qs), output);
        ::kill(-seen.at(0).toInt(), SIGTERM);
    }

    // A server that ends at once (its port taken by another program, which answers there) is
    // reported as the failure it is, with its own last words; no success line.
    void start_that_fails_is_no_success()
    {
        Machine m(Os::Linux);
        // Listens for the whole test, so a connection to the port succeeds although the started
        // program is gone. An answer on the port alone must not count as success.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        write_file(m.install + u"/.env"_qs, "HOST=127.0.0.1\nPORT=" + QByteArray::number(other.serverPort()) + "\n");
        // One line goes to each stream and the status is 3, so the expected messages show that
        // both streams reach the log in order and that the program's own status is reported.
        write_file(m.executable(),
                   "#!/bin/sh\necho 'INFO: starting'\necho 'ERROR: [Errno 98] Address already in use' >&2\nexit 3\n",
                   mode_0755);
        QElapsedTimer timer;
        timer.start();
        ::start_server(*m.context, m.install);
        // The early exit must end the wait for the port, rather than the wait running its full
        // time.
        QVERIFY(timer.elapsed() < 8000);
        const QString output = m.install + u"/logs/server.log"_qs;
        QCOMPARE(m.record->all_lines(),
                 (QStringList{u"INFO Server output: "_qs + output,
                              u"ERROR ❌ The server ended at once with exit status 3"_qs,
                              u"ERROR Last lines of "_qs + output
                                  + u":\nINFO: starting\nERROR: [Errno 98] Address already in use"_qs}));
    }

    void start_server_error_is_one_line()
    {
        // No venv folder is set on this context, and the expected error names env/bin/python
        // inside the installation: the interpreter that is tried in that case.
        Machine m(Os::Linux);
        ::start_server(*m.context, m.install);  // neither program nor interpreter: no throw
        const QStringList lines = m.record->all_lines();
        // Exactly two lines: no "Server output" line and no success line may appear when nothing
        // could be started.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), u"INFO Executable not found, falling back to Python mode"_qs);
        QVERIFY2(lines.at(1).startsWith(u"ERROR ❌ Startup error: "_qs)
                     && lines.at(1).contains(m.install + u"/env/bin/python"_qs),
                 qPrintable(lines.at(1)));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestServerFiles)
#include "test_server_files.moc"
