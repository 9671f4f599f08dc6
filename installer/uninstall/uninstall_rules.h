#pragma once

#include "core/os.h"
#include "installer/steps/installation_record.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The one name the installer gives the plugin bundle it copies into a VST3 folder.
inline constexpr char16_t installed_bundle_name[] = u"Velmora.vst3";

// The only places an uninstall may remove anything from. They come from the machine and the
// command line, never from the record: a record is a file anyone can edit.
struct UninstallRoots {
    QString installation_folder;
    QStringList vst_folders;
    QString desktop;
};

// Whether `path` lies strictly inside `folder`, by their text once "." and ".." parts are
// resolved (letter case ignored on Windows).
bool path_inside(const QString& path, const QString& folder, Os os);
bool same_path(const QString& a, const QString& b, Os os);

// Every path of the record that lies outside the places it may name: the installation folder
// (the record's own folder must be that one), the VST3 folders (a ".vst3" bundle directly in
// one), the desktop (the shortcut and the plugin instructions, directly on it).
QStringList paths_outside(const InstallationRecord& record, const UninstallRoots& roots, Os os);

// The record of an older version an update kept beside the installation, as it applies to the
// folder that version now stands in (`kept`): the record was written when it stood in `folder`,
// so its paths there move into `kept`, and every path outside goes (the plugin bundle and the
// shortcut are the installation's, and so is any server). The update made the folder.
InstallationRecord kept_version_record(const InstallationRecord& record, const QString& folder, const QString& kept,
                                       Os os);

// Whether a shortcut file's bytes name the installation folder (as written there, with either
// kind of separator; a Windows shortcut keeps its paths in UTF-16).
bool shortcut_points_at(const QByteArray& content, const QString& folder, Os os);

// "2.5 GB", "310 KB", "12 B".
QString human_size(qint64 bytes);

// "Kept {n} files that Velmora did not install: ['a', 'b'] and 3 more" (the first 10 named).
QString kept_files_line(const QStringList& names);


// Whether a file inside a recorded folder (its path in there, "/" separated) is the
// installation's: one the record lists, or the compiled copy Python leaves in a __pycache__
// folder beside code it ran.
bool made_by_installation(const QSet<QString>& listed, const QString& inside);
