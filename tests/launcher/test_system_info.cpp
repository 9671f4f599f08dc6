/*
 * Checks the exact text of the launcher's system report, down to blanks and line ends. The first
 * tests feed fixed values to the per-platform builders, which return either a complete block or an
 * empty string. The next one fills a SystemInfoFacts by hand and compares the whole formatted
 * report, so the layout is tested without depending on the machine. The last test gathers real
 * facts and checks how they relate to each other, since most of their values differ from host to
 * host.
 */
#include "launcher/system_info.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes the bytes unchanged and returns the full path. The file is closed when f goes out of
// scope, so the content is flushed before the caller opens the path. A fixture that cannot be
// opened ends the whole test program, because it would otherwise pass for a missing os-release
// file.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    f.write(content);
    return path;
}

}  // namespace

class TestSystemInfo : public QObject {
    Q_OBJECT
private slots:
    void linux_block_data()
    {
        QTest::addColumn<QByteArray>("os_release");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quoted") << QByteArray("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n")
                                << u"Distribution: Debian GNU/Linux 12 (bookworm)\n"_qs;
        // The carriage return has to go together with the blanks on both sides, or it would end up
        // in the report.
        QTest::newRow("unquoted, blanks") << QByteArray("PRETTY_NAME=  Arch Linux  \r\n")
                                          << u"Distribution: Arch Linux\n"_qs;
        // The value ends at the second equals sign even inside quotes, and the opening quote left
        // without its partner must go as well.
        QTest::newRow("second equals cuts") << QByteArray("PRETTY_NAME=\"A=B\"\n")
                                            << u"Distribution: A\n"_qs;
        QTest::newRow("first line wins") << QByteArray("PRETTY_NAME=One\nPRETTY_NAME=Two\n")
                                         << u"Distribution: One\n"_qs;
        // A readable file without the key gives an empty block. The kernel line is reserved for a
        // file that is not there, as the next test shows.
        QTest::newRow("no pretty name") << QByteArray("NAME=Foo\nID=foo\n") << QString();
        QTest::newRow("indented key is not the key") << QByteArray(" PRETTY_NAME=X\n") << QString();
    }
    void linux_block()
    {
        QFETCH(QByteArray, os_release);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QCOMPARE(linux_os_block(write_file(dir, u"os-release"_qs, os_release), u"6.1.0"_qs), expected);
    }

    void linux_block_without_file_names_the_kernel()
    {
        QTemporaryDir dir;
        QCOMPARE(linux_os_block(dir.filePath(u"missing"_qs), u"6.1.0-13-amd64"_qs),
                 u"Kernel: 6.1.0-13-amd64\n"_qs);
    }

    void macos_and_windows_blocks()
    {
        QCOMPARE(macos_os_block(u"14.2"_qs, u"arm64"_qs),
                 u"macOS Version: 14.2\nArchitecture: arm64\nApple Silicon: Yes (M1/M2/M3/M4)\n"_qs);
        QCOMPARE(macos_os_block(u"13.6"_qs, u"x86_64"_qs),
                 u"macOS Version: 13.6\nArchitecture: x86_64\nApple Silicon: No (Intel Mac)\n"_qs);
        // One missing fact empties the whole block, so a half-filled block never reaches the
        // report; the Windows case below follows the same rule.
        QCOMPARE(macos_os_block(std::nullopt, u"arm64"_qs), QString());
        QCOMPARE(windows_os_block(u"22631"_qs, u"2009"_qs), u"Windows Build: 22631\nRelease: 2009\n"_qs);
        QCOMPARE(windows_os_block(u"22631"_qs, std::nullopt), QString());
    }

    void whole_text()
    {
        SystemInfoFacts f;
        f.os_name = u"Linux"_qs;
        f.os_release = u"6.1.0"_qs;
        f.os_block = u"Distribution: Debian 12\n"_qs;
        f.processor = u"AMD Ryzen 7"_qs;
        f.physical_cores = 8;
        f.logical_cores = 16;
        f.memory_total = 34359738368ULL - 1;  // just under 32 GiB: rounds down
        // The five extra bytes must not show: the figure is in whole units of 1073741824 bytes,
        // although the label says GB.
        f.memory_available = 3ULL * 1073741824ULL + 5;
        f.gpu = u"None detected"_qs;
        f.disk_total = 200ULL * 1073741824ULL;
        f.disk_free = 100ULL * 1073741824ULL;  // exactly half: "50.0"
        f.runtime_version = u"Velmora Launcher 0.1.0"_qs;
        f.executable = u"/opt/v/velmora-launcher"_qs;
        f.word_size = 64;
        f.current_dir = u"/opt/Velmora"_qs;
        // The block brings its own line feed and the layout adds two more, hence the two empty
        // lines before Hardware. The text ends with four blanks and no line feed, and both are
        // part of the comparison.
        const QString expected = u"System Information:\n"
                                 u"\n"
                                 u"    Operating System:\n"
                                 u"    Linux 6.1.0\n"
                                 u"    Distribution: Debian 12\n"
                                 u"\n"
                                 u"\n"
                                 u"    Hardware:\n"
                                 u"    CPU: AMD Ryzen 7\n"
                                 u"    Cores: 8 physical (16 logical)\n"
                                 u"    Memory: 31 GB total, 3 GB available\n"
                                 u"    GPU: None detected\n"
                                 u"\n"
                                 u"    Storage:\n"
                                 u"    Free: 100 GB / 200 GB total\n"
                                 u"    Usage: 50.0%\n"
                                 u"\n"
                                 u"    Python Environment:\n"
                                 u"    Version: Velmora Launcher 0.1.0\n"
                                 u"    Executable: /opt/v/velmora-launcher\n"
                                 u"    Architecture: 64bit\n"
                                 u"\n"
                                 u"    Project:\n"
                                 u"    Directory: /opt/Velmora\n"
                                 u"    Database: Not initialized\n"
                                 u"    "_qs;
        QCOMPARE(format_system_info(f), expected);

        // An empty block leaves its line with the four blanks only; unknown core counts say so.
        f.os_block.clear();
        f.physical_cores.reset();
        // A third of the disk free means two thirds used, 66.67, shown as 66.7. The half-full disk
        // above could not tell used from free; this value does.
        f.disk_free = 200ULL * 1073741824ULL / 3;
        f.database_path = u"/home/u/.config/velmora/config.db"_qs;
        const QString text = format_system_info(f);
        QVERIFY(text.contains(u"    Linux 6.1.0\n    \n\n    Hardware:"_qs));
        QVERIFY(text.contains(u"    Cores: unknown physical (16 logical)\n"_qs));
        QVERIFY(text.contains(u"    Usage: 66.7%\n"_qs));
        QVERIFY(text.contains(u"    Database: /home/u/.config/velmora/config.db\n"_qs));
    }

    void collected_on_this_machine()
    {
        const SystemInfoFacts f = collect_system_info_facts(QString());
        // This ties the test to a Linux host; the other tests in this class use fixed input.
        QCOMPARE(f.os_name, u"Linux"_qs);
        QVERIFY(f.memory_total > 0);
        QVERIFY(f.memory_available <= f.memory_total);
        QVERIFY(f.disk_total > 0 && f.disk_free <= f.disk_total);
        // An unknown count turns into 0 here and fails, so a real machine has to report its
        // logical cores.
        QVERIFY(f.logical_cores.value_or(0) > 0);
        QCOMPARE(f.word_size, int(sizeof(void*) * 8));
        QVERIFY(!f.gpu.isEmpty());
    }
};

QTEST_MAIN(TestSystemInfo)
#include "test_system_info.moc"
