#pragma once

#include <QString>

#include <memory>

#include "core/errors.h"

class QLockFile;

// No lock can be made for the folder, neither beside nor inside it.
class NoLockPossibleError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// Everything that changes an installation folder (an installation run, an uninstall, a repair
// or an update) holds its lock for as long as it works in it, so two of them never undo each
// other's work.
//
// The lock belongs to the folder itself, not to the path that names it: a link to the folder
// locks the same file. It lies beside the folder (the source step may empty the folder);
// where nothing can be made beside it, it lies inside; where neither can be made, nothing runs.
// A lock left by a process that is gone is taken over.
class InstallationLock {
public:
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // The lock file held.
    QString file() const;
    // The folder did not exist and was made to hold the lock.
    bool made_folder() const { return made_folder_; }
    // Gives the lock up now (before the folder that holds it is removed).
    void release();

private:
    friend std::unique_ptr<InstallationLock> lock_installation_folder(const QString& folder);
    explicit InstallationLock(std::unique_ptr<QLockFile> lock);
    std::unique_ptr<QLockFile> lock_;
    bool made_folder_ = false;
};

inline constexpr char16_t installation_lock_suffix[] = u".velmora-lock";

// The folder with every link in the part of it that exists resolved: the one name all runs
// agree on, whatever path they were given.
QString canonical_installation_folder(const QString& folder);

// The lock file inside `folder` (used when none can be made beside it).
QString inner_lock_path(const QString& folder);

// Takes the lock of `folder`, or throws VelmoraError "Another installation is running in
// {folder} (process {pid})" while another run holds it, or NoLockPossibleError.
std::unique_ptr<InstallationLock> lock_installation_folder(const QString& folder);
