/*
 * Checks a recorded installation, plans what to do about each item that is not ok, makes the mends
 * no pipeline step makes, and leaves the rest to pipeline steps. Two entries share this path:
 * run_repair carries a whole unattended repair, with its own lock, second check and exit status,
 * while repair_step_chooser works inside a pipeline run and returns the steps still to do. Both
 * call check_for_repair first and mend_outside_steps second, and the steps come last because they
 * need damaged files prepared or out of the way. One RepairCheck carries the record, check, plan
 * and table between these stages.
 */
#include "installer/repair/repairer.h"

#include "installer/pipeline/install_option_table.h"
#include "installer/pipeline/installation_lock.h"
#include "installer/steps/outside_addresses.h"
#include "installer/repair/installation_check.h"
#include "installer/repair/model_mend.h"
#include "installer/repair/repair_plan.h"
#include "installer/steps/git_calls.h"
#include "installer/uninstall/recorded_installation.h"

#include <QDir>
#include <QFile>

namespace {

// Given to both the folder test and the record reading, so either failure is worded for a repair.
const QString nothing_repaired = QStringLiteral("nothing repaired");

// Used for the check before the mends and for the one after them, so both judge the installation
// by the same system and environment.
CheckTools check_tools(const InstallerHost& host, const TextSink& out)
{
    CheckTools tools;
    tools.os = host.os;
    tools.environment = host.environment;
    tools.progress = out;
    return tools;
}

// Tracked files checked out again from the clone's own history: no network, nothing else touched.
std::optional<QString> restore_from_git(const QString& folder, const QStringList& files, const InstallerHost& host)
{
    RunOptions options = captured_output(120);
    options.environment = git_environment(host.os, host.environment);
    options.working_folder = folder;
    try {
        // The "--" ends Git's options and revisions, so a file named like a branch or starting
        // with a dash is still taken as a path. The fileMode setting holds for this one call and
        // leaves the clone's configuration as it was.
        const CommandResult result =
            safe_subprocess_run(QStringList{QStringLiteral("git"), QStringLiteral("-c"), QStringLiteral("core.fileMode=false"),
                                            QStringLiteral("checkout"), QStringLiteral("--")}
                                    + files,
                                options);
        // Even an empty stderr gives an optional that holds a value, so the caller still sees a
        // failure.
        if (result.exit_status != 0)
            return result.stderr_text.trimmed();
    } catch (const VelmoraError& e) {
        // An exception becomes a returned message, which gives the caller one way to learn of a
        // failure, whether Git refused or could not be run.
        return e.message();
    }
    return std::nullopt;
}

// The options of the run that mends: the recorded folders, nothing installed that was not asked.
InstallerRequest mend_request(const QString& folder, const InstallationRecord& record, const RepairPlan& plan)
{
    InstallerRequest request;
    request.kind = InstallerRequest::Kind::Unattended;
    request.install_path = folder;
    // Without a recorded plugin folder, vst_path keeps the request's default.
    if (record.plugin_bundle && !record.plugin_bundle->vst_folder.isEmpty())
        request.vst_path = record.plugin_bundle->vst_folder;
    // Every yes/no option in the table gets an explicit false, so none is left unanswered in an
    // unattended run. The plugin copy is added afterwards from the plan: steps with InstallVst
    // give true, steps with DownloadModel alone give false.
    for (const InstallOption& option : install_option_table()) {
        if (option.yes_no)
            request.flags.emplace_back(option.yes_no, false);
    }
    request.flags.emplace_back(&InstallOptions::auto_copy_vst, plan.steps.contains(StepId::InstallVst));
    return request;
}

}  // namespace

// Each stage feeds the next: the record, the check made on it, the plan made from both, and the
// table that joins items and actions. When no record can be read only `error` is filled, so
// callers must test `record` before using the other fields.
RepairCheck check_for_repair(const QString& folder, const InstallerRequest& request, const InstallerHost& host,
                             const TextSink& progress)
{
    RepairCheck result;
    const RecordReading reading = read_checked_record(folder, request, host, nothing_repaired);
    if (!reading.record) {
        result.error = reading.error;
        return result;
    }
    result.record = *reading.record;
    result.check = check_installation(*result.record, check_tools(host, progress));
    result.plan = plan_repair(result.check, *result.record, request.force);
    result.table = check_table_lines(result.check, result.plan.actions);
    // A model read whole and found as recorded keeps its new time, so the next check needn't read it.
    const ItemCheck* model = result.check.find(CheckedItem::Model);
    // The state must be Ok before the hashes are stored: recording those of a damaged model would
    // make the damage the new reference. A check without a model item gives a null pointer, tested
    // before it is followed, and a dry run must write nothing.
    if (result.record->model && result.check.model_hashes && model && model->state == ItemState::Ok && !request.dry_run) {
        result.record->model = recorded_model(result.record->model->path, *result.check.model_hashes);
        try {
            save_installation_record(folder, *result.record);
        } catch (const VelmoraError&) {
            // Only the next check is slower.
        }
    }
    return result;
}

// A changed Source item passes, but Source in any other state that is not Ok fails, and so does
// any other item that is Changed. An empty item list counts as true.
bool only_kept_changes(const InstallationCheck& check)
{
    return std::all_of(check.items.begin(), check.items.end(), [](const ItemCheck& item) {
        return item.state == ItemState::Ok || (item.item == CheckedItem::Source && item.state == ItemState::Changed);
    });
}

// Needs a RepairCheck whose record is set. The Git checkout comes first and is the one mend whose
// failure is returned, so when it fails the model and the .env have not been touched yet.
std::optional<QString> mend_outside_steps(const RepairCheck& repair, const InstallerHost& host, const TextSink& out)
{
    const InstallationRecord& record = *repair.record;
    const RepairPlan& plan = repair.plan;
    if (!plan.restore_from_git.isEmpty()) {
        if (const auto error = restore_from_git(record.installation_folder, plan.restore_from_git, host))
            return QStringLiteral("Could not restore the source files from Git: ") + *error;
        out(QStringLiteral("Restored ") + counted(plan.restore_from_git.size(), u"file"_qs, u"files"_qs)
            + QStringLiteral(" from Git: ") + plan.restore_from_git.join(QStringLiteral(", ")));
    }
    // A model file that is absent needs no preparation here, since the download step finds nothing
    // to keep.
    if (plan.steps.contains(StepId::DownloadModel) && record.model && QFile::exists(record.model->path)) {
        if (plan.model_by_ranges) {
            const ModelMend mend =
                prepare_model_mend(*record.model, repair.check.model_damaged,
                                   OutsideAddresses::from_environment(host.environment).hf_endpoint,
                                   host.environment.value(QStringLiteral("HF_TOKEN")).toUtf8().trimmed());
            out(mend.line);
        } else {
            // The model step keeps a model that is there: this one is damaged.
            remove_model_for_download(record.model->path);
        }
    }
    if (plan.env_file_aside) {
        // The suffix is added to the whole name: a file called .env is kept as .env.broken in the
        // same folder.
        const QString kept = record.env_file + QString::fromUtf16(env_file_kept_suffix);
        // QFile::rename does not overwrite, so an earlier kept copy has to go first. Only the
        // latest unparsable file is therefore kept.
        QFile::remove(kept);
        if (QFile::rename(record.env_file, kept))
            out(QStringLiteral("Kept the old .env as %1").arg(QDir::toNativeSeparators(kept)));
    }
    return std::nullopt;
}

// The order is folder, lock, check, mends, steps, second check. The lock is owned by a local
// pointer, so every early return releases it.
int run_repair(const InstallerRequest& request, const InstallerHost& host, const StepOperations& operations,
               const TextSink& out, const TextSink& err, const TextSink& status_line)
{
    const QString folder = requested_installation_folder(request, host);
    if (const auto problem = installation_folder_problem(folder, nothing_repaired)) {
        err(*problem);
        return 1;
    }
    // Checking while an installation works in the folder would read it half made.
    std::unique_ptr<InstallationLock> lock;
    try {
        lock = lock_installation_folder(folder);
    } catch (const VelmoraError& e) {
        err(e.message());
        return 1;
    }
    out(QStringLiteral("Checking the installation in %1").arg(QDir::toNativeSeparators(folder)));
    const RepairCheck repair = check_for_repair(folder, request, host, out);
    if (!repair.record) {
        err(repair.error);
        return 1;
    }
    for (const QString& line : repair.table)
        out(line);
    // A dry run ends with 0 even when the table lists damage, because the table is its whole
    // result.
    if (request.dry_run) {
        out(QStringLiteral("Dry run: nothing was changed"));
        return 0;
    }
    if (repair.plan.nothing_to_do()) {
        // An empty plan has two meanings: all is well apart from the user's changes, or something
        // is wrong that no step or checkout can mend. Only the second is an error.
        if (!only_kept_changes(repair.check)) {
            err(QStringLiteral("Nothing that is not ok can be repaired here: see the table above"));
            return 1;
        }
        out(repair.plan.kept_changes.isEmpty() ? QStringLiteral("Nothing to repair")
                                               : QStringLiteral("Nothing to repair; your changes to the source are kept"));
        return 0;
    }
    // The folder's lock is still held during these mends.
    if (const auto error = mend_outside_steps(repair, host, out)) {
        err(*error);
        return 1;
    }

    // Stays 0 when files from Git were all that was needed and no pipeline run follows.
    int status = 0;
    if (!repair.plan.steps.isEmpty()) {
        // The run takes the folder's lock itself.
        lock.reset();
        // The copy leaves the caller's operations as they were; only the step choice is replaced.
        // The planned steps are captured by value and the options are ignored, because the plan
        // has already decided what runs.
        StepOperations mending = operations;
        const QList<StepId> steps = repair.plan.steps;
        mending.choose_steps = [steps](const InstallOptions&) { return repair_steps(steps); };
        status = run_unattended(mend_request(folder, *repair.record, repair.plan), host, mending, out, err, status_line);
        // A status of 1 goes on to the second check, so the user sees what is left. A higher one,
        // such as 130 after Ctrl+C, is passed on at once without a new table.
        if (status > 1)
            return status;  // cancelled: what was mended so far stays
    }

    // What the repair left, checked again from the record the run updated.
    InstallationRecord record = *repair.record;
    // When the record is gone or damaged after the run, the one read at the start still serves for
    // the second check.
    try {
        if (auto after = load_installation_record(folder))
            record = *after;
    } catch (const DamagedRecordError&) {
    }
    const InstallationCheck again = check_installation(record, check_tools(host, out));
    out(QStringLiteral("After the repair:"));
    // This plan is made for its action texts alone and is not carried out.
    for (const QString& line : check_table_lines(again, plan_repair(again, record, false).actions))
        out(line);
    // Both tests are needed: a run can succeed and leave an item that is not ok, and a failed run
    // is reported even when every item now looks ok.
    if (status != 0 || !only_kept_changes(again)) {
        err(QStringLiteral("Repair incomplete: what is not ok is listed above"));
        return 1;
    }
    out(QStringLiteral("Repair completed"));
    return 0;
}

// The host and the sink are copied into the returned function, which may be called long after this
// one has returned.
std::function<QList<PipelineStep>(const InstallOptions&)> repair_step_chooser(const InstallerHost& host,
                                                                              const LogSink& log)
{
    return [host, log](const InstallOptions& options) {
        // Force and dry_run are not set here and keep the request's defaults.
        InstallerRequest request;
        request.kind = InstallerRequest::Kind::Repair;
        request.install_path = options.install_path;
        const QString folder = requested_installation_folder(request, host);
        // The check and the mends write plain lines, so this adapter gives each of them the Info
        // level.
        const TextSink info = [log](const QString& line) { log(line, LogLevel::Info); };
        log(QStringLiteral("Checking the installation in %1").arg(QDir::toNativeSeparators(folder)), LogLevel::Info);
        const RepairCheck repair = check_for_repair(folder, request, host, info);
        // The return value can carry only steps, so failures leave as exceptions; an empty list
        // means that nothing needs to run.
        if (!repair.record)
            throw VelmoraError(repair.error);
        for (const QString& line : repair.table)
            info(line);
        if (repair.plan.nothing_to_do()) {
            if (!only_kept_changes(repair.check))
                throw VelmoraError(QStringLiteral("Nothing that is not ok can be repaired here: see the table above"));
            log(repair.plan.kept_changes.isEmpty() ? QStringLiteral("Nothing to repair")
                                                   : QStringLiteral("Nothing to repair; your changes to the source are kept"),
                LogLevel::Success);
            return QList<PipelineStep>();
        }
        if (const auto error = mend_outside_steps(repair, host, info))
            throw VelmoraError(*error);
        return repair_steps(repair.plan.steps);
    };
}
