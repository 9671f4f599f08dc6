/*
 * Builds the text that identifies this computer and login out of three parts, each looked up
 * afresh on every call. The login name comes from the environment first and from the account
 * database only as a fallback.
 */
#include "core/machine_identity.h"

#include "core/errors.h"

QString login_name(const QProcessEnvironment& environment, const std::function<AccountEntry()>& account)
{
    static const char* const names[] = {"LOGNAME", "USER", "LNAME", "USERNAME"};
    for (const char* name : names) {
        // A variable that is set but empty counts as unset, and the search moves on.
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty())
            return value;
    }
    const AccountEntry entry = account();
    if (!entry.name.isEmpty())
        return entry.name;
    const QString none = QStringLiteral("Cannot determine the login name: none of LOGNAME, USER, LNAME, USERNAME is set");
    if (entry.user_id.isEmpty())
        throw VelmoraError(none + QStringLiteral(" and this system has no user database to ask."));
    throw VelmoraError(none + QStringLiteral(" and user id %1 has no entry in the user database.").arg(entry.user_id));
}

QString identity_text(const QString& node, const QString& user, const QString& machine)
{
    // Different parts can give the same text: "a-b", "c", "d" and "a", "b-c", "d" both become
    // "a-b-c-d".
    return node + u'-' + user + u'-' + machine;
}

QString windows_architecture(const QProcessEnvironment& environment)
{
    const QString wow64 = environment.value(QStringLiteral("PROCESSOR_ARCHITEW6432"));
    return wow64.isEmpty() ? environment.value(QStringLiteral("PROCESSOR_ARCHITECTURE")) : wow64;
}

QString machine_identity(const QProcessEnvironment& environment)
{
    // A change to any part or to their order changes the key derived from this text.
    return identity_text(node_name(), login_name(environment, current_account), machine_architecture(environment));
}
