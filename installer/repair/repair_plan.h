#pragma once

#include "installer/pipeline/step_list.h"
#include "installer/repair/installation_check.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a repair does about each item a check found not ok: the pipeline steps that mend it,
// and the few mends no step makes (tracked files checked out of Git again, a damaged model
// prepared so that only its damaged ranges are fetched).
struct RepairPlan {
    QStringList actions;          // one per checked item, in the check's order
    QList<StepId> steps;          // to run, in the pipeline's order
    QStringList restore_from_git; // tracked files to check out again
    QStringList kept_changes;     // the user's changes, kept
    bool model_by_ranges = false; // fetch the damaged blocks only
    bool env_file_aside = false;  // an unparsable .env is kept beside the new one

    bool nothing_to_do() const { return steps.isEmpty() && restore_from_git.isEmpty(); }
};

// `force`: the user's changes to tracked source files are replaced too.
RepairPlan plan_repair(const InstallationCheck& check, const InstallationRecord& record, bool force);

// The steps of a repair run, named as an installation names them.
QList<PipelineStep> repair_steps(const QList<StepId>& ids);

// The name an unparsable .env is kept under.
inline constexpr char16_t env_file_kept_suffix[] = u".broken";
