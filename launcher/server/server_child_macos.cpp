#include "launcher/server/server_child.h"

// macOS has no parent-death signal. The launcher stops its server on every way out it is told
// of (the window, "Quit", SIGTERM, SIGINT, SIGHUP); only a launcher killed outright leaves the
// server running, in its own session.
void end_with_launcher_in_child(long) {}
