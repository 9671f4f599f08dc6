/*
 * Answers the uninstall's questions about what stands on disk, and removes a folder once it is
 * empty. The queries rest on link_status, which looks at a link and not at its target, and paths
 * cross between Qt and std::filesystem through native and text.
 */
#include "installer/uninstall/entry_removal.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path native(const QString& path)
{
    // UTF-16 keeps non-ASCII names intact whatever the locale's narrow encoding.
    return fs::path(path.toStdU16String());
}

QString text(const fs::path& path)
{
    // The generic form separates with "/" on every platform, as Qt's paths do.
    return QString::fromStdU16String(path.generic_u16string());
}

fs::file_status link_status(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec);
}

}  // namespace

bool entry_exists(const QString& path)
{
    const fs::file_status status = link_status(native(path));
    return fs::exists(status) || fs::is_symlink(status);
}

bool is_plain_folder(const QString& path)
{
    return fs::is_directory(link_status(native(path)));
}

qint64 entry_size(const QString& path)
{
    const fs::path top = native(path);
    const fs::file_status status = link_status(top);
    std::error_code ec;
    if (fs::is_symlink(status))
        return qint64(text(fs::read_symlink(top, ec)).toUtf8().size());
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(top, ec);
        return ec ? 0 : qint64(size);
    }
    if (!fs::is_directory(status))
        return 0;
    qint64 total = 0;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status s = it->symlink_status(ec);
        if (fs::is_regular_file(s))
            total += qint64(it->file_size(ec));
        // An error on one entry is dropped here; failing to open or advance the walk is what ends
        // it.
        ec.clear();
    }
    return total;
}

bool lies_behind_link(const QString& path, const QString& folder)
{
    const QString relative = QDir(folder).relativeFilePath(path);
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    QString walked = folder;
    // The last part is left out, as a link there is itself the entry: for a/b/c below the folder,
    // a and a/b are checked.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked = QDir(walked).filePath(parts[i]);
        if (fs::is_symlink(link_status(native(walked))))
            return true;
    }
    return false;
}

QStringList entries_below(const QString& folder, const std::function<bool(const QString&)>& passed_over)
{
    QStringList entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(native(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status s = it->symlink_status(ec);
        const QString path = text(it->path());
        if (passed_over && passed_over(path)) {
            // Recursion must be switched off before the iterator advances, or the walk would enter
            // the folder.
            if (fs::is_directory(s))
                it.disable_recursion_pending();
        } else if (!fs::is_directory(s)) {
            entries << path;
        }
        ec.clear();
    }
    return entries;
}

bool remove_empty_folder(const QString& folder)
{
    // rmdir refuses a folder that still holds something, so emptiness needs no check of its own.
    return is_plain_folder(folder) && QDir().rmdir(folder);
}
