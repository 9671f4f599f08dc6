#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// What a file host says about a file before any of its bytes are fetched: a HEAD request,
// redirects followed by hand so that credentials reach only the first request's origin.
struct DownloadProbe {
    int status = 0;          // of the last answer
    QString final_url;       // where the redirects led
    QList<std::pair<QByteArray, QByteArray>> headers;  // lower-case names, every answer in order
    qint64 length = -1;      // the last answer's Content-Length; -1 when missing
    bool ranges = false;     // the last answer has "Accept-Ranges: bytes"
    QByteArray etag;         // the last answer's strong ETag; empty when none or weak
    QByteArray last_modified;  // the last answer's Last-Modified; empty when none
};

// Throws HttpError when no answer came (within `deadline_ms` for every hop together: a time-out),
// or the address or a redirect leads out of http/https, or the redirects go on and on; DownloadCancelled as soon as
// `keep_going` (asked every tenth of a second) says no.
DownloadProbe probe_download(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& origin_headers,
                             int connect_timeout_ms, const std::function<bool()>& keep_going = {},
                             int deadline_ms = 60000);
