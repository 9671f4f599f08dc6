#pragma once

#include "installer/steps/plugin_build_rules.h"

#include <QString>
#include <QStringList>

// Where the plugin's build may have put its bundle, below the build folder, in search order.
// The first entry is the build folder itself.
QStringList vst_bundle_locations();

// ['a', 'b'] as lists appear in log lines.
QString log_list(const QStringList& items);
// True or False, as flags appear in log lines.
QString log_flag(bool value);

// The bundle folder that holds the plugin binary on `os` ("Contents/x86_64-linux" …).
QString bundle_binary_folder(Os os);
// The line that reports whether a copied bundle has that folder.
StepLogLine bundle_structure_line(Os os, bool binary_folder_present);
// The line that reports the size of a single-file plugin.
StepLogLine vst_file_size_line(qint64 size);

// What to tell the user when the system refused the copy.
QList<StepLogLine> vst_permission_advice(Os os);

// The mode of a file inside a bundle: binaries (in a folder whose path names a binary folder)
// must be executable, everything else is data.
int bundle_file_mode(const QString& holding_folder);
inline constexpr int bundle_folder_mode = 0755;
