#include "installer/uninstall/held_folder.h"

#include "core/errors.h"
#include "installer/uninstall/entry_removal.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <string>
#include <vector>

#include <windows.h>

// Every folder on the way is held open without FILE_SHARE_DELETE, so nobody can rename it or
// put a junction in its place while it is held, and each entry is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a link or junction is met as itself and never entered.
struct HeldFolder::Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info{};
};

namespace {

class Held {
public:
    explicit Held(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Held()
    {
        if (valid())
            ::CloseHandle(h_);
    }
    Held(Held&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString reason(DWORD error)
{
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return message;
}

Held open_entry(const QString& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
{
    return Held(::CreateFileW(native(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool info_of(const Held& h, BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileInformationByHandle(h.get(), &info) != 0;
}

bool is_link(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_folder(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(info);
}

bool same_entry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
           && a.nFileIndexLow == b.nFileIndexLow;
}

// Marks the entry held for deletion: it goes when the handle is closed.
bool delete_held(const Held& h)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The names in the folder `h` holds, read through that handle: what is listed is the folder
// held, and no second open can be refused by the hold's own sharing (Wine refuses one). False,
// with the system's error, when it cannot be read.
bool names_in(const Held& h, QStringList& names)
{
    std::vector<char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h.get(), kind, buffer.data(), DWORD(buffer.size())))
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        kind = FileIdBothDirectoryInfo;
        for (size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            const QString name = QString::fromWCharArray(entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != u"." && name != u"..")
                names << name;
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
    }
}

// How long a folder whose files are marked for deletion may take to empty: 3 s.
constexpr int folder_retries = 30;
constexpr DWORD folder_retry_ms = 100;

// `inside`: the entry's path inside the entry the removal began with, empty for that one.
void remove_at(const QString& path, const QString& inside, const HeldFolder::FileFilter& removable,
               RemovalResult& result)
{
    const DWORD attributes = ::GetFileAttributesW(native(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    const Held h = open_entry(path, DELETE | FILE_READ_ATTRIBUTES | (folder ? FILE_LIST_DIRECTORY : 0));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !info_of(h, info)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            result.failures << path + QStringLiteral(": ") + reason(error);
        return;
    }
    if (folder != is_folder(info)) {
        result.changed = path;  // swapped between the look and the open
        return;
    }
    if (!folder) {
        if (removable && !inside.isEmpty() && !removable(inside)) {
            ++result.left;
            return;
        }
        if (!is_link(info) && QFileInfo(path).fileName().compare(QString::fromUtf16(launcher_settings_name), Qt::CaseInsensitive) == 0) {
            result.kept << path;
            return;
        }
        if (!delete_held(h))
            result.failures << path + QStringLiteral(": ") + reason(::GetLastError());
        return;
    }
    // Held without FILE_SHARE_DELETE: the folder cannot be renamed away under the walk.
    const qsizetype kept_before = result.kept.size();
    const qsizetype failures_before = result.failures.size();
    const qsizetype left_before = result.left;
    QStringList names;
    if (!names_in(h, names)) {
        result.failures << path + QStringLiteral(": ") + reason(::GetLastError());
        return;
    }
    for (const QString& name : names) {
        remove_at(path + u'/' + name, inside.isEmpty() ? name : inside + u'/' + name, removable, result);
        if (!result.changed.isEmpty())
            return;
    }
    for (int attempt = 0;; ++attempt) {
        if (delete_held(h))
            return;
        const DWORD error = ::GetLastError();
        // What stays inside has been told already (kept, or failed with its reason).
        if (error == ERROR_DIR_NOT_EMPTY
            && (result.kept.size() != kept_before || result.failures.size() != failures_before
                || result.left != left_before))
            return;
        // A file marked for deletion leaves its folder only once every handle to it is closed:
        // a program that has just ended, or a scanner, may hold one a moment longer. What is
        // still there after that is a failure, never "removed".
        if (error != ERROR_DIR_NOT_EMPTY || attempt == folder_retries) {
            result.failures << path + QStringLiteral(": ") + reason(error);
            return;
        }
        ::Sleep(folder_retry_ms);
    }
}

// Holds each folder from the held one down to the parent of the last part. False when a
// part is missing, a link or no folder (`link_met` then tells which).
bool hold_parents(const QString& root, const QStringList& parts, std::vector<Held>& held, bool* link_met)
{
    QString walked = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked += u'/' + parts[i];
        Held h = open_entry(walked, FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!h.valid() || !info_of(h, info))
            return false;
        if (!is_folder(info)) {
            *link_met = is_link(info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
            return false;
        }
        held.push_back(std::move(h));
    }
    return true;
}

}  // namespace

HeldFolder::HeldFolder(QString path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle))
{
}

HeldFolder::~HeldFolder()
{
    if (handle_ && handle_->handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_->handle);
}

std::unique_ptr<HeldFolder> HeldFolder::open(const QString& path, bool follow_link)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->handle = h;
    if (!::GetFileInformationByHandle(h, &handle->info) || !is_folder(handle->info)) {
        ::CloseHandle(h);
        return nullptr;
    }
    return std::unique_ptr<HeldFolder>(new HeldFolder(path, std::move(handle)));
}

bool HeldFolder::still_in_place() const
{
    const Held now = open_entry(path_, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    return now.valid() && info_of(now, info) && is_folder(info) && same_entry(info, handle_->info);
}

RemovalResult HeldFolder::remove(const QString& relative, const FileFilter& removable) const
{
    RemovalResult result;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return result;
    std::vector<Held> held;
    bool link_met = false;
    if (hold_parents(path_, parts, held, &link_met))
        remove_at(path_ + u'/' + relative, QString(), removable, result);
    else if (link_met)
        result.changed = path_ + u'/' + relative;
    return result;
}

void HeldFolder::write_file(const QString& name, const QByteArray& bytes) const
{
    // Held without FILE_SHARE_DELETE, the folder cannot be renamed or replaced while this
    // runs: its path leads to it.
    QSaveFile file(path_ + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw VelmoraError(file.errorString());
}

bool HeldFolder::remove_if_empty(const QString& relative) const
{
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    std::vector<Held> held;
    bool link_met = false;
    if (!hold_parents(path_, parts, held, &link_met))
        return !link_met;
    const Held h = open_entry(path_ + u'/' + relative, DELETE | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !info_of(h, info))
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    return is_folder(info) && delete_held(h);
}
