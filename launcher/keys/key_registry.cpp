/*
 * Derives the texts of the key list from a stored row and its plain key. key_row() puts them all
 * together, and key_list_line() takes its result from there, so a line is worded in one place
 * only.
 */
#include "launcher/keys/key_registry.h"

#include "launcher/text_rules.h"

#include <limits>

QString key_preview(const QString& key)
{
    return first_characters(key, 8) + QStringLiteral("...") + last_characters(key, 4);
}

QString key_status_text(const ApiKeyRow& row)
{
    // Order matters: expiry hides everything else, and an unlimited key never reaches the credit
    // arithmetic.
    if (row.is_expired)
        return QStringLiteral("🔴 EXPIRED");
    if (!row.is_limited)
        return QStringLiteral("🔓 UNLIMITED");
    // Stored values are whatever a script or the server wrote; a wrap-around must not turn
    // plenty into nothing.
    qint64 remaining = 0;
    // On overflow the sign of credits_used tells the direction. A total of 0 minus the lowest
    // 64-bit number is too large, so it becomes the maximum and still counts as plenty.
    if (__builtin_sub_overflow(row.total_credits, row.credits_used, &remaining))
        remaining = row.credits_used < 0 ? std::numeric_limits<qint64>::max()
                                         : std::numeric_limits<qint64>::min();
    if (remaining <= 0)
        return QStringLiteral("❌ NO CREDITS");
    if (remaining <= 5)
        return QStringLiteral("⚠️ ") + QString::number(remaining) + QStringLiteral(" left");
    return QStringLiteral("✅ ") + QString::number(remaining) + u'/' + QString::number(row.total_credits);
}

QString key_display_name(const QString& name, const QString& fallback_prefix, int position)
{
    return name.isEmpty() ? fallback_prefix + QString::number(position + 1) : name;
}

QString key_list_line(const ApiKeyRow& row, const QString& key, int position)
{
    return key_row(row, key, position).line;
}

KeyRow key_row(const ApiKeyRow& row, const QString& key, int position)
{
    KeyRow listed;
    listed.id = row.id;
    listed.key = key;
    listed.name = row.name;
    listed.masked_key = key_preview(key);
    listed.state = key_status_text(row);
    // Needs masked_key and state set above. Only the line gets the name through one_line();
    // listed.name keeps the stored text.
    listed.line = u'[' + one_line(key_display_name(row.name, QStringLiteral("Unnamed Key "), position))
                  + QStringLiteral("] ") + listed.masked_key + u' ' + listed.state;
    listed.is_limited = row.is_limited;
    listed.is_expired = row.is_expired;
    listed.total_credits = row.total_credits;
    listed.credits_used = row.credits_used;
    listed.date_of_expiration = row.date_of_expiration;
    return listed;
}
