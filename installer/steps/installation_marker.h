#pragma once

#include <QString>

// The file the installer leaves in every installation folder it creates. A folder that holds
// it was made by an installation, so a later run may clean it; a folder without it may hold
// the user's own files and is never removed.
inline constexpr char16_t installation_marker_name[] = u".velmora-installation";

bool has_installation_marker(const QString& folder);
// A real folder (no link) that an installation made: the only kind whose modes the installer
// may change.
bool made_by_installation(const QString& folder);
// Best effort: a folder without the marker is only treated more carefully later.
void write_installation_marker(const QString& folder);

// Creates the folder with its missing parents and, with `mark`, marks it when it did not exist
// before. Returns false when the folder could not be created; `error` then says why.
bool create_installation_folder(const QString& folder, QString* error = nullptr,
                                bool* permission_refused = nullptr, bool mark = true);
