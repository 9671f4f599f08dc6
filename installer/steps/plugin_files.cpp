#include "installer/steps/plugin_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path native(const QString& path)
{
    return fs::path(path.toStdU16String());
}

QString text(const fs::path& path)
{
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// "[Errno 13] Permission denied: '/path'": the reason and the path, as users of the tools
// the installer stands beside know them.
[[noreturn]] void fail(const std::error_code& error, const fs::path& path)
{
    const QString message = u"[Errno %1] %2: '%3'"_qs.arg(error.value())
                                .arg(QString::fromLocal8Bit(error.message()))
                                .arg(text(path));
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        throw FilePermissionError(message);
    throw VelmoraError(message);
}

// The modification time is what build tools and hosts compare; it is set on the path, so it
// works on files that are not writable.
void copy_times(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(from, error);
    if (!error)
        fs::last_write_time(to, time, error);
}

void copy_one_file(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        // Tell whose fault it is: a source that cannot be read, or a target that cannot be made.
        std::error_code probe;
        fail(error, fs::exists(from, probe) ? to : from);
    }
    const fs::perms bits = fs::status(from, error).permissions();
    if (!error)
        fs::permissions(to, bits, error);
    if (error)
        fail(error, to);
    copy_times(from, to);
}

void copy_folder(const fs::path& from, const fs::path& to, const std::function<void()>& between_files)
{
    std::error_code error;
    if (!fs::create_directory(to, error) || error)
        fail(error ? error : std::make_error_code(std::errc::file_exists), to);
    fs::directory_iterator entries(from, error);
    if (error)
        fail(error, from);
    for (const fs::directory_entry& entry : entries) {
        const fs::path target = to / entry.path().filename();
        const fs::file_status status = fs::status(entry.path(), error);  // links followed
        if (error)
            fail(error, entry.path());
        if (fs::is_directory(status)) {
            copy_folder(entry.path(), target, between_files);
        } else {
            if (between_files)
                between_files();
            copy_one_file(entry.path(), target);
        }
    }
    fs::permissions(to, fs::status(from, error).permissions(), error);
    copy_times(from, to);
}

}  // namespace

void make_folders(const QString& path)
{
    std::error_code error;
    fs::create_directories(native(path), error);
    if (error)
        fail(error, native(path));
}

void remove_entry_tree(const QString& path)
{
    std::error_code error;
    fs::remove_all(native(path), error);  // does not follow links
    if (error)
        fail(error, native(path));
}

void copy_tree(const QString& from, const QString& to, const std::function<void()>& between_files)
{
    copy_folder(native(from), native(to), between_files);
}

void copy_file_with_stat(const QString& from, const QString& to)
{
    copy_one_file(native(from), native(to));
}

void rename_entry(const QString& from, const QString& to)
{
    std::error_code error;
    fs::rename(native(from), native(to), error);
    if (error)
        fail(error, native(from));
}

std::optional<QString> set_entry_mode(const QString& path, int mode)
{
    std::error_code error;
    // Never through a link: its target may be any file of the user's.
    if (fs::is_symlink(fs::symlink_status(native(path), error)))
        return std::nullopt;
    fs::permissions(native(path), fs::perms(mode) & fs::perms::mask, error);
    if (!error)
        return std::nullopt;
    return u"[Errno %1] %2: '%3'"_qs.arg(error.value())
        .arg(QString::fromLocal8Bit(error.message()))
        .arg(QDir::toNativeSeparators(path));
}

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString message = u"Could not write %1: %2"_qs.arg(QDir::toNativeSeparators(path), file.errorString());
        file.cancelWriting();
        throw VelmoraError(message);
    }
}

QString unused_sibling_name(const QString& path, const QString& purpose)
{
    const QFileInfo info(path);
    for (;;) {
        // A leading dot and no ".vst3" ending: hosts that scan the folder skip it.
        const QString name = u".%1.%2-%3"_qs.arg(info.fileName(), purpose)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString candidate = info.dir().filePath(name);
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

bool is_link(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}
