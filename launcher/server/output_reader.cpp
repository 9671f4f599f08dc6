#include "launcher/server/output_reader.h"

#include <QTime>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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

OutputReader::OutputReader(int fd, Deliver deliver, std::function<void()> ended)
    : fd_(fd), deliver_(std::move(deliver)), ended_(std::move(ended))
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

OutputReader::~OutputReader()
{
    stop();
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
    for (int end : wake_)
        if (end >= 0)
            ::close(end);
}

void OutputReader::stop()
{
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

void OutputReader::run()
{
    LineSplitter splitter;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(watched, wake_[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Asked to stop: hand over what the pipe holds now, then end.
        const bool stopping = watched[1].revents != 0;
        if (stopping && watched[0].revents == 0)
            break;
        const ssize_t n = ::read(fd_, buffer.data(), size_t(buffer.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        QList<ServerLogLine> lines;
        classify_into(lines, splitter.feed(QByteArray::fromRawData(buffer.constData(), n)),
                      QTime::currentTime());
        if (!lines.isEmpty())
            deliver_(std::move(lines));
        if (stopping)
            break;
    }
    // A sequence cut by the end of the output still shows, as U+FFFD.
    QList<ServerLogLine> rest;
    classify_into(rest, splitter.finish(), QTime::currentTime());
    if (!rest.isEmpty())
        deliver_(std::move(rest));
    ended_();
}
