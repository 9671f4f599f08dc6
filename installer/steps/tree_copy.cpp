/*
 * Copies, compares, re-modes and removes files and folders through std::filesystem, with QString
 * at the outside and fs::path within. System errors arrive as error codes and leave as
 * FileOperationError, which remembers whether the system refused permission. merge_tree() checks
 * its two top folders first, where a failure stops everything, and then lets merge_folder() walk
 * the entries and gather their failures in one Problems object. Links are handled before folders
 * and files, so the tree functions do not walk through them.
 */
#include "installer/steps/tree_copy.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Goes through UTF-16, which QString holds anyway, so names outside the local 8-bit code page
// survive; to_text() is the way back.
fs::path to_path(const QString& text)
{
    return fs::path(text.toStdU16String());
}

QString to_text(const fs::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

[[noreturn]] void fail(const std::error_code& ec, const fs::path& path)
{
    throw FileOperationError(file_error_text(ec, to_text(path)), is_permission_error(ec));
}

void keep_times(const fs::path& source, const fs::path& target)
{
    // The access time is a courtesy; the modification time is what a later run compares,
    // so it is set last and to the file system's full precision.
    {
        // The inner block closes the file before the modification time is written below. A target
        // that cannot be opened merely keeps its own access time.
        QFile file(to_text(target));
        const QFileInfo info(to_text(source));
        if (file.open(QIODevice::ReadOnly))
            file.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    std::error_code ec;
    const auto time = fs::last_write_time(source, ec);
    if (ec)
        fail(ec, source);
    fs::last_write_time(target, time, ec);
    if (ec)
        fail(ec, target);
}

void copy_file_paths(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    // Names both ends, for example "No such file or directory: '/a/x' -> '/b/x'", since either one
    // may be the cause.
    if (ec)
        throw FileOperationError(file_error_text(ec, to_text(source)) + QStringLiteral(" -> '") + to_text(target) + u'\'',
                                 is_permission_error(ec));
    const auto status = fs::status(source, ec);
    if (ec)
        fail(ec, source);
    keep_times(source, target);
    fs::permissions(target, status.permissions(), fs::perm_options::replace, ec);
    if (ec)
        fail(ec, target);
}

void copy_link(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    // The link's text is taken unresolved, so a relative link stays relative and points within the
    // copied tree if it did so before.
    const fs::path link_target = fs::read_symlink(source, ec);
    if (ec)
        fail(ec, source);
    // create_symlink() does not replace anything, so an old link or file has to go first. A folder
    // in that place is left alone, and a failed removal is not reported here: in both cases the
    // name is still taken and create_symlink() reports it.
    if (fs::is_symlink(fs::symlink_status(target, ec)) || fs::is_regular_file(fs::symlink_status(target, ec)))
        fs::remove(target, ec);
    ec.clear();
    fs::create_symlink(link_target, target, ec);
    if (ec)
        fail(ec, target);
}

struct Problems {
    QStringList messages;
    bool refused = false;  // one of them is a refusal by the system
    void add(const std::error_code& ec, const fs::path& path)
    {
        messages << file_error_text(ec, to_text(path));
        refused = refused || is_permission_error(ec);
    }
};

void merge_folder(const fs::path& source, const fs::path& target, Problems& problems,
                  const std::function<void()>& between)
{
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) {
        problems.add(ec, source);
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Runs outside the try block, and the catch below takes only FileOperationError, so a
        // cancellation thrown as another type ends the whole copy, from nested folders too.
        if (between)
            between();
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        try {
            const auto status = fs::symlink_status(from, ec);
            if (ec)
                fail(ec, from);
            // The status is that of the entry itself, so a link to a folder lands here and is not
            // descended into. Entries that are neither link, folder nor regular file, such as
            // sockets, match no branch and are left out.
            if (fs::is_symlink(status)) {
                copy_link(from, to);
            } else if (fs::is_directory(status)) {
                fs::create_directories(to, ec);
                if (ec)
                    fail(ec, to);
                merge_folder(from, to, problems, between);
                // The folder gets its mode only after its contents: a read-only source folder
                // would otherwise forbid creating the files in its copy.
                fs::permissions(to, status.permissions(), fs::perm_options::replace, ec);
                if (ec)
                    fail(ec, to);
            } else if (fs::is_regular_file(status)) {
                copy_file_paths(from, to);
            }
        } catch (const FileOperationError& e) {
            problems.messages << e.message();
            problems.refused = problems.refused || e.permission();
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is found here; a successful one clears what an entry left in `ec`.
    if (ec)
        problems.add(ec, source);
}

}  // namespace

QString file_error_text(const std::error_code& ec, const QString& path)
{
    return QString::fromLocal8Bit(ec.message()) + QStringLiteral(": '") + path + u'\'';
}

bool is_permission_error(const std::error_code& ec)
{
    // Comparing with std::errc uses the portable meaning of the error, not the system's own
    // number.
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

void copy_file_keeping_metadata(const QString& source, const QString& target)
{
    copy_file_paths(to_path(source), to_path(target));
}

void merge_tree(const QString& source, const QString& target, const std::function<void()>& between)
{
    const fs::path from = to_path(source);
    const fs::path to = to_path(target);
    std::error_code ec;
    // Reading the source folder and making the target are the tree's own refusals; they
    // stop the copy, unlike those of single entries inside.
    fs::directory_iterator probe(from, ec);
    // The probe is opened only for its error, and before the target is made, so an unreadable
    // source leaves no empty folder behind.
    if (ec)
        fail(ec, from);
    fs::create_directories(to, ec);
    if (ec)
        fail(ec, to);
    Problems problems;
    merge_folder(from, to, problems, between);
    // The top folder's own mode comes last, for the same reason as in merge_folder(), and a
    // failure joins the gathered list.
    const auto status = fs::status(from, ec);
    if (!ec)
        fs::permissions(to, status.permissions(), fs::perm_options::replace, ec);
    if (ec)
        problems.add(ec, to);
    if (!problems.messages.isEmpty())
        throw FileOperationError(problems.messages.join(QStringLiteral("; ")), problems.refused);
}

void set_mode(const QString& path, int mode)
{
    std::error_code ec;
    // chmod() follows a link: the mode would land on whatever it points to, ours or not.
    if (fs::is_symlink(fs::symlink_status(to_path(path), ec)))
        return;
    // The number is read as POSIX bits: 0755 gives the owner everything and the others reading and
    // entering.
    fs::permissions(to_path(path), fs::perms(mode), fs::perm_options::replace, ec);
    if (ec)
        fail(ec, to_path(path));
}

void set_tree_modes(const QString& top, int folder_mode, const std::function<int(const QString&)>& file_mode)
{
    const fs::path root = to_path(top);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(root, ec)))
        return;
    set_mode(top, folder_mode);
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        fail(ec, root);
    // The increment opens the folder whose mode was just set, so folder_mode must let this process
    // read and enter it or the walk ends with an error.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec)
            fail(ec, it->path());
        if (fs::is_symlink(status))
            continue;
        if (fs::is_directory(status)) {
            fs::permissions(it->path(), fs::perms(folder_mode), fs::perm_options::replace, ec);
            if (ec)
                fail(ec, it->path());
        } else if (fs::is_regular_file(status)) {
            std::error_code ignored;
            // file_mode gets the bare name without its folder, and must be callable once the tree
            // holds a regular file.
            fs::permissions(it->path(), fs::perms(file_mode(to_text(it->path().filename()))),
                            fs::perm_options::replace, ignored);
        }
    }
    if (ec)
        fail(ec, root);
}

bool modified_later(const QString& source, const QString& target)
{
    std::error_code ec;
    const auto from = fs::last_write_time(to_path(source), ec);
    if (ec)
        fail(ec, to_path(source));
    const auto to = fs::last_write_time(to_path(target), ec);
    // A target without a readable time, usually a missing one, counts as older. Equal times give
    // false, so a copy stamped by keep_times() does not look out of date.
    if (ec)
        return true;
    return from > to;
}

void remove_tree(const QString& folder)
{
    const fs::path path = to_path(folder);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
        throw FileOperationError(QStringLiteral("Cannot remove a symbolic link as a folder: '") + folder + u'\'',
                                 false);
    // A folder that is already gone is no error: remove_all() then removes nothing.
    fs::remove_all(path, ec);
    if (ec)
        fail(ec, path);
}

bool folder_is_empty(const QString& folder)
{
    std::error_code ec;
    // A missing or unreadable folder gives false, so true means it was really looked into.
    return fs::is_empty(to_path(folder), ec) && !ec;
}
