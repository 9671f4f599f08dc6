#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The system refused a file operation (no right to create, write or remove).
class FilePermissionError : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// File work of the plugin steps. Failures throw FilePermissionError when the system refused
// for lack of rights, VelmoraError otherwise, with the system's reason and the path.

// Creates the folder with its parents; an existing folder is fine.
void make_folders(const QString& path);
// Removes a folder with everything in it, or a file. Links are removed, never followed.
void remove_entry_tree(const QString& path);
// Copies a folder tree to `to`, which must not exist; links in it are copied as what they
// point to. Each file keeps its data, time stamps and permission bits. `between_files` runs
// before each file (a cancellation check).
void copy_tree(const QString& from, const QString& to, const std::function<void()>& between_files = {});
// Copies one file with its data, time stamps and permission bits, replacing `to`.
void copy_file_with_stat(const QString& from, const QString& to);
// Renames an entry within one file system; an existing file at `to` is replaced.
void rename_entry(const QString& from, const QString& to);
// Sets the permission bits; gives the reason when that failed.
std::optional<QString> set_entry_mode(const QString& path, int mode);
// Writes the whole file through a temporary file beside it and a rename, so that a failure
// (a full disk) never leaves half a file under the name.
void write_file_atomically(const QString& path, const QByteArray& bytes);
// A name beside `path` that nothing uses yet and that no plugin host takes for a plugin.
QString unused_sibling_name(const QString& path, const QString& purpose);
// Whether the entry itself is a link (or a Windows junction), whatever it points to.
bool is_link(const QString& path);
