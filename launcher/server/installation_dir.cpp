/*
 * Builds the ordered list of folders in which an installation may lie, purely from the values
 * passed in and without looking whether they exist. The usual places of the system come first,
 * then the current folder and its parent. The caller takes the first match, so order is priority.
 */
#include "launcher/server/installation_dir.h"

#include <QDir>
#include <QFileInfo>

QStringList installation_candidates(Os os, const QString& home, const QString& current,
                                    const QProcessEnvironment& environment)
{
    const QDir home_dir(home);
    // The path is split at its last slash, so `current` must not end in one: /srv/app/bin gives
    // /srv/app, but /srv/app/bin/ would give /srv/app/bin.
    const QString parent = QFileInfo(current).dir().absolutePath();
    QStringList candidates;
    switch (os) {
    case Os::Windows: {
        const QString local = environment.value(QStringLiteral("LOCALAPPDATA"));
        // An unset and an empty variable are treated alike: both fall back to the usual place
        // below the home folder.
        const QString local_base =
            local.isEmpty() ? home_dir.filePath(QStringLiteral("AppData/Local")) : local;
        candidates << QStringLiteral("C:/ProgramData/Velmora") << home_dir.filePath(QStringLiteral("Velmora"))
                   << QDir(local_base).filePath(QStringLiteral("Velmora"));
        break;
    }
    case Os::MacOs:
        candidates << QStringLiteral("/Applications/Velmora")
                   << home_dir.filePath(QStringLiteral("Applications/Velmora"))
                   << home_dir.filePath(QStringLiteral("Velmora"))
                   << home_dir.filePath(QStringLiteral("Documents/Velmora"));
        break;
    case Os::Linux:
    case Os::Other:
        candidates << QStringLiteral("/opt/Velmora") << QStringLiteral("/usr/local/share/Velmora")
                   << home_dir.filePath(QStringLiteral("Velmora"))
                   << home_dir.filePath(QStringLiteral(".local/share/Velmora"))
                   << home_dir.filePath(QStringLiteral("Documents/Velmora"));
        break;
    }
    candidates << current << parent;
    // From /srv/app/bin the list starts with /srv/app, ahead of /opt/Velmora, and holds it again
    // at the end; the repeat costs only a second look. The name is compared with case.
    if (QFileInfo(current).fileName() == u"bin")
        candidates.prepend(parent);
    return candidates;
}
