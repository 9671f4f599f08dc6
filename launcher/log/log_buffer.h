#pragma once

#include "core/log_line.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include <deque>
#include <functional>
#include <mutex>

// One finished line of the launcher's log.
struct LogEntry {
    QString text;  // "[HH:MM:SS] {symbol} {message}", without the line feed
    LogLevel level = LogLevel::Info;
};

// Writes each finished log line (no line feed) to standard output, outside the window.
TextSink stdout_echo();

// The launcher's log: every line goes to the echo (standard output) at once and, once lines are
// kept, into a bounded list of the latest lines that the log view shows and "Save Logs" writes.
// Lines are kept whether or not anything shows them, so nothing that happens while the window
// is hidden is lost. Any thread may log; lines_added() is emitted on the buffer's own thread,
// in call order, right away for a line logged there and once per batch for lines from others.
class LogBuffer : public QObject {
    Q_OBJECT
public:
    // Enough for a long session of a chatty server; beyond it the oldest lines go.
    static constexpr qsizetype default_capacity = 200000;

    explicit LogBuffer(TextSink echo, qsizetype capacity = default_capacity, QObject* parent = nullptr);

    void log(const QString& message, LogLevel level = LogLevel::Info);
    // Lines stamped when they arrived elsewhere (the server's output): anything with `message`,
    // `level` and `time` (an invalid time stands for now).
    template <typename Lines>
    void log_lines(const Lines& lines)
    {
        QList<LogEntry> entries;
        entries.reserve(qsizetype(lines.size()));
        for (const auto& line : lines)
            entries.append(entry(line.time, line.message, line.level));
        append(entries);
    }

    // Before this, lines reach the echo only (the window that shows them does not exist yet).
    void keep_lines();
    void clear();

    // The kept lines numbered `from` and later, oldest first; `from` moves past them. A line
    // that went for lack of room is skipped.
    QList<LogEntry> lines_from(quint64& from) const;
    // The number the next kept line gets.
    quint64 end() const;
    qsizetype capacity() const { return capacity_; }
    // Every kept line, each followed by a line feed.
    QString text() const;
    // Writes text() in UTF-8, replacing the file. Throws VelmoraError with the reason.
    void save_to_file(const QString& path) const;

signals:
    void lines_added();
    void cleared();

private:
    static LogEntry entry(const QTime& time, const QString& message, LogLevel level);
    void append(const QList<LogEntry>& entries);
    void announce();

    TextSink echo_;
    const qsizetype capacity_;
    mutable std::mutex mutex_;
    bool keeping_ = false;
    std::deque<LogEntry> lines_;
    quint64 first_number_ = 0;  // the number of lines_.front()
    bool announce_posted_ = false;
};
