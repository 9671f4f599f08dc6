// The launcher's log on its own: what it keeps, how much, from which threads, and its file.
#include "core/errors.h"
#include "launcher/log/log_buffer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

namespace {

QStringList messages(const QList<LogEntry>& entries)
{
    QStringList out;
    for (const LogEntry& e : entries)
        out << e.text.mid(11);  // without "[HH:MM:SS] "
    return out;
}

}  // namespace

class TestLogBuffer : public QObject {
    Q_OBJECT
private slots:
    // Echoed from the start, kept only once asked to, and never more than its capacity.
    void keeps_the_latest_lines()
    {
        QStringList echoed;
        LogBuffer buffer([&](const QString& line) { echoed << line.mid(11); }, 3);
        QSignalSpy added(&buffer, &LogBuffer::lines_added);
        buffer.log(u"before"_qs);
        QCOMPARE(buffer.end(), quint64(0));
        QCOMPARE(added.size(), 0);
        buffer.keep_lines();
        quint64 from = 0;
        for (int i = 1; i <= 5; ++i)
            buffer.log(u"line "_qs + QString::number(i), i == 5 ? LogLevel::Error : LogLevel::Info);
        QCOMPARE(added.size(), 5);
        QCOMPARE(echoed.size(), 6);
        QCOMPARE(echoed.last(), u"\u274C line 5"_qs);
        // The two oldest went for lack of room: a reader behind them gets what is left.
        const QList<LogEntry> kept = buffer.lines_from(from);
        QCOMPARE(messages(kept), (QStringList{u"\u2139\uFE0F  line 3"_qs, u"\u2139\uFE0F  line 4"_qs,
                                              u"\u274C line 5"_qs}));
        QCOMPARE(kept.last().level, LogLevel::Error);
        QCOMPARE(from, quint64(5));
        QVERIFY(buffer.lines_from(from).isEmpty());
        QCOMPARE(buffer.text().count(u'\n'), 3);

        buffer.clear();
        QVERIFY(buffer.text().isEmpty());
        buffer.log(u"after"_qs);
        QCOMPARE(messages(buffer.lines_from(from)), QStringList{u"\u2139\uFE0F  after"_qs});
    }

    // Lines from other threads arrive on the buffer's thread in one announcement per batch,
    // in call order with the echo.
    void lines_from_threads()
    {
        std::mutex mutex;
        QStringList echoed;
        LogBuffer buffer([&](const QString& line) {
            std::lock_guard lock(mutex);
            echoed << line.mid(11);
        });
        buffer.keep_lines();
        QSignalSpy added(&buffer, &LogBuffer::lines_added);
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 500; ++i)
                buffer.log(u"worker "_qs + QString::number(i));
        });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(added.wait(5000) || added.size() > 0);
        QVERIFY(added.size() < 500);
        quint64 from = 0;
        const QStringList kept = messages(buffer.lines_from(from));
        QCOMPARE(kept.size(), 500);
        QCOMPARE(kept, echoed);
    }

    void save_to_file()
    {
        LogBuffer buffer([](const QString&) {});
        buffer.keep_lines();
        buffer.log(u"Käse 🎵"_qs, LogLevel::Success);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"out.log"_qs);
        buffer.save_to_file(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), buffer.text());
        QVERIFY_THROWS_EXCEPTION(VelmoraError, buffer.save_to_file(dir.filePath(u"no/such/folder.log"_qs)));
    }
};

QTEST_MAIN(TestLogBuffer)
#include "test_log_buffer.moc"
