#pragma once

#include "installer/unattended.h"
#include "installer/platform/installer_host.h"

// Removes the installation the record in the folder describes, and nothing else: stops the
// server it started (when that is still the same process), removes what the steps made, keeps
// every file they did not make, and never touches the launcher's config.db. Reports on `out`,
// problems on `err`. Returns the exit status: 0 done (or nothing to do), 1 refused or left
// something behind.
int run_uninstall(const InstallerRequest& request, const InstallerHost& host, const TextSink& out,
                  const TextSink& err);

// How long a server gets to end on its own before it is ended.
inline constexpr int server_stop_grace_ms = 5000;
