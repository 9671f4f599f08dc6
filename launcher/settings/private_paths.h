#pragma once

#include <QStringList>

// config.db's key comes from public facts, so its modes are its only protection against other
// local accounts: the folder is made (or tightened to) 0700 and the file 0600, the file
// created that way before SQLite first opens it. Returns the paths whose looser modes were
// tightened. Throws VelmoraError when the folder cannot be created.
QStringList make_private(const QString& folder, const QString& file);
