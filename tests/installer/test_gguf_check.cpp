// The GGUF check on files written here: a sound model passes whatever its header holds, and each
// kind of damage is refused with its reason.
#include "installer/steps/gguf_check.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Writes GGUF files byte by byte, so that a test can make any field wrong.
class GgufWriter {
public:
    // T decides how many bytes a field takes, so callers pass typed values: number(quint32(24))
    // writes 18 00 00 00, while number<quint64>(3) writes eight bytes.
    template <typename T>
    GgufWriter& number(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(value, bytes);
        out.append(bytes, sizeof(T));
        return *this;
    }
    // A string is its length in 64 bits and then its bytes, with no terminator: "<s>" takes 8 + 3
    // = 11 bytes.
    GgufWriter& string(const QByteArray& text) { return number<quint64>(quint64(text.size())).raw(text); }
    GgufWriter& raw(const QByteArray& bytes)
    {
        out += bytes;
        return *this;
    }
    // Magic, version and the two counts take 4 + 4 + 8 + 8 = 24 bytes. The counts are written as
    // given, so the caller has to append that many entries and tensors itself.
    GgufWriter& header(quint64 tensors, quint64 entries, quint32 version = 3)
    {
        return raw("GGUF").number(version).number(tensors).number(entries);
    }
    // The offset counts from the start of the data section, not of the file, which is why a first
    // tensor has offset 0.
    GgufWriter& tensor(const QByteArray& name, const QList<quint64>& extent, quint32 type, quint64 offset)
    {
        string(name).number(quint32(extent.size()));
        for (quint64 e : extent)
            number(e);
        return number(type).number(offset);
    }
    // Zeros up to the data section, then `data` bytes.
    GgufWriter& data(qint64 data, qint64 alignment = 32)
    {
        // Padding is counted from the start of the file, so this has to follow the last tensor
        // description, and a sound model needs the alignment its header announces.
        while (out.size() % alignment != 0)
            out.append('\0');
        out.append(QByteArray(data, '\x11'));
        return *this;
    }
    QByteArray out;
};

constexpr quint32 f32 = 0, q4_k = 12, q6_k = 14, i8 = 24;
constexpr quint32 uint32_value = 4, string_value = 8, array_value = 9, float32_value = 6;

// A header as a converted model has: a name, an alignment, and a vocabulary of strings with its
// scores, the two arrays a real tokenizer carries.
GgufWriter model_entries(quint64 tensors, quint32 alignment = 32)
{
    // The result ends after the fourth entry. The caller still appends the tensors it announced
    // and then the data, in that order.
    GgufWriter w;
    w.header(tensors, 4);
    w.string("general.name").number(string_value).string("tiny test model");
    w.string("general.alignment").number(uint32_value).number(alignment);
    w.string("tokenizer.ggml.tokens").number(array_value).number(string_value).number<quint64>(3);
    w.string("<s>").string("hello").string("");
    w.string("tokenizer.ggml.scores").number(array_value).number(float32_value).number<quint64>(3);
    w.number(0.f).number(-1.f).number(-2.f);
    return w;
}

}  // namespace

class TestGgufCheck : public QObject {
    Q_OBJECT
private slots:
    void files_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("problem");  // empty: a sound model

        // Q4_K: 256 values in 144 bytes (576 for 512×2); Q6_K: 256 in 210 (630 for 256×3); each
        // tensor starts at the next multiple of 64.
        GgufWriter sound = model_entries(3, 64);
        // The data ends exactly with the last tensor, at 1216 + 4 × 4 bytes, so a check that asked
        // for one byte more would refuse this file.
        sound.tensor("token_embd.weight", {512, 2}, q4_k, 0)
            .tensor("output.weight", {256, 3}, q6_k, 576)
            .tensor("output_norm.weight", {4}, f32, 1216)
            .data(1216 + 16, 64);
        QTest::newRow("sound model, 64-byte alignment") << sound.out << QString();

        QTest::newRow("version 3, no tensor, zeros (1,004 bytes)")
            << GgufWriter().header(0, 0).raw(QByteArray(1004 - 24, '\0')).out << u"it holds no tensor"_qs;
        QTest::newRow("not GGUF") << QByteArray("hello\n") << u"it does not begin with the GGUF magic"_qs;
        QTest::newRow("version 1")
            << GgufWriter().header(1, 0, 1).tensor("t", {4}, i8, 0).data(4).out << u"its GGUF version 1 is unknown"_qs;
        // The count is 2^40 = 1099511627776, and the file has 24 header bytes plus 64 zeros, the
        // 88 of the message.
        QTest::newRow("counts beyond the file")
            << GgufWriter().header(quint64(1) << 40, 0).raw(QByteArray(64, '\0')).out
            << u"its GGUF header announces 1099511627776 tensors and 0 entries, more than 88 bytes can hold"_qs;

        GgufWriter cut = model_entries(1);
        // Six bytes go and four come back, so the last score keeps two of its four bytes and the
        // announced tensor has no description at all.
        cut.out.chop(6);
        cut.out += QByteArray(4, '\0');  // too few bytes for the description that must follow
        QTest::newRow("header cut short") << cut.out << u"its GGUF header is cut short"_qs;

        GgufWriter long_string;
        // The length says 2^30 bytes where three follow. The rest of the file is well formed, so
        // the length alone is at fault.
        long_string.header(1, 1).string("general.name").number(string_value).number<quint64>(1 << 30).raw("abc");
        long_string.tensor("t", {4}, i8, 0).data(4);
        QTest::newRow("string longer than the file") << long_string.out << u"its GGUF header is cut short"_qs;

        GgufWriter odd_value;
        odd_value.header(1, 1).string("general.odd").number(quint32(13)).tensor("t", {4}, i8, 0).data(4);
        QTest::newRow("unknown value type")
            << odd_value.out << u"its entry \"general.odd\" has the unknown value type 13"_qs;

        GgufWriter bad_alignment;
        // 24 is a multiple of eight but no power of two: 24 & 23 is 16, not 0.
        bad_alignment.header(1, 1).string("general.alignment").number(uint32_value).number(quint32(24));
        bad_alignment.tensor("t", {4}, i8, 0).data(4);
        QTest::newRow("alignment no power of two")
            << bad_alignment.out << u"its alignment 24 is no power of two"_qs;

        // Type 4 lies below the accepted 12 and 14, so an upper bound on the number would not
        // catch it.
        QTest::newRow("unknown tensor type")
            << model_entries(1).tensor("blk.0.attn_q.weight", {32}, 4, 0).data(32).out
            << u"its tensor \"blk.0.attn_q.weight\" has the unknown type 4"_qs;
        QTest::newRow("five dimensions")
            << model_entries(1).tensor("t", {1, 1, 1, 1, 1}, i8, 0).data(4).out
            << u"its tensor \"t\" has 5 dimensions"_qs;
        // The 144 bytes of data are one whole block, so the row length is refused and not the
        // size.
        QTest::newRow("rows not whole blocks")
            << model_entries(1).tensor("t", {100}, q4_k, 0).data(144).out
            << u"its tensor \"t\" has rows of 100 values, no whole number of blocks of 256"_qs;
        // Tensor b takes 16 × 4 = 64 bytes from offset 64 and so needs 128; the data section has
        // 127.
        QTest::newRow("tensor past the end")
            << model_entries(2).tensor("a", {16}, f32, 0).tensor("b", {16}, f32, 64).data(64 + 63).out
            << u"its tensor \"b\" lies beyond the end of the file"_qs;
        QTest::newRow("offset not aligned")
            << model_entries(1).tensor("t", {4}, i8, 8).data(64).out << u"its tensor \"t\" is not aligned to 32 bytes"_qs;
        // The size is 2^62 × 2^62 × 4 bytes. Multiplied in 64 bits it wraps to 0 and would seem to
        // fit.
        QTest::newRow("huge extent does not overflow")
            << model_entries(1).tensor("t", {quint64(1) << 62, quint64(1) << 62}, f32, 0).data(64).out
            << u"its tensor \"t\" lies beyond the end of the file"_qs;
        GgufWriter deep;
        // With the five passes of the loop and the empty innermost array, this makes six arrays,
        // one inside the other.
        deep.header(1, 1).string("deep").number(array_value);
        for (int i = 0; i < 5; ++i)
            deep.number(array_value).number<quint64>(1);
        deep.number(quint32(0)).number<quint64>(0).tensor("t", {4}, i8, 0).data(4);
        QTest::newRow("arrays nested too deep") << deep.out << u"its entry \"deep\" nests arrays too deep"_qs;
    }
    void files()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"model.gguf"_qs);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Closing writes out what QFile still buffers; without it the check could meet a shorter
        // file than the row describes.
        out.close();
        // A sound row holds a null QString, which compares equal to an empty one, so either counts
        // as no problem.
        QCOMPARE(gguf_file_problem(path), problem);
    }
};

QTEST_GUILESS_MAIN(TestGgufCheck)
#include "test_gguf_check.moc"
