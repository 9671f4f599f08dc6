#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

// Asks the started server for its root page until it answers HTTP at all (any status), so the
// user learns when it is ready rather than only that its process exists.
class ReadinessProbe : public QObject {
    Q_OBJECT
public:
    explicit ReadinessProbe(QObject* parent = nullptr);

    void start(const QUrl& url);
    void stop();
    // Asks again, at the same address, after an answer that did not count.
    void resume();

signals:
    void reachable();

private:
    void poll();

    QNetworkAccessManager network_;
    QTimer timer_;
    QUrl url_;
    QPointer<QNetworkReply> reply_;
};

// The address a client on this machine uses for a server bound to `host`: a wildcard bind is
// reached through the loopback address.
QUrl probe_url(const QString& host, const QString& port);
