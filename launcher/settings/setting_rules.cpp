#include "launcher/settings/setting_rules.h"

#include <QRegularExpression>

std::optional<QString> port_problem(const QString& text)
{
    // ASCII digits only: a locale's own digits would not reach the server as a number.
    static const QRegularExpression whole_number(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!whole_number.match(text).hasMatch())
        return QStringLiteral("Port must be a valid number");
    bool ok = false;
    const qlonglong port = text.trimmed().toLongLong(&ok);
    if (!ok || port < 1 || port > 65535)
        return QStringLiteral("Port must be between 1 and 65535");
    return std::nullopt;
}
