#include "installer/platform/command_text.h"

#include <QRegularExpression>

QString mask_credentials(const QString& text)
{
    // Scheme as Git and RFC 3986 read it; the user part runs to the last "@" of the authority,
    // so that an unencoded "@" in a password is masked too.
    static const QRegularExpression user_part(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    QString masked = text;
    masked.replace(user_part, QStringLiteral("\\1***@"));
    return masked;
}

QString command_text(const QStringList& command)
{
    return mask_credentials(command.join(u' '));
}
