#pragma once

#include <QString>
#include <QStringList>

class InstallContext;

// Which version of the server a source tree holds, as Git tells it.
struct SourceVersion {
    QString commit;  // full id; empty for a tree that is no clone
    QString tag;     // a tag on that commit, if any
    QString date;    // the commit's date, YYYY-MM-DD
};

// "v2 (bfb9e15, 2025-02-01)", or "bfb9e15 (2025-02-01)" without a tag; "unknown" for no clone.
QString version_text(const SourceVersion& version);

// The version of the clone in `folder` (empty fields when it is none).
SourceVersion source_version(InstallContext& context, const QString& folder);

// The address the clone in `folder` came from (its "origin"). Throws VelmoraError when the
// folder is no clone or has no origin.
QString source_origin(InstallContext& context, const QString& folder);

// Fetches `ref` (a tag, a branch or a whole commit id) of `origin` into the new folder
// `target` and checks it out, shallow like the first clone. Throws VelmoraError saying what
// failed ("No tag, branch or commit 'x' in …").
void fetch_source(InstallContext& context, const QString& origin, const QString& ref, const QString& target);

// The files Git tracks in the clone (relative, "/" separated).
QStringList tracked_files(InstallContext& context, const QString& folder);

// What an update from `old_folder` to the tree in `new_folder` changes in the source:
// "A path", "M path", "D path", sorted by path. `old_source` is the installation's recorded
// source (relative paths).
QStringList source_changes(const QString& old_folder, const QStringList& old_source, const QString& new_folder,
                           const QStringList& new_source);
