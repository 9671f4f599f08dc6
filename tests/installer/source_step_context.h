#pragma once

// A step context for in-process step tests: a recording log, the given system and environment.
#include "core/log_line.h"
#include "installer/steps/install_context.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

struct StepLog {
    std::mutex mutex;
    QStringList lines;  // "LEVEL message"

    QStringList all()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool has(const QString& line) { return all().contains(line); }
    // The lines that start with `prefix`.
    QStringList starting(const QString& prefix)
    {
        QStringList found;
        for (const QString& line : all())
            if (line.startsWith(prefix))
                found << line;
        return found;
    }
    QString dump() { return all().join(u'\n'); }
};

inline std::unique_ptr<InstallContext> step_context(const std::shared_ptr<StepLog>& log, Os os,
                                                    const QProcessEnvironment& environment)
{
    auto context = std::make_unique<InstallContext>();
    context->os = os;
    context->environment = environment;
    context->addresses = OutsideAddresses::from_environment(environment);
    context->log_sink = [log](const QString& message, LogLevel level) {
        std::lock_guard lock(log->mutex);
        log->lines << log_level_name(level) + u' ' + message;
    };
    return context;
}

inline int mode_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Makes the system refuse changes inside `path` (a folder) or to it (a file): the immutable
// flag when the tests run as root, whom modes do not stop; read-only modes otherwise.
// Undone by the returned guard.
class RefusedChanges {
public:
    explicit RefusedChanges(const QString& path) : path_(path)
    {
        if (::geteuid() == 0) {
            ok_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
        } else {
            old_mode_ = mode_of(path_);
            ok_ = ::chmod(QFile::encodeName(path_).constData(), old_mode_ & 0555) == 0;
        }
    }
    ~RefusedChanges()
    {
        if (::geteuid() == 0)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
        else
            ::chmod(QFile::encodeName(path_).constData(), old_mode_);
    }
    RefusedChanges(const RefusedChanges&) = delete;
    RefusedChanges& operator=(const RefusedChanges&) = delete;
    bool ok() const { return ok_; }

private:
    QString path_;
    int old_mode_ = 0;
    bool ok_ = false;
};

inline void write_file(const QString& path, const QByteArray& data, int mode = 0644)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}
