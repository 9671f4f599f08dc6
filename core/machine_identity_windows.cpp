#include "core/machine_identity.h"

#include <windows.h>

#include <vector>

QString node_name()
{
    // The DNS host name: what the server's Python gets from socket.gethostname() here.
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size);
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size))
        return {};
    return QString::fromWCharArray(buffer.data(), qsizetype(size));
}

QString machine_architecture(const QProcessEnvironment& environment)
{
    return windows_architecture(environment);
}

AccountEntry current_account()
{
    // Windows has no user database that names a login: only the environment does (USERNAME).
    return {};
}
