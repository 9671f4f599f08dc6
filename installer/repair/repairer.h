#pragma once

#include "installer/pipeline/install_pipeline.h"
#include "installer/unattended.h"
#include "installer/platform/installer_host.h"
#include "installer/repair/repair_plan.h"

#include <optional>

// Checks the installation the record in the folder describes, item by item, prints the table,
// and (without --dry-run) mends what is not ok: only the steps that mend it run, through the
// normal pipeline, and everything that is ok is kept. A user's changes to tracked source files
// are kept unless --force. Returns the exit status: 0 when all is ok at the end (or a dry run
// ran), 1 otherwise; 130/143 when stopped by Ctrl+C or SIGTERM.
int run_repair(const InstallerRequest& request, const InstallerHost& host, const StepOperations& operations,
               const TextSink& out, const TextSink& err, const TextSink& status_line = {});

// The check a repair starts with, on the installation's record (read as the uninstall reads it).
// The caller holds the folder's lock.
struct RepairCheck {
    std::optional<InstallationRecord> record;  // none: `error` says why
    QString error;
    InstallationCheck check;
    RepairPlan plan;
    QStringList table;
};
RepairCheck check_for_repair(const QString& folder, const InstallerRequest& request, const InstallerHost& host,
                             const TextSink& progress);

// The mends no step makes, done before the steps run: tracked files checked out of Git again,
// the damaged model prepared so that only its damaged ranges are fetched (or removed, so that
// it is fetched whole), an unparsable .env kept aside. Returns the error that stops the repair.
std::optional<QString> mend_outside_steps(const RepairCheck& repair, const InstallerHost& host, const TextSink& out);

// Everything is ok but the user's own changes to tracked source files, which stay.
bool only_kept_changes(const InstallationCheck& check);

// The step choice of a repair inside a run of the pipeline (the window's Repair button). It is
// asked on the run's worker, with the folder's lock held: it checks the installation, logs the
// table, makes the mends no step makes, and returns the steps that mend the rest (none when
// nothing needs it). Throws VelmoraError when there is nothing to repair from.
std::function<QList<PipelineStep>(const InstallOptions& options)> repair_step_chooser(const InstallerHost& host,
                                                                                      const LogSink& log);
