#pragma once

#include "core/http_client.h"
#include "core/web_origin.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

inline constexpr qint64 installer_file_body_limit = 4LL * 1000 * 1000 * 1000;
// Twice the model's nominal 2.49 GB: a body without a length beyond that is no model.
inline constexpr qint64 model_body_limit = 2LL * 2490 * 1000 * 1000;

struct DownloadRequest {
    QString url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Sent only to the origin of `url` (scheme, host and port), never to another one that a
    // redirect leads to (a token).
    QList<std::pair<QByteArray, QByteArray>> origin_headers;
    qint64 resume_from = 0;  // > 0: ask for the bytes from there on ("Range")
    QByteArray if_range;     // with resume_from: the validator the kept bytes came with
    int connect_timeout_ms = 30000;
    // A transfer that moves less than `minimum_rate` bytes/s over this long is given up: a
    // trickle is a stall too.
    int stall_timeout_s = 60;
    int minimum_rate = 1024;
    // The most body bytes taken from an answer that announces no length (one that does is held
    // to its length): a host that sends without end cannot fill the disk.
    qint64 body_limit = installer_file_body_limit;
    // Called once for each 200/206 answer, when its headers are in and before its first body
    // byte reaches the device (names in lower case): the caller may rewind the device when a
    // resume got the whole file (200), or refuse the body by returning false, which stops the
    // transfer with DownloadCancelled.
    std::function<bool(int status, const QList<std::pair<QByteArray, QByteArray>>& headers)> on_answer;
    // Asked several times a second whatever the connection is doing (resolving, connecting,
    // waiting for an answer, reading one); true stops the transfer with DownloadCancelled.
    std::function<bool()> cancelled;
};

struct DownloadResult {
    int status = 0;                // of the last answer
    qint64 content_length = -1;    // of the last answer's body; -1 unknown
    qint64 bytes_written = 0;      // body bytes written to the device
    QString final_url;
    // Header names in lower case, of every answer in order (redirects first).
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray error_body;         // a non-2xx answer's body (the first 64 KiB), never written out

    bool ok() const { return status == 200 || status == 206; }
    // The value of the header in the last answer that has it; empty when none has.
    QByteArray header(const QByteArray& lower_case_name) const;
};

// Reports (bytes of this answer received so far, its announced size or -1); returning false
// stops the transfer with DownloadCancelled. Called often: keep it cheap.
using DownloadProgress = std::function<bool(qint64 received, qint64 total)>;

class DownloadCancelled : public VelmoraError {
public:
    using VelmoraError::VelmoraError;
};

// An address as a log line or a message shows it: without its query and fragment, where a signed
// address carries its signature.
QString shown_address(const QString& url);

// Fetches `request.url`, following up to 10 redirects, over http and https only, and writes the
// body of a 200 or 206 answer to `out` as it arrives; any other answer's body is kept in the
// result instead. A 206 must be the part asked for: from `resume_from` to the end of the file.
// Throws HttpError when no answer came, the transfer broke off (the bytes written so far stay
// written), a redirect led elsewhere than http(s), a body outgrew its length or limit, or a
// 206 was not the part asked for; VelmoraError when `out` refused bytes; DownloadCancelled when
// `progress` said stop.
DownloadResult http_download(const DownloadRequest& request, QIODevice& out,
                             const DownloadProgress& progress = {});
