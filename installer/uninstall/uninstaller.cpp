#include "installer/uninstall/uninstaller.h"

#include "installer/steps/bundle_owners.h"
#include "installer/pipeline/installation_lock.h"
#include "installer/steps/installation_marker.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/process_identity.h"
#include "installer/uninstall/entry_removal.h"
#include "installer/uninstall/held_folder.h"
#include "installer/uninstall/recorded_installation.h"
#include "installer/uninstall/uninstall_plan.h"
#include "installer/uninstall/uninstall_rules.h"
#include "installer/update/update_rules.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString with_size(const PlannedEntry& entry)
{
    return shown(entry.path) + QStringLiteral(" (") + human_size(entry.size) + u')';
}

// A recorded folder that keeps files the installation did not make: `done` is "Kept" or
// "Would keep", `removed` "removed" or "would remove".
QString partly_kept_line(const PlannedEntry& entry, const QString& done, const QString& removed)
{
    return QStringLiteral("%1 %2 (it holds files that Velmora did not install); %3 the %4 files Velmora made in it (%5)")
        .arg(done, shown(entry.path), removed)
        .arg(entry.files)
        .arg(human_size(entry.size));
}

QString folder_kept_line(const QString& folder, const QString& done)
{
    return QStringLiteral("%1 %2: it holds only files that Velmora did not install").arg(done, shown(folder));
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
    // A folder that still stands keeps its place until it is empty and gone, even when what
    // made it a folder of the installer's (a file it held) is gone from the record.
    record.folders.clear();
    for (const QString& folder : plan.folders_if_empty)
        if (is_plain_folder(folder))
            record.folders << folder;
    record.other.removeIf([&](const QString& p) { return !stands(p); });
    // The lists of what the installation made stay with the folders that still stand.
    std::erase_if(record.folder_files, [&](const auto& listed) { return !is_plain_folder(listed.first); });
    if (!plan.bundle_shared.isEmpty())
        record.plugin_bundle.reset();  // another installation's now
    record.server.reset();
    return record;
}

// Says what the plan would do; returns what it would free.
qint64 show_plan(const UninstallPlan& plan, const TextSink& out)
{
    if (plan.server_to_stop)
        out(QStringLiteral("Would stop the server (process %1)").arg(plan.server_to_stop->pid));
    qint64 freed = 0;
    for (const PlannedEntry& entry : plan.remove) {
        out(entry.only ? partly_kept_line(entry, QStringLiteral("Would keep"), QStringLiteral("would remove"))
                       : QStringLiteral("Would remove ") + with_size(entry));
        freed += entry.size;
    }
    for (const QString& folder : plan.folders_kept)
        out(folder_kept_line(folder, QStringLiteral("Would keep")));
    for (const KeptEntry& kept : plan.kept)
        out(QStringLiteral("Would keep ") + shown(kept.path) + QStringLiteral(": ") + kept.why);
    if (!plan.bundle_shared.isEmpty())
        out(QStringLiteral("Would keep: ") + plan.bundle_shared);
    if (plan.model_kept)
        out(QStringLiteral("Would keep the model ") + with_size(*plan.model_kept) + QStringLiteral(", as asked"));
    for (const PlannedEntry& entry : plan.user_files)
        out(QStringLiteral("Would keep ") + with_size(entry));
    return freed;
}

}  // namespace

namespace {

// Where a planned entry is removed from: the installation folder held since the start, or the
// folder that holds it outside (the VST3 folder, the desktop), held when it is reached.
class Removal {
public:
    explicit Removal(const HeldFolder& installation) : installation_(installation) {}

    RemovalResult remove(const PlannedEntry& entry, Os os)
    {
        const QString& path = entry.path;
        if (path_inside(path, installation_.path(), os)) {
            HeldFolder::FileFilter removable;
            if (entry.only)
                removable = [listed = entry.only](const QString& inside) { return made_by_installation(*listed, inside); };
            return installation_.remove(QDir(installation_.path()).relativeFilePath(path), removable);
        }
        const QFileInfo info(path);
        const std::unique_ptr<HeldFolder> holder = HeldFolder::open(info.path(), true);
        if (!holder)
            return {};  // its folder is gone, and the entry with it
        return holder->remove(info.fileName());
    }

private:
    const HeldFolder& installation_;
};

QString changed_message(const QString& path)
{
    return QStringLiteral("%1 changed while the uninstall ran (a link or another folder took its place); nothing "
                          "more removed")
        .arg(shown(path));
}

struct TreeOutcome {
    QStringList failures;
    bool changed = false;  // the folder changed under the removal: said, and nothing more done
    bool folder_removed = false;
};

// Removes what the plan names from the held folder and says what stays. The folder goes when
// nothing but the installer's own bookkeeping is left in it (its lock, when given, is let go
// first); otherwise the record stays, listing what is still the installer's (`as_stored`, when
// given, turns it into the record as that folder keeps it).
using RecordForm = std::function<InstallationRecord(const InstallationRecord&)>;
TreeOutcome remove_planned(const HeldFolder& held, const InstallationRecord& record, const UninstallPlan& plan,
                           InstallationLock* lock, const RecordForm& as_stored, Os os, const TextSink& out,
                           const TextSink& err)
{
    const QString& folder = held.path();
    TreeOutcome outcome;
    QStringList settings_kept;
    Removal removal(held);
    for (const PlannedEntry& entry : plan.remove) {
        // The folder is checked again before each item: a link put in its place while the
        // server was stopping or the last item went must not lead the removal elsewhere.
        if (!held.still_in_place()) {
            err(changed_message(folder));
            outcome.changed = true;
            return outcome;
        }
        const RemovalResult result = removal.remove(entry, os);
        outcome.failures << result.failures;
        settings_kept << result.kept;
        if (!result.changed.isEmpty()) {
            err(changed_message(result.changed));
            outcome.changed = true;
            return outcome;
        }
        if (result.failures.isEmpty() && result.kept.isEmpty())
            out(entry.only ? partly_kept_line(entry, QStringLiteral("Kept"), QStringLiteral("removed"))
                           : QStringLiteral("Removed ") + with_size(entry));
    }
    for (const QString& kept : plan.folders_kept)
        out(folder_kept_line(kept, QStringLiteral("Kept")));
    for (const QString& empty : plan.folders_if_empty)
        if (path_inside(empty, folder, os))
            held.remove_if_empty(QDir(folder).relativeFilePath(empty));
    if (plan.bundle_owners_after && record.plugin_bundle
        && (!plan.bundle_shared.isEmpty() || !entry_exists(record.plugin_bundle->path))) {
        try {
            write_bundle_owners(record.plugin_bundle->path, *plan.bundle_owners_after);
        } catch (const VelmoraError& e) {
            outcome.failures << shown(bundle_owners_path(record.plugin_bundle->path)) + QStringLiteral(": ")
                                    + e.message();
        }
    }
    if (!plan.bundle_shared.isEmpty())
        out(plan.bundle_shared);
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

    if (!held.still_in_place()) {
        err(changed_message(folder));
        outcome.changed = true;
        return outcome;
    }
    const QString marker = QString::fromUtf16(installation_marker_name);
    const QString record_name = QString::fromUtf16(installation_record_name);
    const QString lock_name = QFileInfo(inner_lock_path(folder)).fileName();
    QStringList left = entries_below(folder);
    for (const QString& name : {marker, record_name, lock_name})
        left.removeAll(QDir(folder).filePath(name));
    if (left.isEmpty() && QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()) {
        held.remove(record_name);
        held.remove(marker);
        if (lock)
            lock->release();
        else
            held.remove(lock_name);  // a lock file an older version took along; no one holds it
        outcome.folder_removed = record.folder_created && remove_empty_folder(folder);
    } else {
        try {
            const InstallationRecord stays = remaining(record, plan);
            held.write_file(record_name, record_to_json(as_stored ? as_stored(stays) : stays));
        } catch (const VelmoraError& e) {
            outcome.failures << shown(installation_record_path(folder)) + QStringLiteral(": ") + e.message();
        }
    }
    return outcome;
}

// An older version an update kept beside the installation (`folder`), to be removed as the
// installation is: its record as it applies where it stands now, and the plan from it. Without
// a record, the reason it is not touched.
struct KeptVersion {
    QString path;
    std::optional<InstallationRecord> record;
    UninstallPlan plan;
    QString why_kept;
    bool folder_created = false;  // as the record says, for the record that stays
};

QList<KeptVersion> kept_versions(const QString& folder, bool keep_models, Os os)
{
    QList<KeptVersion> versions;
    for (const QString& path : previous_folders(folder)) {
        KeptVersion version;
        version.path = path;
        if (!has_installation_marker(path)) {
            version.why_kept = QStringLiteral("Velmora did not make it");
        } else {
            try {
                if (const auto record = load_installation_record(path)) {
                    const InstallationRecord there = kept_version_record(*record, folder, path, os);
                    UninstallRoots roots;
                    roots.installation_folder = path;
                    if (paths_outside(there, roots, os).isEmpty()) {
                        version.record = there;
                        version.plan = plan_uninstall(there, path, keep_models, os);
                        version.folder_created = record->folder_created;
                    } else {
                        version.why_kept = QStringLiteral("its installation record names paths outside it");
                    }
                } else {
                    version.why_kept = QStringLiteral("it holds no Velmora installation record");
                }
            } catch (const DamagedRecordError& e) {
                version.why_kept = QStringLiteral("its installation record is damaged (%1)").arg(e.message());
            }
        }
        versions << version;
    }
    return versions;
}

}  // namespace

int run_uninstall(const InstallerRequest& request, const InstallerHost& host, const TextSink& out,
                  const TextSink& err)
{
    const QString folder = requested_installation_folder(request, host);
    const QString nothing_removed = QStringLiteral("nothing removed");
    if (const auto problem = installation_folder_problem(folder, nothing_removed)) {
        err(*problem);
        return 1;
    }
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        out(QStringLiteral("Nothing to remove"));
        return 0;
    }

    // An installation at work in the folder would go on into a gutted folder: the uninstall
    // waits its turn. A dry run changes nothing and needs no lock.
    std::unique_ptr<InstallationLock> lock;
    if (!request.dry_run) {
        try {
            lock = lock_installation_folder(folder);
        } catch (const VelmoraError& e) {
            err(e.message());
            return 1;
        }
    }
    // Held from here on: whatever takes the folder's place later is not removed from.
    const std::unique_ptr<HeldFolder> held = HeldFolder::open(folder);
    if (!held) {
        err(changed_message(folder));
        return 1;
    }

    const RecordReading reading = read_checked_record(folder, request, host, nothing_removed);
    if (!reading.record) {
        err(reading.error);
        return 1;
    }
    const std::optional<InstallationRecord>& record = reading.record;

    const UninstallPlan plan = plan_uninstall(*record, folder, request.keep_models, host.os);
    if (!plan.server_left_alone.isEmpty())
        out(plan.server_left_alone);
    // The older versions an update kept go with the installation.
    const QList<KeptVersion> versions = kept_versions(folder, request.keep_models, host.os);
    if (request.dry_run) {
        qint64 freed = show_plan(plan, out);
        for (const KeptVersion& version : versions) {
            if (!version.record) {
                out(QStringLiteral("Would keep %1: %2").arg(shown(version.path), version.why_kept));
                continue;
            }
            out(QStringLiteral("The older version an update kept in %1:").arg(shown(version.path)));
            freed += show_plan(version.plan, out);
        }
        out(QStringLiteral("Dry run: %1 would be freed; nothing was removed").arg(human_size(freed)));
        return 0;
    }
    const bool versions_done = std::all_of(versions.begin(), versions.end(), [](const KeptVersion& version) {
        return !version.record || version.plan.nothing_to_do();
    });
    if (plan.nothing_to_do() && versions_done) {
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
    const TreeOutcome installation = remove_planned(*held, *record, plan, lock.get(), {}, host.os, out, err);
    if (installation.changed)
        return 1;
    failures << installation.failures;
    const bool folder_removed = installation.folder_removed;

    for (const KeptVersion& version : versions) {
        if (!version.record) {
            out(QStringLiteral("Kept %1: %2").arg(shown(version.path), version.why_kept));
            continue;
        }
        const std::unique_ptr<HeldFolder> held_version = HeldFolder::open(version.path);
        if (!held_version) {
            err(changed_message(version.path));
            return 1;
        }
        // What stays of it keeps the record as an update left it, for a rollback to find.
        const RecordForm as_stored = [&](const InstallationRecord& stays) {
            InstallationRecord stored = kept_version_record(stays, version.path, folder, host.os);
            stored.folder_created = version.folder_created;
            return stored;
        };
        const TreeOutcome outcome =
            remove_planned(*held_version, *version.record, version.plan, nullptr, as_stored, host.os, out, err);
        if (outcome.changed)
            return 1;
        failures << outcome.failures;
        out(outcome.folder_removed
                ? QStringLiteral("Removed the older version an update kept in %1").arg(shown(version.path))
                : QStringLiteral("The older version in %1 stays with what it still holds").arg(shown(version.path)));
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
