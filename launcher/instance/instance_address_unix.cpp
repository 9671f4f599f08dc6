#include "launcher/instance/instance_address.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

InstanceAddress instance_address()
{
    // $XDG_RUNTIME_DIR, or a folder of this user's that Qt makes and keeps at mode 0700.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    return {dir.filePath(QStringLiteral("velmora-launcher.lock")),
            dir.filePath(QStringLiteral("velmora-launcher.socket"))};
}

bool socket_served_by(const QLocalSocket&, qint64)
{
    return true;
}
