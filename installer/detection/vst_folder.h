#pragma once

#include "core/log_line.h"
#include "core/os.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// The VST3 folders worth looking at on `os`, most wanted first, with native separators.
// On Windows, `is_folder` decides which of the custom plug-in folders are added.
QStringList vst_folder_candidates(Os os, bool is_admin, const QString& home,
                                  const QProcessEnvironment& environment,
                                  const std::function<bool(const QString&)>& is_folder);

// The folder used when none of the candidates exists (created later by the plug-in copy).
QString default_vst_folder(Os os, bool is_admin, const QString& home,
                           const QProcessEnvironment& environment);

// `path` made absolute with every link followed, also links whose target does not exist;
// empty when it cannot be resolved (a loop of links).
QString resolve_path(const QString& path);

// Keeps the first of candidates that resolve to the same folder, as written.
QStringList remove_duplicate_folders(const QStringList& candidates);

// The scan: reports each candidate checked through `print` and returns the first existing
// folder, or the default. Creates nothing.
QString scan_vst_folder(Os os, bool is_admin, const QString& home,
                        const QProcessEnvironment& environment,
                        const TextSink& print);
