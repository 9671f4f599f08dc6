#pragma once

#include "installer/command_line.h"
#include "installer/pipeline/unattended.h"
#include "installer/platform/installer_host.h"

// Moves the installation to another version of the server: builds the new tree beside the
// folder ("{folder}.update-{ref}") from the installation's origin, with an environment that
// takes over the old one's packages, checks that its server answers, then switches the trees
// in one rename and keeps the old one as "{folder}.previous-{date}". Any failure before the
// switch leaves the installation as it was; a server that does not answer after the switch
// is switched back. With --dry-run only tells what would change. Returns the exit status:
// 0 done (or nothing to do), 1 failed.
int run_update(const InstallerRequest& request, const InstallerHost& host, const TextWriter& out, const TextWriter& err);

// Switches the installation back to the kept previous tree; the tree it replaces is kept in
// its place, so a second rollback returns to it.
int run_rollback(const InstallerRequest& request, const InstallerHost& host, const TextWriter& out,
                 const TextWriter& err);
