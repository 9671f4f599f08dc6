#include "installer/repair/repairer.h"

#include "installer/pipeline/installation_lock.h"
#include "installer/pipeline/outside_addresses.h"
#include "installer/repair/installation_check.h"
#include "installer/repair/model_mend.h"
#include "installer/repair/repair_plan.h"
#include "installer/steps/git_calls.h"
#include "installer/uninstall/recorded_installation.h"

#include <QDir>
#include <QFile>

namespace {

const QString nothing_repaired = QStringLiteral("nothing repaired");

CheckTools check_tools(const InstallerHost& host, const TextWriter& out)
{
    CheckTools tools;
    tools.os = host.os;
    tools.environment = host.environment;
    tools.progress = out;
    return tools;
}

void show_table(const InstallationCheck& check, const RepairPlan& plan, const TextWriter& out)
{
    for (const QString& line : check_table_lines(check, plan.actions))
        out(line);
}

// Tracked files checked out again from the clone's own history: no network, nothing else touched.
std::optional<QString> restore_from_git(const QString& folder, const QStringList& files, const InstallerHost& host)
{
    RunOptions options = captured_output(120);
    options.environment = git_environment(host.os, host.environment);
    options.working_folder = folder;
    try {
        const CommandResult result =
            safe_subprocess_run(QStringList{QStringLiteral("git"), QStringLiteral("-c"), QStringLiteral("core.fileMode=false"),
                                            QStringLiteral("checkout"), QStringLiteral("--")}
                                    + files,
                                options);
        if (result.exit_status != 0)
            return result.stderr_text.trimmed();
    } catch (const VelmoraError& e) {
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
    if (record.plugin_bundle && !record.plugin_bundle->vst_folder.isEmpty())
        request.vst_path = record.plugin_bundle->vst_folder;
    for (const char* name : {"install_python", "install_cmake", "install_git", "install_buildtools", "install_cuda",
                             "run_benchmark", "start_after_install", "skip_vst_build"})
        request.flags[QString::fromLatin1(name)] = false;
    request.flags[QStringLiteral("auto_copy_vst")] = plan.steps.contains(StepId::InstallVst);
    return request;
}

// Everything is ok but the user's own changes to the source, which stay.
bool only_kept_changes(const InstallationCheck& check)
{
    return std::all_of(check.items.begin(), check.items.end(), [](const ItemCheck& item) {
        return item.state == ItemState::Ok || (item.item == CheckedItem::Source && item.state == ItemState::Changed);
    });
}

}  // namespace

int run_repair(const InstallerRequest& request, const InstallerHost& host, const StepOperations& operations,
               const TextWriter& out, const TextWriter& err, const TextWriter& status_line)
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
    const RecordReading reading = read_checked_record(folder, request, host, nothing_repaired);
    if (!reading.record) {
        err(reading.error);
        return 1;
    }
    InstallationRecord record = *reading.record;

    out(QStringLiteral("Checking the installation in %1").arg(QDir::toNativeSeparators(folder)));
    const InstallationCheck check = check_installation(record, check_tools(host, out));
    const RepairPlan plan = plan_repair(check, record, request.force);
    show_table(check, plan, out);
    if (request.dry_run) {
        out(QStringLiteral("Dry run: nothing was changed"));
        return 0;
    }
    // A model read whole and found as recorded keeps its new time, so the next check needn't read it.
    if (record.model && check.model_hashes && check.find(CheckedItem::Model)->state == ItemState::Ok) {
        record.model = recorded_model(record.model->path, *check.model_hashes);
        try {
            save_installation_record(folder, record);
        } catch (const VelmoraError&) {
            // Only the next check is slower.
        }
    }
    if (plan.nothing_to_do()) {
        if (!only_kept_changes(check)) {
            err(QStringLiteral("Nothing that is not ok can be repaired here: see the table above"));
            return 1;
        }
        out(plan.kept_changes.isEmpty() ? QStringLiteral("Nothing to repair")
                                        : QStringLiteral("Nothing to repair; your changes to the source are kept"));
        return 0;
    }

    if (!plan.restore_from_git.isEmpty()) {
        if (const auto error = restore_from_git(folder, plan.restore_from_git, host)) {
            err(QStringLiteral("Could not restore the source files from Git: ") + *error);
            return 1;
        }
        out(QStringLiteral("Restored %1 files from Git: %2")
                .arg(plan.restore_from_git.size())
                .arg(plan.restore_from_git.join(QStringLiteral(", "))));
    }
    if (plan.steps.contains(StepId::DownloadModel) && record.model && QFile::exists(record.model->path)) {
        if (plan.model_by_ranges) {
            const ModelMend mend =
                prepare_model_mend(*record.model, check.model_damaged,
                                   OutsideAddresses::from_environment(host.environment).hf_endpoint,
                                   host.environment.value(QStringLiteral("HF_TOKEN")).toUtf8().trimmed());
            out(mend.line);
        } else {
            remove_model_for_download(record.model->path);
        }
    }
    if (plan.env_file_aside) {
        const QString kept = record.env_file + QString::fromUtf16(env_file_kept_suffix);
        QFile::remove(kept);
        if (QFile::rename(record.env_file, kept))
            out(QStringLiteral("Kept the old .env as %1").arg(QDir::toNativeSeparators(kept)));
    }

    int status = 0;
    if (!plan.steps.isEmpty()) {
        // The run takes the folder's lock itself.
        lock.reset();
        StepOperations mending = operations;
        const QList<StepId> steps = plan.steps;
        mending.choose_steps = [steps](const InstallOptions&) { return repair_steps(steps); };
        status = run_unattended(mend_request(folder, record, plan), host, mending, out, err, status_line);
        if (status > 1)
            return status;  // cancelled: what was mended so far stays
    }

    // What the repair left, checked again from the record the run updated.
    try {
        if (auto after = load_installation_record(folder))
            record = *after;
    } catch (const DamagedRecordError&) {
    }
    const InstallationCheck again = check_installation(record, check_tools(host, out));
    const RepairPlan left = plan_repair(again, record, false);
    out(QStringLiteral("After the repair:"));
    show_table(again, left, out);
    if (status != 0 || !only_kept_changes(again)) {
        err(QStringLiteral("Repair incomplete: what is not ok is listed above"));
        return 1;
    }
    out(QStringLiteral("Repair completed"));
    return 0;
}
