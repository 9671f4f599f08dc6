/*
 * Gives a test everything to run one installer step in-process and to ask afterwards what it
 * logged, plus small file helpers. The step writes through the context's log sink into a list
 * guarded by a mutex, and the queries work on a copy of that list. Options are read at the moment
 * the step asks, so a test can set them after construction.
 */
#pragma once

#include "installer/steps/install_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <mutex>

// A context for running one step in-process, with its log lines recorded as "LEVEL message".
struct StepRecorder {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
    InstallOptions options;
    InstallContext context;

    explicit StepRecorder(Os os = Os::Linux)
    {
        context.os = os;
        context.logical_processors = 2;
        auto m = mutex;
        auto l = lines;
        context.log_sink = [m, l](const QString& message, LogLevel level) {
            // Indexed by the numeric value of LogLevel, so the order must match the enum.
            static const char* names[] = {"INFO", "SUCCESS", "WARNING", "ERROR"};
            std::lock_guard lock(*m);
            l->append(QLatin1String(names[int(level)]) + u' ' + message);
        };
        // This captures the recorder itself, which must therefore outlive the context's use; a
        // copied recorder would read the original's options, hence the deleted copy.
        context.option_reader = [this] { return options; };
    }
    StepRecorder(const StepRecorder&) = delete;

    QStringList log() const
    {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    void clear()
    {
        std::lock_guard lock(*mutex);
        lines->clear();
    }
    // Whether `expected` appear in this order (other lines may come between them).
    bool logged_in_order(const QStringList& expected) const
    {
        const QStringList all = log();
        qsizetype at = 0;
        for (const QString& line : expected) {
            at = all.indexOf(line, at);
            if (at < 0)
                return false;
            // Steps past the match, so a line expected twice must be logged twice.
            ++at;
        }
        return true;
    }
    bool logged_starting(const QString& start) const
    {
        for (const QString& line : log())
            if (line.startsWith(start))
                return true;
        return false;
    }
};

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A missing file and an empty one both give an empty array.
inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rebuilds the octal mode bit by bit: rwxr-xr-x gives 0755.
inline int mode_of(const QString& path)
{
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    int mode = 0;
    if (p & QFileDevice::ReadOwner) mode |= 0400;
    if (p & QFileDevice::WriteOwner) mode |= 0200;
    if (p & QFileDevice::ExeOwner) mode |= 0100;
    if (p & QFileDevice::ReadGroup) mode |= 040;
    if (p & QFileDevice::WriteGroup) mode |= 020;
    if (p & QFileDevice::ExeGroup) mode |= 010;
    if (p & QFileDevice::ReadOther) mode |= 04;
    if (p & QFileDevice::WriteOther) mode |= 02;
    if (p & QFileDevice::ExeOther) mode |= 01;
    return mode;
}
