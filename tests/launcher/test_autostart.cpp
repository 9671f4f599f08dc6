// "Start the launcher when I log in": the entry each system reads at login, and the file made
// and removed on this one.
#include "core/os.h"
#include "launcher/settings/autostart.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// The entries are computed without touching the system, so the rows for all three systems run on
// any machine; only the last test writes a file.
class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    // The login entry of each system, as the session reads it.
    void autostart_entries_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("name");
        // Each string must match one whole line of the entry; other lines and their order are left
        // open.
        QTest::addColumn<QStringList>("content");  // lines the entry holds
        const int file = int(AutostartEntry::Kind::File);
        QTest::newRow("linux, XDG_CONFIG_HOME")
            << int(Os::Linux) << u"/opt/Velmora Launcher/velmora-launcher"_qs << u"/x/config"_qs << file
            << u"/x/config/autostart/velmora-launcher.desktop"_qs << QString()
            << QStringList{u"[Desktop Entry]"_qs, u"Type=Application"_qs, u"Name=Velmora Launcher"_qs,
                           u"Exec=\"/opt/Velmora Launcher/velmora-launcher\""_qs};
        // Inside the quoted Exec argument `$` and `"` need a backslash, and the desktop file's own
        // string escaping doubles it, so `a$b` is written as `a\\$b`. A lone `%` would start a
        // field code, hence `100%%`.
        QTest::newRow("linux, characters the Exec key quotes")
            << int(Os::Linux) << u"/home/a$b/100%/x\"y"_qs << QString() << file
            << u"/home/u/.config/autostart/velmora-launcher.desktop"_qs << QString()
            << QStringList{u"Exec=\"/home/a\\\\$b/100%%/x\\\\\"y\""_qs};
        // The property list is XML, so the `&` in the path has to appear as `&amp;`.
        QTest::newRow("macOS LaunchAgent")
            << int(Os::MacOs) << u"/Applications/Velmora & Co.app/Contents/MacOS/velmora-launcher"_qs << QString()
            << file << u"/home/u/Library/LaunchAgents/org.velmora.launcher.plist"_qs << QString()
            << QStringList{u"  <string>org.velmora.launcher</string>"_qs,
                           u"    <string>/Applications/Velmora &amp; Co.app/Contents/MacOS/velmora-launcher</string>"_qs,
                           u"  <key>RunAtLoad</key>"_qs, u"  <true/>"_qs};
        // The value is a command line: the path gets backslashes, and quotes keep the space in
        // `Program Files` from splitting it.
        QTest::newRow("windows Run key")
            << int(Os::Windows) << u"C:/Program Files/Velmora/velmora-launcher.exe"_qs << QString()
            << int(AutostartEntry::Kind::RunKey)
            << u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_qs
            << u"Velmora Launcher"_qs << QStringList{u"\"C:\\Program Files\\Velmora\\velmora-launcher.exe\""_qs};
    }
    void autostart_entries()
    {
        QFETCH(int, os);
        QFETCH(QString, program);
        QFETCH(QString, xdg);
        QFETCH(int, kind);
        QFETCH(QString, location);
        QFETCH(QString, name);
        QFETCH(QStringList, content);
        QProcessEnvironment environment;
        // An empty column leaves the variable unset, which is how the second row arrives at
        // `/home/u/.config`.
        if (!xdg.isEmpty())
            environment.insert(u"XDG_CONFIG_HOME"_qs, xdg);
        const AutostartEntry entry = autostart_entry(Os(os), program, u"/home/u"_qs, environment);
        QCOMPARE(int(entry.kind), kind);
        QCOMPARE(entry.location, location);
        QCOMPARE(entry.name, name);
        const QStringList lines = entry.content.split(u'\n');
        for (const QString& line : content)
            QVERIFY2(lines.contains(line), qPrintable(line + u" in\n"_qs + entry.content));
    }

    // On this system the entry is a file: made, read back, and removed.
    void autostart_file_made_and_removed()
    {
        QTemporaryDir home;
        QProcessEnvironment environment;
        environment.insert(u"XDG_CONFIG_HOME"_qs, home.filePath(u"config"_qs));
        // The `config` folder doesn't exist yet, so switching the entry on also has to create the
        // folders above the file.
        const AutostartEntry entry = autostart_entry(Os::Linux, u"/usr/bin/velmora-launcher"_qs, home.path(), environment);
        QVERIFY(!autostart_present(entry));
        set_autostart(entry, true);
        QVERIFY(autostart_present(entry));
        QFile file(entry.location);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file must hold exactly the computed content, with nothing added before or after it.
        QCOMPARE(QString::fromUtf8(file.readAll()), entry.content);
        file.close();
        set_autostart(entry, true);  // twice is once
        set_autostart(entry, false);
        QVERIFY(!autostart_present(entry));
        set_autostart(entry, false);  // removing what is gone is no error
    }
};

// Needs no widgets, so it runs with a core application and without a display.
QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
