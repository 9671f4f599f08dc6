#include "launcher/server/port_check.h"

#include <QHostAddress>
#include <QTcpServer>

namespace {

QHostAddress bind_address(const QString& host)
{
    const QString h = host.trimmed();
    if (h.isEmpty() || h == u"0.0.0.0")
        return QHostAddress(QHostAddress::AnyIPv4);
    if (h == u"localhost")
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(h);
}

}  // namespace

bool port_is_taken(const QString& host, const QString& port)
{
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    const QHostAddress address = bind_address(host);
    if (!ok || number <= 0 || number > 65535 || address.isNull())
        return false;
    // Bound the way the server binds (address reuse on, as Python's HTTP servers have it), so a
    // port left in TIME_WAIT by the last run counts as free, and a listening one as taken.
    QTcpServer probe;
    if (probe.listen(address, quint16(number)))
        return false;
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}

QString describe_holders(const QList<PortHolder>& holders)
{
    QStringList named;
    for (const PortHolder& h : holders) {
        if (h.pid <= 0)
            continue;
        const QString text = (h.program.isEmpty() ? QStringLiteral("a program") : h.program)
                             + QStringLiteral(" (process ") + QString::number(h.pid) + u')';
        if (!named.contains(text))
            named << text;
    }
    return named.isEmpty() ? QStringLiteral("another program") : named.join(QStringLiteral(", "));
}
