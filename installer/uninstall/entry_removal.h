#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// File-system work of the uninstall. Nothing here follows a link: a link is measured, listed
// and removed as the link itself, so nothing outside the removed entry is ever touched.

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

struct RemovalResult {
    QStringList failures;  // "{path}: {reason}"
    QStringList kept;      // the launcher's settings, found inside and left in place
};

// Removes a file, a link or a folder with everything in it. A file named config.db (the
// launcher's settings, wherever a server or a user put one) stays, with the folders that hold
// it. What cannot be removed is passed over and reported; the rest still goes.
RemovalResult remove_entry(const QString& path);

// Removes the folder only when it is empty (and not a link). Returns whether it is gone.
bool remove_if_empty(const QString& folder);

inline constexpr char16_t launcher_settings_name[] = u"config.db";
