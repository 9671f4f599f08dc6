#pragma once

#include "installer/pipeline/install_pipeline.h"
#include "installer/pipeline/unattended.h"
#include "installer/platform/installer_host.h"

// Checks the installation the record in the folder describes, item by item, prints the table,
// and (without --dry-run) mends what is not ok: only the steps that mend it run, through the
// normal pipeline, and everything that is ok is kept. A user's changes to tracked source files
// are kept unless --force. Returns the exit status: 0 when all is ok at the end (or a dry run
// ran), 1 otherwise; 130/143 when stopped by Ctrl+C or SIGTERM.
int run_repair(const InstallerRequest& request, const InstallerHost& host, const StepOperations& operations,
               const TextWriter& out, const TextWriter& err, const TextWriter& status_line = {});
