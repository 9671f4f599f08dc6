#pragma once

#include "core/os.h"
#include "installer/steps/installation_record.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct PlannedEntry {
    QString path;
    qint64 size = 0;
    // A recorded folder that holds files the installation did not make: only the files it
    // lists go (their paths inside the folder), and the folder stays with the others.
    std::shared_ptr<const QSet<QString>> only;
    qsizetype files = 0;  // of those, the ones that stand
};

struct KeptEntry {
    QString path;
    QString why;  // the warning line
};

// What an uninstall would do to a folder, read from its record and what stands on disk now.
// Builds nothing and removes nothing.
struct UninstallPlan {
    std::optional<RecordedServer> server_to_stop;  // still the same process
    QString server_left_alone;                     // the line when the process is another one
    QList<PlannedEntry> remove;                    // in order of removal
    QList<KeptEntry> kept;                         // recorded, but no longer the installer's
    // Recorded folders that hold none of the installation's files any more, only others.
    QStringList folders_kept;
    // The plugin bundle stays for another installation that uses it: the line that says so.
    QString bundle_shared;
    // The bundle's owners list as it is to be written once the bundle is dealt with.
    std::optional<QStringList> bundle_owners_after;
    std::optional<PlannedEntry> model_kept;        // kept as asked
    QList<PlannedEntry> user_files;                // nothing of the installer's: they stay
    // Folders the installer made that go when they are empty at the end, deepest first.
    QStringList folders_if_empty;
    bool empty_folder_left = false;  // one of them holds no file any more

    bool nothing_to_do() const { return !server_to_stop && remove.isEmpty() && !empty_folder_left; }
};

UninstallPlan plan_uninstall(const InstallationRecord& record, const QString& folder, bool keep_models, Os os);
