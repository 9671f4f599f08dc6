#include "launcher/server/server_child.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

void end_with_launcher_in_child(long launcher_pid)
{
    // A launcher killed outright cannot stop its server; the kernel does it instead.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The launcher may have died before the line above took effect.
    if (long(::getppid()) != launcher_pid)
        ::_exit(127);
}
