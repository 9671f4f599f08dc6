/*
 * Answers the terminal and root checks with isatty() and geteuid(), and hands elevation to
 * osascript.
 */
#include "installer/platform/privileges.h"

#include <unistd.h>

bool standard_input_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool check_admin()
{
    return geteuid() == 0;
}

ElevationOutcome request_elevation(const QString& program, const QStringList& arguments)
{
    return run_osascript_elevation(program, arguments);
}
