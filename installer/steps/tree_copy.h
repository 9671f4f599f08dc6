#pragma once

#include "core/errors.h"

#include <QString>

#include <functional>

// A file-system operation that failed; `permission` tells a refusal by the system apart from
// every other reason.
class FileOperationError : public VelmoraError {
public:
    FileOperationError(const QString& message, bool permission)
        : VelmoraError(message), permission_(permission) {}
    bool permission() const { return permission_; }

private:
    bool permission_;
};

// Copies one file with its data, time stamps and permission bits; replaces the target.
void copy_file_keeping_metadata(const QString& source, const QString& target);

// Copies the tree at `source` into `target` and merges it with what is there: every source
// file replaces its namesake, files only in the target stay, times and permission bits are
// kept, links are copied as links. A refusal to read `source` or to create `target` throws at
// once (permission set); problems with entries inside are gathered, the rest is copied, and
// then one error lists them all, with permission set when one of them was a refusal. `between` runs between entries (a cancellation check).
void merge_tree(const QString& source, const QString& target,
                const std::function<void()>& between = {});

// Sets modes from the top down: every folder `folder_mode`, every file `file_mode(name)`.
// Links are passed over, so nothing outside the tree changes. A file whose mode cannot be set
// is passed over; a folder whose mode cannot be set ends the walk with an error.
void set_tree_modes(const QString& top, int folder_mode, const std::function<int(const QString&)>& file_mode);

// Sets one path's mode; throws FileOperationError.
// A link is left as it is: its mode is not its own, and what it points to is not ours.
void set_mode(const QString& path, int mode);

// Whether the modification time of `source` is later than that of `target`, to the full
// precision the file system keeps.
bool modified_later(const QString& source, const QString& target);

// Removes a folder with everything in it. A link is refused, never followed: removing it
// would empty a folder elsewhere.
void remove_tree(const QString& folder);

bool folder_is_empty(const QString& folder);

// "{system message}: '{path}'"
QString file_error_text(const std::error_code& ec, const QString& path);
bool is_permission_error(const std::error_code& ec);
