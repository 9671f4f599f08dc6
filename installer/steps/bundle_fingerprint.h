#pragma once

#include <QString>

#include <map>

// The files of a plugin bundle by their path inside it ("/" separated) and their SHA-256 (hex);
// a link counts by its target text, never followed. Equal fingerprints mean the bundle is the
// one the installer copied. A single file (a bundle that is not a folder) has one entry, "".
std::map<QString, QString> bundle_fingerprint(const QString& bundle);
