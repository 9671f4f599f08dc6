// The server's output on its way to the log: read on a thread of its own, cut into lines,
// decoded, classified and stamped on arrival, whatever the UI thread is doing.
#include "launcher/server/output_reader.h"
#include "launcher/server/server_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The reference: the whole stream decoded in one go, then cut into lines and classified.
QList<ServerLogLine> decoded_at_once(const QByteArray& stream)
{
    const QString text = decode_output_line(stream);
    QList<ServerLogLine> out;
    QString line;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (!end && text[i] != u'\n' && text[i] != u'\r') {
            line += text[i];
            continue;
        }
        if (!end || !line.isEmpty())
            if (auto shown = classify_server_line(line))
                out << *shown;
        line.clear();
        if (!end && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
    }
    return out;
}

QStringList texts(const QList<ServerLogLine>& lines)
{
    QStringList out;
    for (const ServerLogLine& l : lines)
        out << QString::number(int(l.level)) + u' ' + l.message;
    return out;
}

// Feeds `stream` through a real pipe in the given pieces and collects what the reader hands out.
QList<ServerLogLine> read_through_pipe(const QByteArray& stream, const QList<qsizetype>& cuts)
{
    auto pipe = std::make_unique<OutputPipe>();
    OutputPipe* const raw_pipe = pipe.get();
    const int write_fd = int(raw_pipe->write_end());
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    QList<ServerLogLine> got;
    std::mutex step;  // one piece at a time, so each write is one read
    {
        OutputReader reader(
            std::move(pipe),
            [&](QList<ServerLogLine> lines) {
                std::lock_guard lock(mutex);
                got += lines;
            },
            [&] {
                std::lock_guard lock(mutex);
                done = true;
                done_cv.notify_all();
            });
        qsizetype at = 0;
        for (qsizetype cut : cuts) {
            [[maybe_unused]] auto n = ::write(write_fd, stream.constData() + at, size_t(cut - at));
            at = cut;
            QThread::usleep(300);  // lets the reader take this piece on its own
        }
        [[maybe_unused]] auto n = ::write(write_fd, stream.constData() + at, size_t(stream.size() - at));
        raw_pipe->close_write_end();
        std::unique_lock lock(mutex);
        done_cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    return got;
}

QList<ServerLogLine> collect(QSignalSpy& spy)
{
    QList<ServerLogLine> out;
    for (const QList<QVariant>& call : spy)
        out += call.at(0).value<QList<ServerLogLine>>();
    return out;
}

QString sh()
{
    return QStringLiteral("/bin/sh");
}

}  // namespace

class TestServerOutput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<QList<ServerLogLine>>(); }

    // The reproducers, from a real child that pauses between its writes.
    void real_child_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("cut sequence, then a line") << u"printf 'progress \\342\\202'; sleep 0.3; printf 'ERROR boom\\n'"_qs
            << QStringList{u"3 [SERVER ERROR] progress \uFFFDERROR boom"_qs};
        QTest::newRow("bad byte, then a line feed") << u"printf 'first\\330'; sleep 0.3; printf '\\nsecond\\n'"_qs
            << QStringList{u"0 [SERVER] first\uFFFD"_qs, u"0 [SERVER] second"_qs};
        QTest::newRow("cut sequence at the end") << u"printf 'abc\\342\\202'"_qs
            << QStringList{u"0 [SERVER] abc\uFFFD"_qs};
        QTest::newRow("cr lf split across writes") << u"printf 'a\\r'; sleep 0.3; printf '\\nb\\n'"_qs
            << QStringList{u"0 [SERVER] a"_qs, u"0 [SERVER] b"_qs};
        QTest::newRow("emoji split across writes") << u"printf 'ok \\360\\237'; sleep 0.3; printf '\\216\\265\\n'"_qs
            << QStringList{u"0 [SERVER] ok 🎵"_qs};
        QTest::newRow("standard error too") << u"printf 'WARNING low\\n' >&2"_qs
            << QStringList{u"2 [SERVER] WARNING low"_qs};
    }
    void real_child()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        ServerProcess process;
        QSignalSpy lines(&process, &ServerProcess::lines_ready);
        QSignalSpy ended(&process, &ServerProcess::ended);
        process.start({sh(), u"-c"_qs, script}, QProcessEnvironment::systemEnvironment(), QDir::tempPath());
        QVERIFY(ended.wait(10000));
        QCOMPARE(texts(collect(lines)), expected);
        QCOMPARE(ended.at(0).at(0).toInt(), 0);
    }

    // Single lines against what Python's bytes.decode("utf-8", "replace") gives (the server's
    // own reading of the same bytes).
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("plain") << u"plain"_qs;
        QTest::newRow("cut three-byte") << QByteArray("a\xE2\x82z") << u"a\uFFFDz"_qs;
        QTest::newRow("cut at end") << QByteArray("abc\xE2\x82") << u"abc\uFFFD"_qs;
        QTest::newRow("cut four-byte") << QByteArray("\xF0\x9F\x8E!") << u"\uFFFD!"_qs;
        QTest::newRow("lone continuation") << QByteArray("\x80\x80") << u"\uFFFD\uFFFD"_qs;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << u"\uFFFD\uFFFD\uFFFD"_qs;
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << u"\uFFFD\uFFFD"_qs;
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << u"\uFFFD\uFFFD\uFFFD\uFFFD"_qs;
        QTest::newRow("ff") << QByteArray("\xFFx") << u"\uFFFDx"_qs;
        QTest::newRow("emoji and accents") << QByteArray("\xF0\x9F\x8E\xB5 \xC3\xA9\xE2\x82\xAC") << u"🎵 é€"_qs;
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_output_line(bytes), text);
    }

    // Any split of the bytes into reads gives what decoding the whole stream gives.
    void random_splits()
    {
        const QList<QByteArray> pieces{"plain ", "\xE2\x82\xAC", "\xE2\x82", "\xF0\x9F\x8E\xB5", "\xF0\x9F",
                                       "\xFF", "\xC3", "\xED\xA0\x80", "ERROR", "WARNING", "\n", "\r",
                                       "\r\n", "\xC3\xA9", "x"};
        QRandomGenerator random(20261215);
        for (int round = 0; round < 40; ++round) {
            QByteArray stream;
            const int count = 20 + int(random.bounded(60));
            for (int i = 0; i < count; ++i)
                stream += pieces[random.bounded(int(pieces.size()))];
            QList<qsizetype> cuts;
            for (qsizetype at = 1 + random.bounded(4); at < stream.size(); at += 1 + random.bounded(6))
                cuts << at;
            const QStringList got = texts(read_through_pipe(stream, cuts));
            const QStringList want = texts(decoded_at_once(stream));
            QVERIFY2(got == want, qPrintable(u"stream: "_qs + QString::fromLatin1(stream.toHex(' '))
                                             + u"\ngot:  "_qs + got.join(u" | "_qs)
                                             + u"\nwant: "_qs + want.join(u" | "_qs)));
        }
    }

    // A UI thread that waits (a database lock, a slow system query) stalls neither the reading
    // nor the server: lines keep the times they arrived at, and the pipe never fills.
    void blocked_ui_thread_keeps_reading()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"wrote-all"_qs);
        ServerProcess process;
        QSignalSpy lines(&process, &ServerProcess::lines_ready);
        QSignalSpy ended(&process, &ServerProcess::ended);
        // Ten ticks 100 ms apart, then 1 MB (far beyond a pipe's buffer), then the marker.
        const QString script =
            u"i=0; while [ $i -lt 10 ]; do echo tick $i; i=$((i+1)); sleep 0.1; done; "
            "head -c 1000000 /dev/zero | tr '\\0' 'x' | fold -w 1000; echo; : > '"_qs + marker + u"'"_qs;
        process.start({sh(), u"-c"_qs, script}, QProcessEnvironment::systemEnvironment(), dir.path());

        // The UI thread does not look at its events until the server has written everything.
        QElapsedTimer blocked;
        blocked.start();
        while (!QFile::exists(marker) && blocked.elapsed() < 15000)
            QThread::msleep(20);
        QVERIFY2(QFile::exists(marker), "the server was stalled by a full pipe");
        QVERIFY(blocked.elapsed() >= 900);
        QVERIFY(ended.wait(10000));

        QList<ServerLogLine> got = collect(lines);
        QList<QTime> ticks;
        for (const ServerLogLine& l : got)
            if (l.message.startsWith(u"[SERVER] tick "_qs))
                ticks << l.time;
        QCOMPARE(ticks.size(), 10);
        // Stamped when read, not when the UI thread got round to them.
        QVERIFY2(ticks.first().msecsTo(ticks.last()) >= 700,
                 qPrintable(QString::number(ticks.first().msecsTo(ticks.last()))));
        int long_lines = 0;
        for (const ServerLogLine& l : got)
            long_lines += l.message.size() == 1009;
        QCOMPARE(long_lines, 1000);
    }

    // The reader's pipe: a stop wakes a read that waits, bytes already waiting when the stop
    // comes are handed out once, and the end of the output is told apart from a stop.
    void pipe_stop_and_end()
    {
        char buffer[64];
        qsizetype count = 0;
        {
            OutputPipe pipe;
            std::thread stopper([&pipe] {
                QThread::msleep(200);
                pipe.stop();
            });
            QElapsedTimer waited;
            waited.start();
            QCOMPARE(int(pipe.read(buffer, sizeof buffer, count)), int(OutputPipe::Read::Stopped));
            stopper.join();
            QVERIFY(waited.elapsed() >= 150);
            QCOMPARE(count, qsizetype(0));
        }
        {
            OutputPipe pipe;
            const int write_fd = int(pipe.write_end());
            QCOMPARE(::write(write_fd, "last", 4), ssize_t(4));
            pipe.stop();
            QCOMPARE(int(pipe.read(buffer, sizeof buffer, count)), int(OutputPipe::Read::Data));
            QCOMPARE(QByteArray(buffer, count), QByteArray("last"));
            QCOMPARE(::write(write_fd, "more", 4), ssize_t(4));
            QCOMPARE(int(pipe.read(buffer, sizeof buffer, count)), int(OutputPipe::Read::Stopped));
        }
        {
            OutputPipe pipe;
            QCOMPARE(::write(int(pipe.write_end()), "bye\n", 4), ssize_t(4));
            pipe.close_write_end();
            QCOMPARE(int(pipe.read(buffer, sizeof buffer, count)), int(OutputPipe::Read::Data));
            QCOMPARE(QByteArray(buffer, count), QByteArray("bye\n"));
            QCOMPARE(int(pipe.read(buffer, sizeof buffer, count)), int(OutputPipe::Read::End));
        }
    }

    // A process the server left behind that keeps the pipe open cannot hold the end forever.
    void end_comes_even_when_a_descendant_holds_the_pipe()
    {
        ServerProcess process;
        QSignalSpy ended(&process, &ServerProcess::ended);
        QSignalSpy lines(&process, &ServerProcess::lines_ready);
        // The descendant leaves the group, so the group stop does not reach it.
        process.start({sh(), u"-c"_qs, u"echo bye; setsid sleep 30 & exit 3"_qs},
                      QProcessEnvironment::systemEnvironment(), QDir::tempPath());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(ended.wait(ServerProcess::output_grace_ms + 5000));
        QCOMPARE(ended.at(0).at(0).toInt(), 3);
        QCOMPARE(texts(collect(lines)), QStringList{u"0 [SERVER] bye"_qs});
    }
};

QTEST_GUILESS_MAIN(TestServerOutput)
#include "test_server_output.moc"
