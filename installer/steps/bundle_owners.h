#pragma once

#include <QString>
#include <QStringList>

// A plugin bundle in a VST3 folder is shared by every installation that copied it there, so
// the installation folders that use it are listed beside it. An uninstall removes the bundle
// only when no other installation on that list still uses it.

// The list beside the bundle: a hidden file a plugin host does not take for a plugin.
QString bundle_owners_path(const QString& bundle);

// The installation folders listed for the bundle (none when there is no list).
QStringList read_bundle_owners(const QString& bundle);

// Writes the list, or removes it when it is empty. Throws VelmoraError with the system's reason.
void write_bundle_owners(const QString& bundle, const QStringList& owners);

// Adds an installation folder to the list (best effort: a list that cannot be written only
// makes a later uninstall more careful about nothing).
void add_bundle_owner(const QString& bundle, const QString& installation_folder);
