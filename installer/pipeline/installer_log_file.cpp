#include "installer/pipeline/installer_log_file.h"

#include <QDir>
#include <QFileInfo>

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
    default: {
        // A relative XDG_STATE_HOME is invalid and ignored, as the XDG rules say.
        QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
        if (state.isEmpty() || QDir::isRelativePath(state))
            state = home_dir.filePath(QStringLiteral(".local/state"));
        return QDir(state).filePath(QStringLiteral("velmora/installer.log"));
    }
    }
}

bool InstallerLogFile::open(const QString& path, QString* error)
{
    std::lock_guard lock(mutex_);
    if (file_.isOpen())
        file_.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return true;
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
    if (!file_.isOpen())
        return;
    file_.write(line.toUtf8() + '\n');
    file_.flush();
}
