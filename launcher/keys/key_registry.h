#pragma once

#include "launcher/keys/key_store.h"

#include <QString>

// First 8 characters, "...", last 4 (a short key shows whole on each side).
QString key_preview(const QString& key);
// The status column of a key's line.
QString key_status_text(const ApiKeyRow& row);
// "[{name}] {preview} {status}"; `position` counts every row in list order, from 0.
QString key_list_line(const ApiKeyRow& row, const QString& key, int position);
// The row's name, or "{fallback_prefix}{position + 1}" when it has none.
QString key_display_name(const QString& name, const QString& fallback_prefix, int position);
