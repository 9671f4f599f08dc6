/*
 * Removes and writes entries under a folder held by an open descriptor, so a rename or swap of its
 * path cannot redirect the work. HeldFolder::open records the folder's device and inode;
 * still_in_place later compares them with what the path leads to. remove and remove_if_empty walk
 * down to the entry's parent one name at a time through open_parent, and remove_at then empties
 * the tree depth first. Outcomes gather in one RemovalResult shared by the whole recursion, and a
 * set `changed` ends it.
 */
#include "installer/uninstall/held_folder.h"

#include "core/errors.h"
#include "installer/uninstall/entry_removal.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Holds the descriptor without closing it: HeldFolder's destructor does that. The device and inode
// are those seen at open.
struct HeldFolder::Handle {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The source is left at -1, so only one object closes the descriptor.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// O_NOFOLLOW guards only the last part of a path, which is why folders are opened one name at a
// time, each relative to its parent's descriptor.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Inode numbers are unique only within one device, so both must match.
bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString joined(const QString& base, const QByteArray& name)
{
    return base + u'/' + QFile::decodeName(name);
}

// A link met where a folder stood when the removal was planned.
bool is_link_error(int error)
{
    // A link opened with these flags can give either code; ENOTDIR also comes from a plain file
    // standing in the folder's place.
    return error == ELOOP || error == ENOTDIR;
}

// Collects all names before the caller deletes anything, so removals cannot disturb a listing
// still being read.
std::vector<QByteArray> names_in(int fd)
{
    std::vector<QByteArray> names;
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is used and the
    // caller's stays open.
    const int copy = ::dup(fd);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// `inside`: the entry's path inside the entry the removal began with, empty for that one.
void remove_at(int parent, const QByteArray& name, const QString& shown, const QString& inside,
               const HeldFolder::FileFilter& removable, RemovalResult& result)
{
    struct stat before {};
    if (::fstatat(parent, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry already gone is no failure: the aim is reached.
        if (errno != ENOENT)
            result.failures << shown + QStringLiteral(": ") + reason(errno);
        return;
    }
    // Links come through here as well, since the look does not follow them: the link goes, its
    // target stays.
    if (!S_ISDIR(before.st_mode)) {
        if (removable && !inside.isEmpty() && !removable(inside))
            return;
        // A real file with the launcher settings name is kept and reported, but a link of that
        // name is removed.
        if (!S_ISLNK(before.st_mode) && QFile::decodeName(name) == QString::fromUtf16(launcher_settings_name)) {
            result.kept << shown;
            return;
        }
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            result.failures << shown + QStringLiteral(": ") + reason(errno);
        return;
    }
    const Fd folder(::openat(parent, name.constData(), folder_flags));
    struct stat held {};
    if (!folder.valid()) {
        if (is_link_error(errno))
            result.changed = shown;
        else if (errno != ENOENT)
            result.failures << shown + QStringLiteral(": ") + reason(errno);
        return;
    }
    // Between the look and the open another folder may have taken the name; only the one first
    // seen is emptied.
    if (::fstat(folder.get(), &held) != 0 || !same_entry(held, before)) {
        result.changed = shown;
        return;
    }
    for (const QByteArray& child : names_in(folder.get())) {
        const QString child_name = QFile::decodeName(child);
        // Removing `env` that holds `lib/x.py` passes `lib`, then `lib/x.py`, as `inside`, while
        // `shown` grows from the full path for messages.
        remove_at(folder.get(), child, joined(shown, child),
                  inside.isEmpty() ? child_name : inside + u'/' + child_name, removable, result);
        // Each level returns in turn, so one changed entry stops the whole removal.
        if (!result.changed.isEmpty())
            return;
    }
    // The name must still lead to the folder just emptied, not to what was put in its place.
    struct stat now {};
    if (::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(now, before)) {
        result.changed = shown;
        return;
    }
    // A folder still holding kept or refused entries cannot go and is no failure; systems report
    // it with either ENOTEMPTY or EEXIST.
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST
        && errno != ENOENT)
        result.failures << shown + QStringLiteral(": ") + reason(errno);
}

// Opens the folders from the held one down to the parent of the last part; nothing when a
// part is missing, a link or no folder (`link_met` then tells which).
Fd open_parent(int root, const QStringList& parts, bool* link_met)
{
    // Starts from a duplicate because each step closes the descriptor it leaves, and the held one
    // must stay open. For `a/b/c` it opens `a`, then `b`, and returns `b`; for a single part it
    // returns the duplicate itself.
    Fd current(::dup(root));
    for (qsizetype i = 0; i + 1 < parts.size() && current.valid(); ++i) {
        Fd next(::openat(current.get(), QFile::encodeName(parts[i]).constData(), folder_flags));
        if (!next.valid() && is_link_error(errno))
            *link_met = true;
        current = std::move(next);
    }
    return current;
}

}  // namespace

HeldFolder::HeldFolder(QString path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle))
{
}

HeldFolder::~HeldFolder()
{
    if (handle_ && handle_->fd >= 0)
        ::close(handle_->fd);
}

// `follow_link` concerns only the last part of `path`; links in earlier parts are followed either
// way. Gives null when the folder cannot be opened or examined.
std::unique_ptr<HeldFolder> HeldFolder::open(const QString& path, bool follow_link)
{
    const int flags = follow_link ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC) : folder_flags;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto handle = std::make_unique<Handle>(Handle{fd, st.st_dev, st.st_ino});
    return std::unique_ptr<HeldFolder>(new HeldFolder(path, std::move(handle)));
}

bool HeldFolder::still_in_place() const
{
    struct stat now {};
    // lstat sees a link as itself, so a link now at the path counts as not in place even if it
    // leads to the held folder.
    if (::lstat(QFile::encodeName(path_).constData(), &now) != 0)
        return false;
    return S_ISDIR(now.st_mode) && now.st_dev == handle_->dev && now.st_ino == handle_->ino;
}

RemovalResult HeldFolder::remove(const QString& relative, const FileFilter& removable) const
{
    RemovalResult result;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    // An empty path, or one of slashes only, names no entry and removes nothing.
    if (parts.isEmpty())
        return result;
    bool link_met = false;
    const Fd parent = open_parent(handle_->fd, parts, &link_met);
    const QString shown = path_ + u'/' + relative;
    if (link_met)
        result.changed = shown;
    if (parent.valid())
        remove_at(parent.get(), QFile::encodeName(parts.last()), shown, QString(), removable, result);
    return result;
}

// Writes a file beside the target, then renames it over the target, so a reader finds the old
// content or the whole new one. For `a.json` and process 42 the name aside is `a.json.new-42`.
void HeldFolder::write_file(const QString& name, const QByteArray& bytes) const
{
    const QByteArray target = QFile::encodeName(name);
    const QByteArray aside = target + ".new-" + QByteArray::number(qint64(::getpid()));
    // Takes the code by value: unlinkat may overwrite errno before the message is made.
    const auto fail = [&](int error) {
        ::unlinkat(handle_->fd, aside.constData(), 0);
        throw VelmoraError(reason(error));
    };
    const Fd file(::openat(handle_->fd, aside.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid())
        throw VelmoraError(reason(errno));
    // A write may take only part: if 4 of 10 bytes go, the next call starts at byte 4 with 6 left.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing becomes EIO, or the loop would never end.
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        done += n;
    }
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(file.get()) != 0)
        fail(errno);
    if (::renameat(handle_->fd, aside.constData(), handle_->fd, target.constData()) != 0)
        fail(errno);
}

// True means the folder is gone, including when it was already missing; a link or file in its
// place gives false.
bool HeldFolder::remove_if_empty(const QString& relative) const
{
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    bool link_met = false;
    const Fd parent = open_parent(handle_->fd, parts, &link_met);
    if (!parent.valid())
        return !link_met;
    const QByteArray name = QFile::encodeName(parts.last());
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return false;
    // The system refuses to remove a folder with content, so no separate check for emptiness can
    // go stale.
    return ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR) == 0;
}
