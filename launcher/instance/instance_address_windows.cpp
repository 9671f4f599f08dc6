/*
 * Builds one id from the session number and a hash of the user name and uses it in both the lock
 * file and the pipe name, so the two belong together. A connected pipe is matched to a process by
 * its server's process id.
 */
#include "launcher/instance/instance_address.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <windows.h>

InstanceAddress instance_address()
{
    // Pipe names are seen by every session on the machine: the user and the session go in.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257];
    DWORD length = 257;
    const QString name = GetUserNameW(user, &length) ? QString::fromWCharArray(user) : QString();
    // Sixteen hex digits whatever the user name holds: session 2 gives "2-" and those digits.
    const QString id = QString::number(session) + u'-'
                       + QString::fromLatin1(
                           QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (folder.isEmpty())
        return {};
    return {QDir(folder).filePath(QStringLiteral("velmora-launcher-") + id + QStringLiteral(".lock")),
            QStringLiteral("velmora-launcher-") + id};
}

bool socket_served_by(const QLocalSocket& socket, qint64 pid)
{
    ULONG server = 0;
    // A failed query counts as no match.
    return GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &server)
           && qint64(server) == pid;
}
