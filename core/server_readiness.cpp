#include "core/server_readiness.h"

QUrl readiness_url(const QString& host, const QString& port)
{
    QString h = host.trimmed();
    if (h.isEmpty() || h == u"0.0.0.0")
        h = QStringLiteral("127.0.0.1");
    else if (h == u"::")
        h = QStringLiteral("::1");
    bool ok = false;
    const int p = port.trimmed().toInt(&ok);
    if (!ok || p <= 0 || p > 65535)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(h);
    url.setPort(p);
    url.setPath(QStringLiteral("/"));
    return url;
}
