/*
 * A timer sends one GET at a time; a finished reply with an HTTP status stops the timer and emits
 * reachable(), while one without leaves it running for the next try.
 */
#include "launcher/server/readiness_probe.h"

#include "core/server_readiness.h"

#include <QNetworkReply>
#include <QNetworkRequest>

ReadinessProbe::ReadinessProbe(QObject* parent) : QObject(parent)
{
    timer_.setInterval(readiness_interval_ms);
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
        // Disconnected first, since abort() emits finished() at once and the handler could still
        // report a stopped probe as reachable.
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
        // Deleting the reply also clears the QPointer reply_, which lets poll() ask again.
        reply->deleteLater();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            timer_.stop();
            emit reachable();
        }
    });
}

QUrl probe_url(const QString& host, const QString& port)
{
    return readiness_url(host, port);
}
