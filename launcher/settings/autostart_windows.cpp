// Windows: a value under the user's Run key, which Explorer starts at login.
#include "launcher/settings/autostart.h"

#include "core/errors.h"

#include <QSettings>

void set_autostart(const AutostartEntry& entry, bool on)
{
    QSettings run_key(entry.location, QSettings::NativeFormat);
    if (on)
        run_key.setValue(entry.name, entry.content);
    else
        run_key.remove(entry.name);
    run_key.sync();
    if (run_key.status() != QSettings::NoError)
        throw VelmoraError(QStringLiteral("cannot change the Run key ") + entry.location);
}

bool autostart_present(const AutostartEntry& entry)
{
    const QSettings run_key(entry.location, QSettings::NativeFormat);
    return run_key.contains(entry.name);
}
