#include "installer/platform/privileges.h"

#include <unistd.h>

bool check_admin()
{
    return geteuid() == 0;
}

ElevationOutcome request_elevation(const QString& program, const QStringList& arguments)
{
    return run_osascript_elevation(program, arguments);
}
