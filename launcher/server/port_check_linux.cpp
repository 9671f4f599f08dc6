#include "launcher/server/port_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

namespace {

// The inodes of the sockets listening on `port` in one of /proc/net/tcp{,6}.
void listening_inodes(const QString& table, quint16 port, QSet<QByteArray>& inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine();  // the column names
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10 || fields[3] != "0A")  // 0A: listening
            continue;
        const QByteArray local = fields[1];
        bool ok = false;
        const uint local_port = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (ok && local_port == port)
            inodes.insert(fields[9]);
    }
}

QString program_of(const QString& process_dir)
{
    const QString exe = QFileInfo(process_dir + QStringLiteral("/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(process_dir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromUtf8(comm.readAll().trimmed());
    return {};
}

}  // namespace

QList<PortHolder> port_holders(quint16 port)
{
    QSet<QByteArray> inodes;
    listening_inodes(QStringLiteral("/proc/net/tcp"), port, inodes);
    listening_inodes(QStringLiteral("/proc/net/tcp6"), port, inodes);
    QList<PortHolder> holders;
    if (inodes.isEmpty())
        return holders;
    QSet<QString> targets;
    for (const QByteArray& inode : inodes)
        targets.insert(QStringLiteral("socket:[") + QString::fromLatin1(inode) + u']');
    // Only the processes whose descriptors we may read answer: ours, and all of them for root.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (targets.isEmpty())
            break;
        bool numeric = false;
        const qint64 number = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = QStringLiteral("/proc/") + pid;
        const QString fd_dir = dir + QStringLiteral("/fd/");
        const QStringList entries = QDir(fd_dir).entryList(QDir::System | QDir::NoDotAndDotDot);
        bool holds = false;
        for (const QString& fd : entries) {
            char target[64];
            const ssize_t n = ::readlink(QFile::encodeName(fd_dir + fd).constData(), target, sizeof target);
            if (n > 0 && targets.remove(QString::fromLatin1(target, n)))
                holds = true;
        }
        if (holds)
            holders.append({number, program_of(dir)});
    }
    // Sockets of processes we may not look into (another user's) are still someone's.
    if (!targets.isEmpty())
        holders.append(PortHolder{});
    return holders;
}
