/*
 * Turns a stored key row and its plain key into one list line: name or numbered fallback,
 * shortened key and status.
 */
#include "launcher/key_registry.h"

QString key_preview(const QString& key)
{
    return key.left(8) + QStringLiteral("...") + key.right(4);
}

QString key_status_text(const ApiKeyRow& row)
{
    // The first match wins, so an expired key shows as expired even when unlimited. With 50 total,
    // 47 used gives "3 left" and 10 used gives "40/50".
    if (row.is_expired)
        return QStringLiteral("🔴 EXPIRED");
    if (!row.is_limited)
        return QStringLiteral("🔓 UNLIMITED");
    const qint64 remaining = row.total_credits - row.credits_used;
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
    return u'[' + key_display_name(row.name, QStringLiteral("Unnamed Key "), position) + QStringLiteral("] ")
           + key_preview(key) + u' ' + key_status_text(row);
}
