#include "core/web_origin.h"

#include <QUrl>

namespace {

struct Origin {
    QString scheme;
    QString host;
    int port = -1;
    bool operator==(const Origin&) const = default;
};

int default_port(const QString& scheme)
{
    // Without a known default the port stays -1, so two such addresses without a port still
    // compare equal.
    return scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
}

Origin origin_of(const QString& address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return {scheme, url.host().toLower(), url.port(default_port(scheme))};
}

}  // namespace

bool same_origin(const QString& a, const QString& b)
{
    const Origin first = origin_of(a);
    // Checking `first` alone is enough: equality carries its non-empty scheme and host over to
    // `b`.
    return !first.scheme.isEmpty() && !first.host.isEmpty() && first == origin_of(b);
}

bool is_web_address(const QString& url)
{
    const Origin origin = origin_of(url);
    return (origin.scheme == u"http" || origin.scheme == u"https") && !origin.host.isEmpty();
}
