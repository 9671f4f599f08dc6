/*
 * Answers the machine questions from uname and the account question from the password database; a
 * failed lookup shows as an empty string, not as an exception.
 */
#include "core/machine_identity.h"

#include <cerrno>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

QString node_name()
{
    utsname names{};
    return uname(&names) == 0 ? QString::fromLocal8Bit(names.nodename) : QString();
}

QString machine_architecture(const QProcessEnvironment&)
{
    utsname names{};
    return uname(&names) == 0 ? QString::fromLocal8Bit(names.machine) : QString();
}

AccountEntry current_account()
{
    // The real user id, as Python's getpass.getuser() asks for it.
    const uid_t uid = getuid();
    // The id is filled in before the lookup, so a caller can still name it when no entry is found.
    AccountEntry entry{QString::number(uid), QString()};
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; the buffer then starts at 16384 bytes.
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    passwd record{};
    passwd* found = nullptr;
    int error = 0;
    // Entries with long member lists can outgrow the suggested size.
    while ((error = getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    // A missing entry is no error: the call returns 0 and leaves found null.
    if (error == 0 && found && found->pw_name)
        entry.name = QString::fromLocal8Bit(found->pw_name);
    return entry;
}
