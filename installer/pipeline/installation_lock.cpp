/*
 * Takes and gives up the lock of an installation folder, a QLockFile beside the folder or, failing
 * that, inside it. lock_installation_folder() resolves the folder to its real path, tries the
 * outer file and goes inside only when the outer one cannot be made. Whichever it takes, it also
 * checks the other place, so runs that use different files still shut each other out. The
 * InstallationLock it returns owns the QLockFile.
 */
#include "installer/pipeline/installation_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {

enum class Attempt { Taken, Held, Impossible };

Attempt try_lock(QLockFile& lock, qint64* holder)
{
    // With 0 a lock never goes stale by age, so a long installation keeps it; QLockFile still
    // takes over one whose process is gone.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return Attempt::Taken;
    // LockFailedError means someone else holds the lock; other errors mean the file could not be
    // made here, and the caller may try another place.
    if (lock.error() != QLockFile::LockFailedError)
        return Attempt::Impossible;
    QString host;
    QString application;
    lock.getLockInfo(holder, &host, &application);
    return Attempt::Held;
}

[[noreturn]] void refuse_held(const QString& folder, qint64 pid)
{
    throw VelmoraError(QStringLiteral("Another installation is running in %1 (process %2)")
                           .arg(QDir::toNativeSeparators(folder))
                           .arg(pid));
}

// Whether another run holds the lock at `path`: a run that could not lock beside the folder
// locks inside it, and the two must still exclude each other.
bool held_elsewhere(const QString& path, qint64* holder)
{
    // Without this check the probe would create a lock file where there was none. A probe that
    // does get the lock gives it back on leaving the function.
    if (!QFileInfo::exists(path))
        return false;
    QLockFile probe(path);
    if (try_lock(probe, holder) != Attempt::Held)
        return false;
    return true;
}

}  // namespace

InstallationLock::InstallationLock(std::unique_ptr<QLockFile> lock) : lock_(std::move(lock)) {}

// Defined here because the header only declares QLockFile; destroying that object unlocks it.
InstallationLock::~InstallationLock() = default;

QString InstallationLock::file() const
{
    return lock_ ? lock_->fileName() : QString();
}

void InstallationLock::release()
{
    if (lock_)
        lock_->unlock();
    // Afterwards file() is empty and another release() does nothing.
    lock_.reset();
}

QString canonical_installation_folder(const QString& folder)
{
    // For /home/u/link/new/app, with `link` leading to /data and `new` not there yet, the walk
    // stops at /home/u/link, resolves it to /data and returns /data/new/app.
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    // Walks up to the part that exists: a link anywhere in it leads to the real folder.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent; without this the walk would never end.
        if (parent == existing)
            break;
        // The walk meets the last part first, so prepending restores the order: `app`, then `new`,
        // gives new/app.
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        real = existing;  // a broken link: its own name is all there is
    for (const QString& part : missing)
        real = QDir(real).filePath(part);
    return QDir::cleanPath(real);
}

QString inner_lock_path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromUtf16(installation_lock_suffix));
}

std::unique_ptr<InstallationLock> lock_installation_folder(const QString& folder)
{
    const QString real = canonical_installation_folder(folder);
    // For /opt/velmora the two files are /opt/velmora.velmora-lock and /opt/velmora/.velmora-lock.
    const QString beside = real + QString::fromUtf16(installation_lock_suffix);
    const QString inside = inner_lock_path(real);
    qint64 holder = 0;

    // QLockFile makes no folders. A failure here needs no check, as it shows up as
    // Attempt::Impossible below.
    QDir().mkpath(QFileInfo(real).path());
    auto lock = std::make_unique<QLockFile>(beside);
    Attempt attempt = try_lock(*lock, &holder);
    if (attempt == Attempt::Held)
        refuse_held(folder, holder);
    if (attempt == Attempt::Taken) {
        if (held_elsewhere(inside, &holder)) {
            lock->unlock();
            refuse_held(folder, holder);
        }
        return std::unique_ptr<InstallationLock>(new InstallationLock(std::move(lock)));
    }

    // Nothing can be made beside the folder (a parent the user may not write to): inside it.
    if (held_elsewhere(beside, &holder))
        refuse_held(folder, holder);
    // Asked before mkpath() makes the folder; the pipeline relies on made_folder() to mark a new
    // folder as the installer's own.
    const bool existed = QFileInfo(real).isDir();
    QDir().mkpath(real);
    lock = std::make_unique<QLockFile>(inside);
    attempt = try_lock(*lock, &holder);
    if (attempt == Attempt::Held)
        refuse_held(folder, holder);
    if (attempt == Attempt::Taken) {
        std::unique_ptr<InstallationLock> taken(new InstallationLock(std::move(lock)));
        taken->made_folder_ = !existed;
        return taken;
    }
    // Takes back the folder made above; rmdir() removes it only while it is empty.
    if (!existed)
        QDir().rmdir(real);
    throw NoLockPossibleError(QStringLiteral("Cannot lock the installation folder %1: neither %2 nor %3 can be "
                                      "created; nothing was changed")
                           .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(beside),
                                QDir::toNativeSeparators(inside)));
}
