#pragma once

#include "launcher/keys/key_store.h"

#include <QString>

#include <optional>

// One key as the key list shows it: the stored row's values with the key decrypted, and the
// texts the rules below give it.
struct KeyRow {
    qint64 id = 0;
    QString key;         // in full; the list shows only the masked form
    QString name;        // as stored, empty when none
    QString masked_key;  // key_preview
    QString state;       // key_status_text
    QString line;        // key_list_line
    bool is_limited = true;
    bool is_expired = false;
    qint64 total_credits = 0;
    qint64 credits_used = 0;
    std::optional<QString> date_of_expiration;
};

// First 8 characters, "...", last 4 (a short key shows whole on each side).
QString key_preview(const QString& key);
// The status column of a key's line.
QString key_status_text(const ApiKeyRow& row);
// "[{name}] {preview} {status}"; `position` counts every row in list order, from 0.
QString key_list_line(const ApiKeyRow& row, const QString& key, int position);
// The row's name, or "{fallback_prefix}{position + 1}" when it has none.
QString key_display_name(const QString& name, const QString& fallback_prefix, int position);
// The listed form of a stored row whose key decrypted to `key`; `position` as for key_list_line.
KeyRow key_row(const ApiKeyRow& row, const QString& key, int position);
