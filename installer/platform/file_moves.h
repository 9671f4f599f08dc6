#pragma once

#include <QString>

// The moves an update and a rollback are made of. Each is one step of the file system, never a
// copy: a move between file systems is refused, so a half-done copy can never stand in for a
// tree. Neither replaces what is already at `to`.

// Moves a file or a whole folder to `to` on the same file system. False, with the system's
// reason in `error`, when `to` exists, the two lie on different file systems, or the system
// refuses.
bool move_entry(const QString& from, const QString& to, QString* error);

// A second name for the file `from` at `to` (a hard link), so that a large file is shared
// rather than copied. False where the system offers none here (another file system, a file
// system without links); the caller then copies.
bool hard_link_file(const QString& from, const QString& to);
