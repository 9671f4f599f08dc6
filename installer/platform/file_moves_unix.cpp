/*
 * Moves and hard-links entries with single POSIX calls, on paths turned into file system bytes by
 * QFile::encodeName().
 */
#include "installer/platform/file_moves.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool move_entry(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // lstat() does not follow links, so even a dangling symbolic link at `to` counts as taken.
    struct stat info{};
    // rename() would put a folder over an empty one and a file over another: never wanted here.
    if (::lstat(target.constData(), &info) == 0) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(to);
        return false;
    }
    if (std::rename(source.constData(), target.constData()) == 0)
        return true;
    // For a target on another file system errno is EXDEV, since rename() never copies.
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool hard_link_file(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
