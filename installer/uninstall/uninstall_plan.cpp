#include "installer/uninstall/uninstall_plan.h"

#include "installer/steps/bundle_fingerprint.h"
#include "installer/steps/bundle_owners.h"
#include "installer/pipeline/installation_lock.h"
#include "installer/steps/installation_marker.h"
#include "installer/uninstall/entry_removal.h"
#include "installer/uninstall/recorded_server.h"
#include "installer/uninstall/uninstall_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Deepest first, so a folder is tried after everything in it.
void sort_deepest_first(QStringList& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return a.count(u'/') > b.count(u'/');
    });
}

// Whether the installation in `folder` still uses the bundle: its record names it. A record
// that cannot be read is taken to, so that a damaged record never costs it its plugin.
bool still_uses(const QString& folder, const QString& bundle)
{
    try {
        const std::optional<InstallationRecord> record = load_installation_record(folder);
        return record && record->plugin_bundle && QDir::cleanPath(record->plugin_bundle->path) == QDir::cleanPath(bundle);
    } catch (const DamagedRecordError&) {
        return true;
    }
}

class Planner {
public:
    Planner(const InstallationRecord& record, const QString& folder, Os os)
        : record_(record), folder_(folder), os_(os) {}

    UninstallPlan plan;

    // Takes an entry of the installation folder into the removal when it still stands.
    void inside(const QString& path)
    {
        if (path.isEmpty() || !entry_exists(path) || planned_.contains(path))
            return;
        if (lies_behind_link(path, folder_)) {
            plan.kept << KeptEntry{path, shown(path) + QStringLiteral(" lies behind a link; kept")};
            return;
        }
        add(path);
    }

    void add(const QString& path)
    {
        planned_.insert(path);
        plan.remove << PlannedEntry{path, entry_size(path), nullptr, 0};
    }

    // A folder the installation made whole (the environment, a clone's .git, the plugin's
    // build folder): whole when all in it is the installation's; otherwise only the files its
    // record lists go, and the others stay with the folder and are listed.
    void recorded_folder(const QString& path)
    {
        if (path.isEmpty() || !entry_exists(path) || planned_.contains(path))
            return;
        if (!is_plain_folder(path) || lies_behind_link(path, folder_)) {
            inside(path);
            return;
        }
        const auto list = record_.folder_files.find(path);
        if (list == record_.folder_files.end()) {
            // An older installer kept no list of the files it made in there: what is the user's
            // cannot be told from what is the installation's, so all of it stays.
            plan.kept << KeptEntry{path, QStringLiteral("%1 was recorded without the list of the files Velmora made "
                                                        "in it; kept with everything in it")
                                             .arg(shown(path))};
            kept_whole_.insert(path);
            return;
        }
        auto listed = std::make_shared<const QSet<QString>>(list->second.begin(), list->second.end());
        listed_[path] = listed;
        const QDir base(path);
        qint64 size = 0;
        qsizetype ours = 0;
        bool others = false;
        for (const QString& file : entries_below(path)) {
            if (made_by_installation(*listed, base.relativeFilePath(file))) {
                size += entry_size(file);
                ++ours;
            } else {
                others = true;
            }
        }
        if (!others) {
            add(path);
        } else if (ours > 0) {
            planned_.insert(path);
            plan.remove << PlannedEntry{path, size, listed, ours};
        } else {
            plan.folders_kept << path;
        }
    }

    void server()
    {
        const RecordedServerState state = recorded_server_state(record_, folder_, os_);
        if (state.running)
            plan.server_to_stop = record_.server;
        plan.server_left_alone = state.other_process;
    }

    void shortcut()
    {
        const QString& path = record_.shortcut;
        if (path.isEmpty() || !entry_exists(path))
            return;
        QFile file(path);
        const bool ours = QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()
                          && file.open(QIODevice::ReadOnly)
                          && shortcut_points_at(file.read(1024 * 1024), folder_, os_);
        if (ours)
            add(path);
        else
            plan.kept << KeptEntry{path, QStringLiteral("The shortcut %1 no longer points at %2; kept")
                                             .arg(shown(path), shown(folder_))};
    }

    void bundle()
    {
        if (!record_.plugin_bundle || !record_.plugin_bundle->installed_by_installer)
            return;
        const QString& path = record_.plugin_bundle->path;
        if (!entry_exists(path))
            return;
        if (bundle_fingerprint(path) == record_.plugin_bundle->files) {
            QStringList owners = read_bundle_owners(path);
            owners.removeIf([&](const QString& owner) { return same_path(owner, folder_, os_); });
            plan.bundle_owners_after = owners;
            const auto user = std::find_if(owners.begin(), owners.end(), [&](const QString& owner) {
                return still_uses(owner, path);
            });
            if (user == owners.end()) {
                plan.bundle_owners_after = QStringList();
                add(path);
            } else {
                plan.bundle_shared = QStringLiteral("Kept the plugin bundle %1: the installation in %2 still uses it")
                                         .arg(shown(path), shown(*user));
            }
        } else
            plan.kept << KeptEntry{path, QStringLiteral("The plugin bundle %1 has changed since it was "
                                                        "installed; kept")
                                             .arg(shown(path))};
    }

    void model(bool keep)
    {
        if (!record_.model || !entry_exists(record_.model->path))
            return;
        const QString& path = record_.model->path;
        const qint64 size = entry_size(path);
        if (keep)
            plan.model_kept = PlannedEntry{path, size, nullptr, 0};
        else if (size != record_.model->size || !QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
            plan.kept << KeptEntry{path, QStringLiteral("The model %1 has changed since it was downloaded; kept")
                                             .arg(shown(path))};
        else
            inside(path);
    }

    // Python leaves its compiled copies beside the sources it ran: they go with the source.
    void source()
    {
        QSet<QString> folders;
        for (const QString& path : record_.source) {
            recorded_folder(path);
            if (!is_plain_folder(path))
                folders.insert(QFileInfo(path).path());
        }
        QSet<QString> emptied;
        for (const QString& folder : folders) {
            const QString cache = QDir(folder).filePath(QStringLiteral("__pycache__"));
            if (is_plain_folder(cache))
                inside(cache);
            for (QString up = folder; path_inside(up, folder_, os_); up = QFileInfo(up).path())
                emptied.insert(up);
        }
        plan.folders_if_empty << QStringList(emptied.begin(), emptied.end());
    }

    void user_files(const QString& marker, const QString& record_file)
    {
        // Everything the installer made, by its exact path: an entry is the installer's when it
        // or a folder above it is one of them, and the installer's folders are not even entered.
        QSet<QString> covered{marker, record_file, inner_lock_path(folder_)};
        for (const QString& p : record_paths(record_).mid(1))  // all but the installation folder
            covered.insert(QDir::cleanPath(p));
        // Folders that go only when empty cover nothing: what stays in them is listed. Nor do
        // recorded folders with a list of their files: what is not on it is listed.
        covered.remove(QDir::cleanPath(record_.models_folder));
        for (const QString& f : record_.folders)
            covered.remove(QDir::cleanPath(f));
        for (const auto& listed : listed_)
            covered.remove(listed.first);
        for (const PlannedEntry& e : plan.remove)
            if (!e.only)
                covered.insert(QDir::cleanPath(e.path));
        // A folder kept whole was reported as such; it is not listed file by file.
        for (const QString& f : kept_whole_)
            covered.insert(f);
        const auto is_covered = [&](const QString& path) {
            const QString clean = QDir::cleanPath(path);
            for (QString p = clean; path_inside(p, folder_, os_); p = QFileInfo(p).path()) {
                if (covered.contains(p))
                    return true;
                // Inside a folder with a list: the listed files are the installation's, and
                // its folders are entered for what else they hold.
                if (const auto listed = listed_.find(p); listed != listed_.end() && p != clean)
                    return !is_plain_folder(clean)
                           && made_by_installation(*listed->second, QDir(p).relativeFilePath(clean));
            }
            return false;
        };
        QStringList below = entries_below(folder_, is_covered);
        below.sort();
        for (const QString& path : below)
            plan.user_files << PlannedEntry{path, entry_size(path), nullptr, 0};
    }

private:
    const InstallationRecord& record_;
    QString folder_;
    Os os_;
    QSet<QString> planned_;
    QSet<QString> kept_whole_;
    std::map<QString, std::shared_ptr<const QSet<QString>>> listed_;
};

}  // namespace

UninstallPlan plan_uninstall(const InstallationRecord& record, const QString& folder, bool keep_models, Os os)
{
    const QString marker = QDir(folder).filePath(QString::fromUtf16(installation_marker_name));
    const QString record_file = installation_record_path(folder);
    Planner p(record, folder, os);
    p.server();
    p.shortcut();
    p.bundle();
    p.recorded_folder(record.environment);
    p.model(keep_models);
    p.inside(record.env_file);
    p.inside(record.logs);
    p.source();
    for (const QString& path : record.other)
        if (path != marker) {
            if (path_inside(path, folder, os))
                p.recorded_folder(path);
            else if (entry_exists(path) && QFileInfo(path).isFile())
                p.add(path);  // the plugin instructions on the desktop
        }
    if (!record.models_folder.isEmpty())
        p.plan.folders_if_empty.prepend(record.models_folder);
    for (const QString& left : record.folders)
        if (!p.plan.folders_if_empty.contains(left))
            p.plan.folders_if_empty << left;
    // Never through a link: what lies behind one is someone else's.
    p.plan.folders_if_empty.removeIf([&](const QString& f) { return lies_behind_link(f, folder); });
    sort_deepest_first(p.plan.folders_if_empty);
    p.plan.empty_folder_left = std::any_of(p.plan.folders_if_empty.begin(), p.plan.folders_if_empty.end(),
                                           [](const QString& f) {
                                               return is_plain_folder(f)
                                                      && QDir(f).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                         | QDir::NoDotAndDotDot);
                                           });
    p.user_files(marker, record_file);
    return p.plan;
}
