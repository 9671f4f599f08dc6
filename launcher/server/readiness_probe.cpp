#include "launcher/server/readiness_probe.h"

#include <QNetworkReply>
#include <QNetworkRequest>

ReadinessProbe::ReadinessProbe(QObject* parent) : QObject(parent)
{
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, &ReadinessProbe::poll);
}

void ReadinessProbe::start(const QUrl& url)
{
    stop();
    url_ = url;
    if (url_.isValid())
        timer_.start();
}

void ReadinessProbe::stop()
{
    timer_.stop();
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void ReadinessProbe::resume()
{
    if (url_.isValid())
        timer_.start();
}

void ReadinessProbe::poll()
{
    if (reply_)
        return;  // the previous question is still open
    QNetworkRequest request(url_);
    request.setTransferTimeout(2000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            timer_.stop();
            emit reachable();
        }
    });
}

QUrl probe_url(const QString& host, const QString& port)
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
