#include "launcher/server/port_check.h"

#include <QFileInfo>
#include <QProcess>

QList<PortHolder> port_holders(quint16 port)
{
    // macOS keeps no /proc; lsof, part of every installation, tells who listens where.
    QProcess lsof;
    lsof.start(QStringLiteral("/usr/sbin/lsof"),
               {QStringLiteral("-nP"), QStringLiteral("-iTCP:") + QString::number(port),
                QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-Fpc")});
    QList<PortHolder> holders;
    if (!lsof.waitForFinished(3000)) {
        lsof.kill();
        lsof.waitForFinished(1000);
        return holders;
    }
    // One "p{pid}" line per process, followed by its "c{command}" line.
    for (const QByteArray& line : lsof.readAllStandardOutput().split('\n')) {
        if (line.startsWith('p'))
            holders.append({line.mid(1).toLongLong(), QString()});
        else if (line.startsWith('c') && !holders.isEmpty())
            holders.last().program = QFileInfo(QString::fromUtf8(line.mid(1))).fileName();
    }
    return holders;
}
