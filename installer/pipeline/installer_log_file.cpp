/*
 * Works out where the installer's log lies on each platform and appends UTF-8 lines to it, with
 * access meant for its owner alone. open() prepares the folder, opens the file and narrows access
 * that group or others had, telling the caller which paths it changed. One mutex covers opening,
 * asking and appending, so lines from several threads do not mix.
 */
#include "installer/pipeline/installer_log_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString installer_log_path(Os os, const QString& home, const QProcessEnvironment& environment)
{
    const QDir home_dir(home);
    switch (os) {
    case Os::Windows: {
        QString local = environment.value(QStringLiteral("LOCALAPPDATA"));
        if (local.isEmpty())
            local = home_dir.filePath(QStringLiteral("AppData/Local"));
        return QDir(local).filePath(QStringLiteral("Velmora/Logs/installer.log"));
    }
    case Os::MacOs:
        return home_dir.filePath(QStringLiteral("Library/Logs/Velmora/installer.log"));
    // With home /home/u and XDG_STATE_HOME unset, this gives
    // /home/u/.local/state/velmora/installer.log.
    default: {
        // A relative XDG_STATE_HOME is invalid and ignored, as the XDG rules say.
        QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
        if (state.isEmpty() || QDir::isRelativePath(state))
            state = home_dir.filePath(QStringLiteral(".local/state"));
        return QDir(state).filePath(QStringLiteral("velmora/installer.log"));
    }
    }
}

namespace {

constexpr QFileDevice::Permissions owner_only_file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit as well, or its owner could not reach the files in it.
constexpr QFileDevice::Permissions owner_only_folder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions others_access =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::WriteOther | QFileDevice::ExeOther;

// True when `path` (no link) let group or others in and now does not.
bool tighten(const QString& path, QFileDevice::Permissions owner_only)
{
    const QFileInfo info(path);
    // A link is left alone because setting permissions would act on its target.
    if (info.isSymLink() || !info.exists() || !(info.permissions() & others_access))
        return false;
    // Owner bits are kept and completed, the rest dropped: a file at 0644 becomes 0600, a folder
    // at 0755 becomes 0700.
    return QFile::setPermissions(path, (info.permissions() & ~others_access) | owner_only);
}

}  // namespace

bool InstallerLogFile::open(const QString& path, QString* error, QString* tightened)
{
    std::lock_guard lock(mutex_);
    if (file_.isOpen())
        file_.close();
    const QString folder = QFileInfo(path).absolutePath();
    QStringList opened_up;
    if (QFileInfo(folder).isDir()) {
        if (tighten(folder, owner_only_folder))
            opened_up << folder;
    } else {
        // Missing parents get the usual permissions, since other programs may share them; only the
        // last folder is made for the owner alone.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QDir().mkdir(folder, owner_only_folder);
    }
    file_.setFileName(path);
    // Asked before open(), which creates the file; a new one gets its narrow permissions at
    // creation and needs no tightening or notice.
    const bool existed = file_.exists();
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, owner_only_file)) {
        if (existed && tighten(path, owner_only_file))
            opened_up << path;
        if (tightened && !opened_up.isEmpty())
            *tightened = QStringLiteral("Log file access limited to its owner (others could read it): ")
                         + opened_up.join(QStringLiteral(", "));
        return true;
    }
    if (error)
        *error = file_.errorString();
    return false;
}

bool InstallerLogFile::is_open() const
{
    std::lock_guard lock(mutex_);
    return file_.isOpen();
}

void InstallerLogFile::append(const QString& line)
{
    std::lock_guard lock(mutex_);
    // Without an open file the line is dropped; hand_over() asks is_open() first and keeps early
    // lines itself.
    if (!file_.isOpen())
        return;
    file_.write(line.toUtf8() + '\n');
    // Each line is passed to the system at once, so the lines before a crash of the installer are
    // in the file.
    file_.flush();
}
