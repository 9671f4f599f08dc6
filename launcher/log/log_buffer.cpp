/*
 * Sends each finished log line to an echo and, once keep_lines() has run, into a bounded deque
 * whose lines carry running numbers. Logging from any thread ends in append(), which echoes and
 * stores under one mutex, then signals on the thread the buffer lives in. Readers hold their own
 * position and fetch with lines_from(), so they may fall behind: trimming and clearing move
 * first_number_ on and never renumber a line.
 */
#include "launcher/log/log_buffer.h"

#include "core/errors.h"

#include <QSaveFile>
#include <QThread>

#include <cstdio>

TextSink stdout_echo()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

// A capacity below 1 becomes 1, so the newest line survives the trimming in append().
LogBuffer::LogBuffer(TextSink echo, qsizetype capacity, QObject* parent)
    : QObject(parent), echo_(std::move(echo)), capacity_(std::max<qsizetype>(capacity, 1))
{
}

LogEntry LogBuffer::entry(const QTime& time, const QString& message, LogLevel level)
{
    return {format_log_line(time.isValid() ? time : QTime::currentTime(), level, message, LogForm::Launcher),
            level};
}

void LogBuffer::log(const QString& message, LogLevel level)
{
    append({entry(QTime::currentTime(), message, level)});
}

void LogBuffer::append(const QList<LogEntry>& entries)
{
    const bool here = QThread::currentThread() == thread();
    bool post = false;
    bool kept = false;
    {
        // One lock for echo and list: standard output and the log see the same order.
        std::lock_guard lock(mutex_);
        for (const LogEntry& e : entries) {
            // A throwing echo must not stop the batch: the line is still kept and the next ones
            // are still echoed.
            try {
                echo_(e.text);
            } catch (...) {
            }
        }
        if (keeping_ && !entries.isEmpty()) {
            kept = true;
            lines_.insert(lines_.end(), entries.begin(), entries.end());
            // With capacity 3, first_number_ 0 and 2 lines kept, a batch of 3 makes 5; two are
            // dropped, first_number_ becomes 2 and end() gives 5.
            while (qsizetype(lines_.size()) > capacity_) {
                lines_.pop_front();
                ++first_number_;
            }
            // While an announcement is on its way, further batches post none; its readers will
            // find their lines too.
            if (!here && !announce_posted_)
                post = announce_posted_ = true;
        }
    }
    if (!kept)
        return;
    // Signalled after the lock is released, because a directly connected slot may call
    // lines_from(), which takes the same non-recursive mutex.
    if (here)
        emit lines_added();
    else if (post)
        QMetaObject::invokeMethod(this, &LogBuffer::announce, Qt::QueuedConnection);
}

void LogBuffer::announce()
{
    {
        std::lock_guard lock(mutex_);
        // Reset before the signal, so a batch that arrives while slots are reading posts a new
        // announcement.
        announce_posted_ = false;
    }
    emit lines_added();
}

void LogBuffer::keep_lines()
{
    std::lock_guard lock(mutex_);
    keeping_ = true;
}

void LogBuffer::clear()
{
    {
        std::lock_guard lock(mutex_);
        // Numbering goes on over a clear: 5 lines from number 10 leave first_number_ at 15, and
        // end() is unchanged.
        first_number_ += lines_.size();
        lines_.clear();
    }
    emit cleared();
}

QList<LogEntry> LogBuffer::lines_from(quint64& from) const
{
    std::lock_guard lock(mutex_);
    const quint64 end = first_number_ + lines_.size();
    if (from < first_number_)
        from = first_number_;
    QList<LogEntry> out;
    if (from >= end)
        return out;
    out.reserve(qsizetype(end - from));
    // With first_number_ 100 and `from` 103, copying starts at index 3.
    for (auto it = lines_.begin() + qsizetype(from - first_number_); it != lines_.end(); ++it)
        out.append(*it);
    from = end;
    return out;
}

quint64 LogBuffer::end() const
{
    std::lock_guard lock(mutex_);
    return first_number_ + lines_.size();
}

QString LogBuffer::text() const
{
    std::lock_guard lock(mutex_);
    QString out;
    qsizetype size = 0;
    for (const LogEntry& e : lines_)
        size += e.text.size() + 1;
    out.reserve(size);
    for (const LogEntry& e : lines_)
        out += e.text + u'\n';
    return out;
}

void LogBuffer::save_to_file(const QString& path) const
{
    QSaveFile file(path);
    // text() copies under the lock and returns before the write, so logging threads don't wait for
    // the disk. The target is replaced only by a successful commit().
    if (!file.open(QIODevice::WriteOnly) || file.write(text().toUtf8()) < 0 || !file.commit())
        throw VelmoraError(file.errorString() + QStringLiteral(": '") + path + u'\'');
}
