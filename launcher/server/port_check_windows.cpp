#include "launcher/server/port_check.h"

#include <QFileInfo>

// clang-format off: winsock2 before windows.h
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

namespace {

QString program_of(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    QString name;
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        name = QFileInfo(QString::fromWCharArray(path, int(size))).fileName();
    CloseHandle(process);
    return name;
}

// The owners of the listening sockets on `port` in one address family's table.
template <typename Table>
void listeners(ULONG family, quint16 port, QList<PortHolder>& holders)
{
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<char> buffer(size);
    if (size == 0
        || GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        // An owner of 0 is a system that does not tell (Wine does so for every socket): such a
        // row names nobody, and must not count as a program other than the server.
        if (ntohs(u_short(row.dwLocalPort)) == port && row.dwOwningPid != 0)
            holders.append({qint64(row.dwOwningPid), program_of(row.dwOwningPid)});
    }
}

}  // namespace

QList<PortHolder> port_holders(quint16 port)
{
    QList<PortHolder> holders;
    listeners<MIB_TCPTABLE_OWNER_PID>(AF_INET, port, holders);
    listeners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port, holders);
    return holders;
}
