#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

struct HttpRequest {
    QString method = QStringLiteral("GET");  // "GET" or "HEAD"
    QString url;
    QList<std::pair<QByteArray, QByteArray>> headers;  // sent only to the origin of `url` (a token)
    int timeout_ms = 10000;  // the whole exchange: connecting and reading
    bool follow_redirects = true;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// A request that got no HTTP answer. The message describes the failure (libcurl's words) and
// never carries a header value.
class HttpError : public VelmoraError {
public:
    enum class Kind { Timeout, Connect, Other };
    HttpError(Kind kind, const QString& message) : VelmoraError(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Blocking HTTP through libcurl; callable from any thread. Follows up to 10 redirects over
// http and https when asked. Proxies come from the usual environment variables, as libcurl reads
// them.
HttpResponse http_request(const HttpRequest& request);
