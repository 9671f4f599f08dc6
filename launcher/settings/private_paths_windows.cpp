#include "launcher/settings/private_paths.h"

#include "core/errors.h"

#include <QDir>

// config.db lives in the user's own profile (APPDATA), whose folders only that user, SYSTEM and
// the administrators can open: the profile's inherited access rules protect it here, as the
// modes do on macOS and Linux, so nothing needs tightening.
QStringList make_private(const QString& folder, const QString&)
{
    if (!QDir().mkpath(folder))
        throw VelmoraError(QStringLiteral("cannot create the configuration folder ") + folder);
    return {};
}
