/*
 * Decides whether the process a record names is still the server started from this installation,
 * by its id, start time and location.
 */
#include "installer/uninstall/recorded_server.h"

#include "installer/platform/process_identity.h"
#include "installer/uninstall/uninstall_rules.h"

#include <algorithm>

RecordedServerState recorded_server_state(const InstallationRecord& record, const QString& folder, Os os)
{
    RecordedServerState state;
    if (!record.server)
        return state;
    const QString now = process_start_time(record.server->pid);
    // No start time means no such process to report: neither field is set.
    if (now.isEmpty())
        return state;
    const QStringList locations = process_locations(record.server->pid);
    const bool runs_here = std::any_of(locations.begin(), locations.end(), [&](const QString& place) {
        return path_inside(place, folder, os) || same_path(place, folder, os);
    });
    // Ids are reused, so a matching id alone proves nothing.
    if (now == record.server->start_time && runs_here)
        state.running = true;
    else
        state.other_process = QStringLiteral("Process %1 is not the server this installation started; left alone")
                                  .arg(record.server->pid);
    return state;
}
