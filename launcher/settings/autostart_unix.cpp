// Linux and macOS: the entry is a file in the user's folders (an XDG autostart entry, a
// LaunchAgent), read by the session at the next login.
#include "launcher/settings/autostart.h"

#include <QFileInfo>

void set_autostart(const AutostartEntry& entry, bool on)
{
    write_autostart_file(entry, on);
}

bool autostart_present(const AutostartEntry& entry)
{
    return QFileInfo(entry.location).isFile();
}
