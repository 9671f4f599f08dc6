#include "installer/steps/gguf_check.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

struct Problem {
    QString text;
};

// Value types of a key-value pair.
enum : quint32 { type_string = 8, type_array = 9 };
// Arrays of arrays are allowed; a depth no model uses stops a file built to recurse forever.
constexpr int deepest_array = 4;
constexpr quint32 most_dimensions = 4;
constexpr quint64 default_alignment = 32;

// Bytes of one value of a fixed-size type, 0 for strings, arrays and unknown types.
qint64 fixed_value_size(quint32 type)
{
    static constexpr std::array<qint64, 13> sizes{1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    return type < sizes.size() ? sizes[type] : 0;
}

bool known_value_type(quint32 type)
{
    return type < 13;
}

// A tensor type's storage: values per block and bytes per block.
struct BlockLayout {
    qint64 values;
    qint64 bytes;
};

std::optional<BlockLayout> tensor_layout(quint32 type)
{
    // Indexed by the tensor type; {0, 0} marks numbers that were retired or never used.
    static constexpr std::array<BlockLayout, 40> layouts{{
        {1, 4},      // F32
        {1, 2},      // F16
        {32, 18},    // Q4_0
        {32, 20},    // Q4_1
        {0, 0},      {0, 0},
        {32, 22},    // Q5_0
        {32, 24},    // Q5_1
        {32, 34},    // Q8_0
        {32, 36},    // Q8_1
        {256, 84},   // Q2_K
        {256, 110},  // Q3_K
        {256, 144},  // Q4_K
        {256, 176},  // Q5_K
        {256, 210},  // Q6_K
        {256, 292},  // Q8_K
        {256, 66},   // IQ2_XXS
        {256, 74},   // IQ2_XS
        {256, 98},   // IQ3_XXS
        {256, 50},   // IQ1_S
        {32, 18},    // IQ4_NL
        {256, 110},  // IQ3_S
        {256, 82},   // IQ2_S
        {256, 136},  // IQ4_XS
        {1, 1},      // I8
        {1, 2},      // I16
        {1, 4},      // I32
        {1, 8},      // I64
        {1, 8},      // F64
        {256, 56},   // IQ1_M
        {1, 2},      // BF16
        {0, 0},      {0, 0},      {0, 0},
        {256, 54},   // TQ1_0
        {256, 66},   // TQ2_0
        {0, 0},      {0, 0},      {0, 0},
        {32, 17},    // MXFP4
    }};
    if (type >= layouts.size() || layouts[type].values == 0)
        return std::nullopt;
    return layouts[type];
}

// Names come from the file: shown short and printable only.
QString shown_name(const QByteArray& name)
{
    QByteArray shown = name.left(64);
    for (char& c : shown)
        if (uchar(c) < 0x20 || c == 0x7f)
            c = '?';
    return u'"' + QString::fromUtf8(shown) + u'"';
}

// Reads the header front to back through a buffer of its own: a vocabulary is hundreds of
// thousands of short strings, and a call into the file for each would cost seconds. Running
// past the end of the file is a cut-short header.
class HeaderReader {
public:
    explicit HeaderReader(QFile& file) : file_(file), size_(file.size()) {}

    qint64 position() const { return position_; }
    qint64 remaining() const { return size_ - position_; }

    template <typename T>
    T number()
    {
        uchar bytes[sizeof(T)];
        take(bytes, sizeof(T));
        return qFromLittleEndian<T>(bytes);
    }

    QByteArray string()
    {
        const quint64 length = number<quint64>();
        if (length > quint64(remaining()))
            throw cut_short();
        QByteArray text(qsizetype(length), Qt::Uninitialized);
        take(text.data(), qint64(length));
        return text;
    }

    void skip(quint64 count)
    {
        if (count > quint64(remaining()))
            throw cut_short();
        seek(position_ + qint64(count));
    }

    void seek(qint64 position)
    {
        if (position < 0 || position > size_)
            throw cut_short();
        position_ = position;
    }

    static Problem cut_short() { return {QStringLiteral("its GGUF header is cut short")}; }

private:
    static constexpr qint64 chunk = 1 << 20;

    void take(void* into, qint64 count)
    {
        if (count > remaining())
            throw cut_short();
        auto* out = static_cast<char*>(into);
        while (count > 0) {
            if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_.size())
                fill();
            const qint64 offset = position_ - buffer_start_;
            const qint64 piece = std::min(count, qint64(buffer_.size()) - offset);
            std::memcpy(out, buffer_.constData() + offset, size_t(piece));
            out += piece;
            count -= piece;
            position_ += piece;
        }
    }

    void fill()
    {
        if (!file_.seek(position_))
            throw cut_short();
        buffer_ = file_.read(std::min(chunk, remaining()));
        buffer_start_ = position_;
        if (buffer_.isEmpty())
            throw cut_short();
    }

    QFile& file_;
    qint64 size_;
    qint64 position_ = 0;
    QByteArray buffer_;
    qint64 buffer_start_ = 0;
};

void skip_value(HeaderReader& reader, quint32 type, const QByteArray& key, int depth)
{
    if (!known_value_type(type))
        throw Problem{u"its entry %1 has the unknown value type %2"_qs.arg(shown_name(key)).arg(type)};
    if (const qint64 size = fixed_value_size(type)) {
        reader.skip(quint64(size));
        return;
    }
    if (type == type_string) {
        reader.skip(reader.number<quint64>());
        return;
    }
    if (depth >= deepest_array)
        throw Problem{u"its entry %1 nests arrays too deep"_qs.arg(shown_name(key))};
    const quint32 item_type = reader.number<quint32>();
    const quint64 count = reader.number<quint64>();
    if (!known_value_type(item_type))
        throw Problem{u"its entry %1 has the unknown value type %2"_qs.arg(shown_name(key)).arg(item_type)};
    if (const qint64 size = fixed_value_size(item_type)) {
        if (count > quint64(reader.remaining() / size))
            throw HeaderReader::cut_short();
        reader.skip(count * quint64(size));
        return;
    }
    // Every string or array takes at least 8 bytes: a count beyond that cannot be whole.
    if (count > quint64(reader.remaining() / 8))
        throw HeaderReader::cut_short();
    for (quint64 i = 0; i < count; ++i)
        skip_value(reader, item_type, key, depth + 1);
}

// `a * b`, or nothing when it exceeds `limit`.
std::optional<quint64> product_within(quint64 a, quint64 b, quint64 limit)
{
    if (b != 0 && a > limit / b)
        return std::nullopt;
    return a * b;
}

struct TensorInfo {
    QByteArray name;
    quint64 bytes = 0;
    quint64 offset = 0;
};

TensorInfo read_tensor_info(HeaderReader& reader, quint64 file_size)
{
    TensorInfo tensor;
    tensor.name = reader.string();
    const quint32 dimensions = reader.number<quint32>();
    if (dimensions == 0 || dimensions > most_dimensions)
        throw Problem{u"its tensor %1 has %2 dimensions"_qs.arg(shown_name(tensor.name)).arg(dimensions)};
    std::array<quint64, most_dimensions> extent{};
    for (quint32 d = 0; d < dimensions; ++d)
        extent[d] = reader.number<quint64>();
    const quint32 type = reader.number<quint32>();
    tensor.offset = reader.number<quint64>();
    const auto layout = tensor_layout(type);
    if (!layout)
        throw Problem{u"its tensor %1 has the unknown type %2"_qs.arg(shown_name(tensor.name)).arg(type)};
    if (extent[0] % quint64(layout->values) != 0)
        throw Problem{u"its tensor %1 has rows of %2 values, no whole number of blocks of %3"_qs
                          .arg(shown_name(tensor.name))
                          .arg(extent[0])
                          .arg(layout->values)};
    // Sizes beyond the file are reported as lying outside it, so they need no exact figure.
    const auto outside = [&] {
        return Problem{u"its tensor %1 lies beyond the end of the file"_qs.arg(shown_name(tensor.name))};
    };
    auto bytes = product_within(extent[0] / quint64(layout->values), quint64(layout->bytes), file_size);
    for (quint32 d = 1; d < dimensions && bytes; ++d)
        bytes = product_within(*bytes, extent[d], file_size);
    if (!bytes)
        throw outside();
    tensor.bytes = *bytes;
    return tensor;
}

void check_header(QFile& file)
{
    HeaderReader reader(file);
    if (reader.remaining() < 4 || reader.number<quint32>() != qFromLittleEndian<quint32>("GGUF"))
        throw Problem{QStringLiteral("it does not begin with the GGUF magic")};
    const quint32 version = reader.number<quint32>();
    if (version != 2 && version != 3)
        throw Problem{u"its GGUF version %1 is unknown"_qs.arg(version)};
    const quint64 tensors = reader.number<quint64>();
    const quint64 entries = reader.number<quint64>();
    // The least an entry takes is a length-prefixed key and a type; a tensor's description a
    // length-prefixed name, a dimension count, one dimension, a type and an offset.
    constexpr quint64 smallest_entry = 8 + 4;
    constexpr quint64 smallest_tensor = 8 + 4 + 8 + 4 + 8;
    const quint64 room = quint64(reader.remaining());
    if (tensors > room / smallest_tensor || entries > room / smallest_entry
        || tensors * smallest_tensor + entries * smallest_entry > room)
        throw Problem{u"its GGUF header announces %1 tensors and %2 entries, more than %3 bytes can hold"_qs
                          .arg(tensors)
                          .arg(entries)
                          .arg(file.size())};
    if (tensors == 0)
        throw Problem{QStringLiteral("it holds no tensor")};

    quint64 alignment = default_alignment;
    for (quint64 i = 0; i < entries; ++i) {
        const QByteArray key = reader.string();
        const quint32 type = reader.number<quint32>();
        if (key == "general.alignment") {
            constexpr quint32 type_uint32 = 4;
            if (type != type_uint32)
                throw Problem{u"its alignment has the value type %1 instead of a whole number"_qs.arg(type)};
            alignment = reader.number<quint32>();
            if (alignment == 0 || (alignment & (alignment - 1)) != 0)
                throw Problem{u"its alignment %1 is no power of two"_qs.arg(alignment)};
            continue;
        }
        skip_value(reader, type, key, 0);
    }

    // Where the data section starts is known only after the last description: a first pass
    // checks each description and finds it, a second checks each tensor's place in it. Nothing
    // is kept per tensor, so a header of millions of descriptions takes no memory.
    const quint64 file_size = quint64(file.size());
    const qint64 descriptions = reader.position();
    for (quint64 i = 0; i < tensors; ++i)
        read_tensor_info(reader, file_size);
    const quint64 data_start = (quint64(reader.position()) + alignment - 1) / alignment * alignment;
    const quint64 data_size = data_start <= file_size ? file_size - data_start : 0;
    reader.seek(descriptions);
    for (quint64 i = 0; i < tensors; ++i) {
        const TensorInfo tensor = read_tensor_info(reader, file_size);
        if (tensor.offset % alignment != 0)
            throw Problem{u"its tensor %1 is not aligned to %2 bytes"_qs.arg(shown_name(tensor.name)).arg(alignment)};
        if (tensor.offset > data_size || tensor.bytes > data_size - tensor.offset)
            throw Problem{u"its tensor %1 lies beyond the end of the file"_qs.arg(shown_name(tensor.name))};
    }
}

}  // namespace

QString gguf_file_problem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"it cannot be read: "_qs + file.errorString();
    try {
        check_header(file);
    } catch (const Problem& problem) {
        return problem.text;
    }
    return {};
}
