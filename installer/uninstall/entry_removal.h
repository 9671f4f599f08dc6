#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the uninstall reads of the file system to plan its work. Nothing here follows a link: a
// link is measured and listed as the link itself. The removal itself is HeldFolder's.

// Whether anything stands at `path` (a broken link counts).
bool entry_exists(const QString& path);
bool is_plain_folder(const QString& path);

// Bytes of a file, or of every file in a folder; a link counts as itself.
qint64 entry_size(const QString& path);

// Whether a folder between `folder` and `path` (exclusive) is a link: removing `path` would
// then reach into wherever that link leads.
bool lies_behind_link(const QString& path, const QString& folder);

// Files and links under `folder` (a link to a folder is not entered), as absolute paths. A
// folder for which `passed_over` says yes is neither listed nor entered.
QStringList entries_below(const QString& folder,
                          const std::function<bool(const QString&)>& passed_over = {});

// Removes the folder itself when it is empty (a link is left alone). Returns whether it went.
bool remove_empty_folder(const QString& folder);

inline constexpr char16_t launcher_settings_name[] = u"config.db";
