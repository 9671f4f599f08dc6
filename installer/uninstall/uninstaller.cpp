#include "installer/uninstall/uninstaller.h"

#include "installer/detection/install_paths.h"
#include "installer/detection/vst_folder.h"
#include "installer/steps/installation_marker.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/process_identity.h"
#include "installer/uninstall/entry_removal.h"
#include "installer/uninstall/uninstall_plan.h"
#include "installer/uninstall/uninstall_rules.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString with_size(const PlannedEntry& entry)
{
    return shown(entry.path) + QStringLiteral(" (") + human_size(entry.size) + u')';
}

UninstallRoots roots_of(const QString& folder, const InstallerRequest& request, const InstallerHost& host)
{
    UninstallRoots roots;
    roots.installation_folder = folder;
    roots.desktop = QDir(host.home).filePath(QStringLiteral("Desktop"));
    const auto is_folder = [](const QString& path) { return QFileInfo(path).isDir(); };
    // Where an installation, with or without administrator rights, may have put the bundle.
    for (const bool admin : {false, true}) {
        roots.vst_folders << vst_folder_candidates(host.os, admin, host.home, host.environment, is_folder);
        roots.vst_folders << default_vst_folder(host.os, admin, host.home, host.environment);
    }
    if (request.vst_path)
        roots.vst_folders << *request.vst_path;
    return roots;
}

// The record left behind when the folder stays: what still stands of the installer's, so that
// a later run removes exactly that. What is no longer the installer's is dropped from it.
InstallationRecord remaining(InstallationRecord record, const UninstallPlan& plan)
{
    const auto stands = [](const QString& path) { return !path.isEmpty() && entry_exists(path); };
    for (QString* p : {&record.environment, &record.models_folder, &record.env_file, &record.logs, &record.shortcut})
        if (!stands(*p))
            p->clear();
    for (const KeptEntry& kept : plan.kept) {
        if (record.plugin_bundle && kept.path == record.plugin_bundle->path)
            record.plugin_bundle.reset();
        if (kept.path == record.shortcut)
            record.shortcut.clear();
        if (record.model && kept.path == record.model->path)
            record.model.reset();
    }
    if (record.model && !stands(record.model->path))
        record.model.reset();
    if (record.plugin_bundle && !stands(record.plugin_bundle->path))
        record.plugin_bundle.reset();
    record.source.removeIf([&](const QString& p) { return !stands(p); });
    record.other.removeIf([&](const QString& p) { return !stands(p); });
    record.server.reset();
    return record;
}

void show_plan(const UninstallPlan& plan, const TextWriter& out)
{
    if (plan.server_to_stop)
        out(QStringLiteral("Would stop the server (process %1)").arg(plan.server_to_stop->pid));
    qint64 freed = 0;
    for (const PlannedEntry& entry : plan.remove) {
        out(QStringLiteral("Would remove ") + with_size(entry));
        freed += entry.size;
    }
    for (const KeptEntry& kept : plan.kept)
        out(QStringLiteral("Would keep ") + shown(kept.path) + QStringLiteral(": ") + kept.why);
    if (plan.model_kept)
        out(QStringLiteral("Would keep the model ") + with_size(*plan.model_kept) + QStringLiteral(", as asked"));
    for (const PlannedEntry& entry : plan.user_files)
        out(QStringLiteral("Would keep ") + with_size(entry));
    out(QStringLiteral("Dry run: %1 would be freed; nothing was removed").arg(human_size(freed)));
}

}  // namespace

int run_uninstall(const InstallerRequest& request, const InstallerHost& host, const TextWriter& out,
                  const TextWriter& err)
{
    const QString given = request.install_path ? *request.install_path
                                               : default_install_path(host.os, host.check_admin && host.check_admin(), host.home);
    const QString folder = QDir::cleanPath(QDir(given).absolutePath());
    if (!entry_exists(folder) || (is_plain_folder(folder) && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))) {
        out(QStringLiteral("Nothing to remove"));
        return 0;
    }

    std::optional<InstallationRecord> record;
    try {
        record = load_installation_record(folder);
    } catch (const DamagedRecordError& e) {
        err(QStringLiteral("The installation record %1 is damaged (%2); nothing removed")
                .arg(shown(installation_record_path(folder)), e.message()));
        return 1;
    }
    if (!record) {
        err(no_record_message(shown(folder)));
        return 1;
    }
    const QStringList outside = paths_outside(*record, roots_of(folder, request, host), host.os);
    if (!outside.isEmpty()) {
        QStringList names;
        for (const QString& p : outside)
            names << shown(p);
        err(QStringLiteral("The installation record %1 names paths outside the installation folder, the "
                           "VST3 folder and the desktop: %2; nothing removed")
                .arg(shown(installation_record_path(folder)), names.join(QStringLiteral(", "))));
        return 1;
    }

    const UninstallPlan plan = plan_uninstall(*record, folder, request.keep_models, host.os);
    if (!plan.server_left_alone.isEmpty())
        out(plan.server_left_alone);
    if (request.dry_run) {
        show_plan(plan, out);
        return 0;
    }
    if (plan.nothing_to_do()) {
        out(QStringLiteral("Nothing to remove"));
        return 0;
    }

    QStringList failures;
    if (plan.server_to_stop) {
        if (stop_process(plan.server_to_stop->pid, server_stop_grace_ms))
            out(QStringLiteral("Stopped the server (process %1)").arg(plan.server_to_stop->pid));
        else
            failures << QStringLiteral("the server (process %1) did not end").arg(plan.server_to_stop->pid);
    }
    QStringList settings_kept;
    for (const PlannedEntry& entry : plan.remove) {
        const RemovalResult result = remove_entry(entry.path);
        failures << result.failures;
        settings_kept << result.kept;
        if (result.failures.isEmpty() && result.kept.isEmpty())
            out(QStringLiteral("Removed ") + with_size(entry));
    }
    for (const QString& empty : plan.folders_if_empty)
        remove_if_empty(empty);
    for (const KeptEntry& kept : plan.kept)
        err(kept.why);
    for (const QString& path : settings_kept)
        out(QStringLiteral("Kept %1: the launcher's settings are never removed").arg(shown(path)));
    if (plan.model_kept)
        out(QStringLiteral("Kept the model ") + with_size(*plan.model_kept) + QStringLiteral(", as asked"));
    if (!plan.user_files.isEmpty()) {
        QStringList names;
        for (const PlannedEntry& entry : plan.user_files)
            names << QDir::toNativeSeparators(QDir(folder).relativeFilePath(entry.path));
        out(kept_files_line(names));
    }

    // The folder goes when nothing but the installer's own bookkeeping is left in it; otherwise
    // the record stays, listing what is still the installer's.
    const QString marker = QDir(folder).filePath(QString::fromUtf16(installation_marker_name));
    const QString record_file = installation_record_path(folder);
    QStringList left = entries_below(folder);
    left.removeAll(marker);
    left.removeAll(record_file);
    bool folder_removed = false;
    if (left.isEmpty() && QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) {
        QFile::remove(record_file);
        QFile::remove(marker);
        folder_removed = record->folder_created && remove_if_empty(folder);
    } else {
        try {
            save_installation_record(folder, remaining(*record, plan));
        } catch (const VelmoraError& e) {
            failures << shown(record_file) + QStringLiteral(": ") + e.message();
        }
    }

    if (!failures.isEmpty()) {
        for (const QString& failure : failures)
            err(QStringLiteral("Could not remove ") + failure);
        err(QStringLiteral("Uninstall incomplete: %1 could not be removed (listed above); run it again "
                           "once they are free")
                .arg(failures.size() == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(failures.size())));
        return 1;
    }
    out(folder_removed ? QStringLiteral("Velmora was removed from ") + shown(folder)
                       : QStringLiteral("Velmora was removed; %1 stays with what it still holds").arg(shown(folder)));
    return 0;
}
