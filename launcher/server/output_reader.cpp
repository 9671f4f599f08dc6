#include "launcher/server/output_reader.h"

#include <QTime>

QList<QByteArray> LineSplitter::feed(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {
                start = i + 1;  // the second half of "\r\n"
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            partial_.append(bytes.constData() + start, i - start);
            lines.append(partial_);
            partial_.clear();
            start = i + 1;
            after_cr_ = c == '\r';
        }
    }
    partial_.append(bytes.constData() + start, size - start);
    return lines;
}

QList<QByteArray> LineSplitter::finish()
{
    QList<QByteArray> rest;
    if (!partial_.isEmpty())
        rest << partial_;
    partial_.clear();
    after_cr_ = false;
    return rest;
}

QString decode_output_line(const QByteArray& line)
{
    // One U+FFFD per maximal ill-formed subpart (Unicode's recommended practice, and what
    // Python and browsers do): a cut "\xE2\x82" is one replacement, not one per byte as
    // QString::fromUtf8 gives at the end of its input.
    QString text;
    text.reserve(line.size());
    char32_t code = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    const auto append = [&text](char32_t c) {
        if (c < 0x10000) {
            text += QChar(char16_t(c));
        } else {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        }
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const unsigned byte = static_cast<unsigned char>(line[i]);
        if (needed == 0) {
            if (byte <= 0x7F) {
                text += QChar(char16_t(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code = byte & 0x07;
            } else {
                text += QChar::ReplacementCharacter;
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The sequence ends here; this byte starts afresh.
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            text += QChar::ReplacementCharacter;
            --i;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code = (code << 6) | (byte & 0x3F);
        if (++seen == needed) {
            append(code);
            needed = seen = 0;
        }
    }
    if (needed != 0)
        text += QChar::ReplacementCharacter;
    return text;
}

namespace {

void classify_into(QList<ServerLogLine>& out, const QList<QByteArray>& lines, const QTime& now)
{
    for (const QByteArray& line : lines) {
        if (std::optional<ServerLogLine> shown = classify_server_line(decode_output_line(line))) {
            shown->time = now;
            out.append(std::move(*shown));
        }
    }
}

}  // namespace

OutputReader::OutputReader(std::unique_ptr<OutputPipe> pipe, Deliver deliver, std::function<void()> ended)
    : pipe_(std::move(pipe)), deliver_(std::move(deliver)), ended_(std::move(ended))
{
    thread_ = std::thread([this] { run(); });
}

OutputReader::~OutputReader()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

void OutputReader::stop()
{
    pipe_->stop();
}

void OutputReader::run()
{
    LineSplitter splitter;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qsizetype n = 0;
    // Ends at the end of the output, on a failure, or when asked to stop (after handing over
    // what the pipe held at that moment).
    while (pipe_->read(buffer.data(), buffer.size(), n) == OutputPipe::Read::Data) {
        QList<ServerLogLine> lines;
        classify_into(lines, splitter.feed(QByteArray::fromRawData(buffer.constData(), n)),
                      QTime::currentTime());
        if (!lines.isEmpty())
            deliver_(std::move(lines));
    }
    // A sequence cut by the end of the output still shows, as U+FFFD.
    QList<ServerLogLine> rest;
    classify_into(rest, splitter.finish(), QTime::currentTime());
    if (!rest.isEmpty())
        deliver_(std::move(rest));
    ended_();
}
