/*
 * Turns the results of an installation check into a repair plan: the steps to run, the files to
 * restore and one line of text per item. plan_repair passes each item to action_for, which returns
 * the text and records the matching work in the shared plan. Nothing is repaired here.
 * repair_steps then picks the pipeline steps for the collected ids.
 */
#include "installer/repair/repair_plan.h"

#include <algorithm>

namespace {

// Handles the source apart from the other items, since a clone is mended file by file through
// `restore_from_git` and only a copy needs a pipeline step.
QString source_action(const InstallationCheck& check, bool force, RepairPlan& plan)
{
    if (!check.source_is_clone) {
        if (check.source_missing.isEmpty())
            return QStringLiteral("keep it");
        // A new copy merges whole folders: it would replace files the user changed in them.
        if (!force)
            return QStringLiteral("nothing: --force copies the source again (replacing your changes in it)");
        plan.steps << StepId::DownloadSource;
        return QStringLiteral("copy the source again");
    }
    const ItemCheck* source = check.find(CheckedItem::Source);
    if (source && source->state == ItemState::Broken)
        return QStringLiteral("nothing: reinstall into a new folder to get the source again");
    // Missing files are restored in any case; changed ones only with `force`. With 4 missing and 2
    // changed the text says "restore 4 files from Git" and "keep your changes to 2 files", but
    // with `force` it says 6 files are restored.
    plan.restore_from_git = check.source_missing;
    if (force)
        plan.restore_from_git << check.source_changed;
    else
        plan.kept_changes = check.source_changed;
    QStringList parts;
    if (!plan.restore_from_git.isEmpty())
        parts << QStringLiteral("restore ") + counted(plan.restore_from_git.size(), u"file"_qs, u"files"_qs)
                     + QStringLiteral(" from Git");
    if (!plan.kept_changes.isEmpty())
        parts << QStringLiteral("keep your changes to ") + counted(plan.kept_changes.size(), u"file"_qs, u"files"_qs)
                     + QStringLiteral(" (--force restores them)");
    return parts.isEmpty() ? QStringLiteral("keep it") : parts.join(QStringLiteral("; "));
}

QString action_for(const ItemCheck& item, const InstallationCheck& check, const InstallationRecord& record,
                   bool force, RepairPlan& plan)
{
    // Comes before the Ok test because source_action works from the file lists and finds "keep it"
    // by itself.
    if (item.item == CheckedItem::Source)
        return source_action(check, force, plan);
    if (item.state == ItemState::Ok)
        return QStringLiteral("keep it");
    switch (item.item) {
    case CheckedItem::Source:
        break;
    case CheckedItem::Environment:
        // An interpreter that does not start cannot run pip either, so the environment is created
        // anew before the dependencies go in.
        if (item.state == ItemState::Missing || !check.interpreter_starts) {
            plan.steps << StepId::CreateVenv << StepId::InstallPythonDeps;
            return QStringLiteral("create it and install the dependencies");
        }
        plan.steps << StepId::InstallPythonDeps;
        return QStringLiteral("install the dependencies again");
    case CheckedItem::Model:
        plan.steps << StepId::DownloadModel;
        if (item.state == ItemState::Missing)
            return QStringLiteral("download it");
        // Mending by ranges needs both block hashes in the record and a list of damaged ranges;
        // otherwise the step has to fetch the whole file.
        if (record.model && record.model->block_size > 0 && !check.model_damaged.isEmpty()) {
            plan.model_by_ranges = true;
            return QStringLiteral("fetch the damaged blocks again and check the whole model");
        }
        return QStringLiteral("download it again (its record has no block hashes)");
    case CheckedItem::EnvFile:
        plan.steps << StepId::EnvironmentConfiguration;
        if (item.state == ItemState::Missing)
            return QStringLiteral("write it");
        // Only a note for whoever carries out the plan; the file is not moved here.
        plan.env_file_aside = true;
        return QStringLiteral("keep it as .env") + QString::fromUtf16(env_file_kept_suffix) + QStringLiteral(" and write it anew");
    case CheckedItem::PluginBundle:
        // Without a matching bundle in the build folder it must be built first; with one, the
        // copying step is enough.
        if (check.built_bundle.isEmpty()) {
            plan.steps << StepId::VstSetup << StepId::InstallVst;
            return QStringLiteral("build and copy it again");
        }
        plan.steps << StepId::InstallVst;
        return QStringLiteral("copy the built one again");
    case CheckedItem::Shortcut:
        plan.steps << StepId::ServerExecutableAndShortcut;
        return QStringLiteral("write it again");
    }
    return {};
}

}  // namespace

RepairPlan plan_repair(const InstallationCheck& check, const InstallationRecord& record, bool force)
{
    RepairPlan plan;
    for (const ItemCheck& item : check.items)
        plan.actions << action_for(item, check, record, force, plan);
    // std::unique removes only neighbouring duplicates, so the sort must come first. It also puts
    // the steps in the order of the StepId values, whatever the order of the items.
    std::sort(plan.steps.begin(), plan.steps.end());
    plan.steps.erase(std::unique(plan.steps.begin(), plan.steps.end()), plan.steps.end());
    return plan;
}

QList<PipelineStep> repair_steps(const QList<StepId>& ids)
{
    // The list is built with both options on, then cut down to the wanted ids. The steps keep that
    // list's order, not the order of `ids`, and an id it does not contain is dropped without
    // notice.
    InstallOptions every;
    every.auto_copy_vst = true;
    every.run_benchmark = true;
    QList<PipelineStep> steps = build_step_list(every);
    steps.removeIf([&ids](const PipelineStep& step) { return !ids.contains(step.id); });
    return steps;
}
