/*
 * Creates the folder and then the file with owner-only modes, or narrows the modes of those
 * already there, and collects the paths it changed.
 */
#include "launcher/settings/private_paths.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tightens `path` to `mode` when group or others have any access; true when it did.
bool tighten(const QByteArray& path, mode_t mode)
{
    struct stat info {};
    // 077 masks the group and other bits: 0644 leaves 044 and is tightened, 0700 leaves 0 and is
    // not touched.
    if (::stat(path.constData(), &info) != 0 || (info.st_mode & 077) == 0)
        return false;
    return ::chmod(path.constData(), mode) == 0;
}

}  // namespace

QStringList make_private(const QString& folder, const QString& file)
{
    QStringList tightened;
    const QByteArray folder_bytes = QFile::encodeName(folder);
    if (!QFileInfo(folder).isDir()) {
        // Makes only the parents; the last folder comes from mkdir, so it has mode 0700 from the
        // start.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(folder_bytes.constData(), 0700) != 0 && !QFileInfo(folder).isDir())
            throw VelmoraError(QStringLiteral("cannot create the configuration folder ") + folder);
    } else if (tighten(folder_bytes, 0700)) {
        tightened << folder;
    }
    const QByteArray file_bytes = QFile::encodeName(file);
    // O_EXCL fails on an existing file, so a valid descriptor means this call created it.
    const int fd = ::open(file_bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (tighten(file_bytes, 0600))
        tightened << file;
    return tightened;
}
