// The rules of a repair that need no installation: what python-dotenv cannot read, which blocks of
// a model are damaged, and the record's block hashes as they are written and read back.
#include "installer/steps/installation_record.h"
#include "installer/steps/dotenv_reader.h"
#include "installer/steps/model_blocks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestRepairRules : public QObject {
    Q_OBJECT
private slots:
    void dotenv_statements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");  // 0: every statement parses
        QTest::newRow("the installer's own lines") << u"HOST=127.0.0.1\nPORT=8000\nZENDREL_API_KEYS=api keys separated by commas\n"_qs << 0;
        QTest::newRow("comments, export, blank lines") << u"# set by hand\n\nexport A=1\n   B = 2 # two\n"_qs << 0;
        QTest::newRow("a quoted value over two lines") << u"A=\"first\nsecond\"\nB=2\n"_qs << 0;
        QTest::newRow("a key alone") << u"DEBUG\nA=1\n"_qs << 0;
        QTest::newRow("a quoted key") << u"'my key'=x\n"_qs << 0;
        QTest::newRow("no line end at the end") << u"A=1"_qs << 0;
        QTest::newRow("CR LF lines") << u"A=1\r\nB=\"2\"\r\n"_qs << 0;
        QTest::newRow("an unclosed double quote") << u"A=1\nB=\"open\nC=3\n"_qs << 2;
        QTest::newRow("an unclosed single quote") << u"A=1\nB=2\nC='open\n"_qs << 3;
        QTest::newRow("no key") << u"=value\n"_qs << 1;
        QTest::newRow("two words before =") << u"A=1\nMY KEY=1\n"_qs << 2;
        QTest::newRow("a word after a quoted value") << u"A='x' y\n"_qs << 1;
    }
    void dotenv_statements()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        const std::optional<int> found = dotenv_unparsable_line(text);
        QCOMPARE(found.value_or(0), line);
    }

    // Hashed block by block: a changed byte marks its block, neighbouring blocks merge into one range.
    void damaged_blocks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"model"_qs);
        QByteArray bytes(10, 'a');
        const auto write = [&] {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        write();
        const std::optional<ModelHashes> good = hash_model(path, {}, 4);
        QVERIFY(good);
        QCOMPARE(good->blocks.size(), 3);
        const RecordedModel recorded = recorded_model(path, *good);
        QCOMPARE(recorded.size, 10);
        QCOMPARE(recorded.block_size, 4);

        bytes[5] = 'b';
        write();
        std::optional<ModelHashes> now = hash_model(path, {}, 4);
        QVERIFY(now->sha256 != good->sha256);
        QCOMPARE(damaged_ranges(*now, recorded), (QList<std::pair<qint64, qint64>>{{4, 8}}));
        bytes[9] = 'c';
        write();
        now = hash_model(path, {}, 4);
        QCOMPARE(damaged_ranges(*now, recorded), (QList<std::pair<qint64, qint64>>{{4, 10}}));
        // Cut short: the missing blocks count as damaged.
        bytes = QByteArray(3, 'a');
        write();
        now = hash_model(path, {}, 4);
        QCOMPARE(damaged_ranges(*now, recorded), (QList<std::pair<qint64, qint64>>{{0, 10}}));
        // Blocks of another size cannot be compared: all of it.
        now = hash_model(path, {}, 2);
        QCOMPARE(damaged_ranges(*now, recorded), (QList<std::pair<qint64, qint64>>{{0, 10}}));
    }

    void block_hashes_in_the_record()
    {
        InstallationRecord record;
        record.installation_folder = u"/home/u/Velmora"_qs;
        record.model = RecordedModel{u"/home/u/Velmora/models/m.gguf"_qs, 10, u"ab"_qs, 1700000000000, 4, {u"1"_qs, u"2"_qs, u"3"_qs}};
        QCOMPARE(record_from_json(record_to_json(record)), record);
        // An older record, without them, reads as before.
        record.model = RecordedModel{u"/home/u/Velmora/models/m.gguf"_qs, 10, u"ab"_qs, 0, 0, {}};
        QCOMPARE(record_from_json(record_to_json(record)), record);
        // Blocks that do not cover the model are a damaged record.
        QByteArray json = record_to_json(record);
        json.replace("\"sha256\": \"ab\"", "\"sha256\": \"ab\", \"block_size\": 4, \"blocks\": [\"1\"]");
        QVERIFY_THROWS_EXCEPTION(DamagedRecordError, record_from_json(json));
    }
};

QTEST_MAIN(TestRepairRules)
#include "test_repair_rules.moc"
