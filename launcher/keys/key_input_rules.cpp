#include "launcher/keys/key_input_rules.h"

#include <QDate>
#include <QRegularExpression>

#include <limits>

std::optional<qint64> parse_credits(const QString& text, qint64 when_empty)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return when_empty;
    // ASCII digits only: QString::toLongLong would also take locale forms, and the server
    // must read back exactly what is stored.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<qint64> credits_plus_fifty(const QString& text)
{
    const std::optional<qint64> value = parse_credits(text, 0);
    if (!value || *value > std::numeric_limits<qint64>::max() - 50)
        return std::nullopt;
    return *value + 50;
}

// Accepted, after trimming (all of which Python's datetime.fromisoformat, on the server's
// side, reads as well):
//   YYYY-MM-DD
//   YYYY-MM-DD{T| }HH:MM
//   YYYY-MM-DD{T| }HH:MM:SS
//   YYYY-MM-DD{T| }HH:MM:SS.f   (one or more fraction digits)
// each form with a time optionally followed by "Z" or an offset ±HH:MM.
// Refused: the basic form without hyphens, week and ordinal dates, a lower-case "t",
// hour 24, leap seconds, dates that do not exist (2025-02-30) and anything else.
bool is_iso_date(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})"
        "(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.[0-9]+)?)?"
        "(?:Z|[+-]([0-9]{2}):([0-9]{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    const auto number = [&m](int group) { return m.captured(group).toInt(); };
    if (!QDate::isValid(number(1), number(2), number(3)))
        return false;
    if (m.hasCaptured(4) && (number(4) > 23 || number(5) > 59))
        return false;
    if (m.hasCaptured(6) && number(6) > 59)
        return false;
    if (m.hasCaptured(7) && (number(7) > 23 || number(8) > 59))
        return false;
    return true;
}

std::optional<QString> expiration_problem(const QString& text)
{
    // A text the server cannot read as a date would refuse every request made with the key.
    if (text.trimmed().isEmpty() || is_iso_date(text))
        return std::nullopt;
    return QStringLiteral("Invalid date format. Use YYYY-MM-DD");
}
