#pragma once

#include "installer/command_line.h"
#include "installer/steps/installation_record.h"
#include "installer/platform/installer_host.h"
#include "installer/uninstall/uninstall_rules.h"

#include <QString>

#include <optional>

// How the commands that work on an existing installation (uninstall, repair) find it and read
// its record: one reader, one set of places a record may name.

// The folder the command names (--install-path, else the default the window offers), absolute.
QString requested_installation_folder(const InstallerRequest& request, const InstallerHost& host);

// Why nothing can be done in `folder`: it does not exist, is a link (naming its target) or is
// no folder. `nothing_done` ends each line ("nothing removed").
std::optional<QString> installation_folder_problem(const QString& folder, const QString& nothing_done);

// The only places a record may name: the folder, the VST3 folders an installation may have
// used (and --vst-path), the desktop. They come from the machine and the command line, never
// from the record alone: a record is a file anyone can edit.
UninstallRoots record_roots(const QString& folder, const InstallerRequest& request, const InstallerHost& host,
                            const InstallationRecord& record);

struct RecordReading {
    std::optional<InstallationRecord> record;
    QString error;  // when there is none to use: damaged, missing, or naming paths elsewhere
};

// Reads the folder's record and refuses, whole, one that is damaged or names anything outside
// its places.
RecordReading read_checked_record(const QString& folder, const InstallerRequest& request,
                                  const InstallerHost& host, const QString& nothing_done);
