#pragma once

#include "installer/pipeline/installation_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The Git reference an update goes to when none is given: the branch installations come from.
inline constexpr char16_t default_update_ref[] = u"main";

// "{folder}.update-{ref}": where an update builds the new tree, beside the installation so
// that the switch is a rename on one file system. Characters a file name cannot hold become "-".
QString update_folder_for(const QString& folder, const QString& ref);
// "{folder}.previous-{yyyyMMdd-HHmmss}" (UTC): where the replaced tree is kept.
QString previous_folder_for(const QString& folder, const QDateTime& when);
// The kept previous trees beside the folder, newest first (their names sort by time).
QStringList previous_folders(const QString& folder);

// What of the installation's present tree the new one takes over (relative paths, "/"
// separated): everything that is not the old source, the old environment or the installer's
// bookkeeping — the model folder, .env, logs/, the plugin build, the benchmark report and every
// file of the user's. A folder that holds none of the old source goes whole.
QStringList carried_entries(const QString& folder, const InstallationRecord& record);
