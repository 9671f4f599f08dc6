#pragma once

#include "core/http_download.h"
#include "core/log_line.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

// One large file fetched over several connections at once, each over its own byte range,
// written in place into a `.part` file of the file's full size; a state file beside it lists
// the finished ranges, so that a later run fetches only what is missing.
struct RangedDownloadRequest {
    QString url;
    // Sent only to the exact origin (scheme, host, port) of `url`, never where a redirect leads.
    QList<std::pair<QByteArray, QByteArray>> origin_headers;
    QString part_path;
    QString state_path;
    int connections = 8;
    int connect_timeout_ms = 30000;
    // A connection that moves less than `minimum_rate` bytes/s over `stall_timeout_s` has stalled.
    int stall_timeout_s = 60;
    int minimum_rate = 1024;
    // For every answer of the first request together (redirects followed).
    int probe_deadline_ms = 60000;
    // After the host refused a connection: one more connection after each this many bytes
    // without a refusal, up to `connections`; twice as many after a climb the host refused.
    qint64 climb_back_bytes = 32 * 1024 * 1024;
    int first_retry_delay_ms = 1000;  // doubles with every retry of a range
    // Files smaller than this are not worth more than one stream.
    qint64 minimum_size = 8 * 1024 * 1024;
    // The start of the file kept by an earlier single stream, with the ETag it came with: used
    // when there is no state file.
    qint64 kept_prefix = 0;
    QByteArray kept_validator;
    // Once the size and what is missing are known, before any byte is written; false stops the
    // download (DownloadCancelled) with nothing changed.
    std::function<bool(qint64 size, qint64 missing)> on_plan;
    // (bytes held, size), often; false stops the download (DownloadCancelled), keeping the state.
    // Called with (0, -1) while the size is not known yet.
    std::function<bool(qint64 held, qint64 size)> progress;
    TextSink log;
};

struct RangedDownloadResult {
    // false: the host offers no ranges (or they were not worth it, or it broke its word about
    // them); the file is to be fetched as one stream, continuing after `kept_prefix` bytes of
    // the `.part` when `kept_validator` is set.
    bool done = false;
    int status = 0;          // of the last answer to the first request (redirects followed)
    QString final_url;
    // Header names in lower case, of the first request's answers (redirects first).
    QList<std::pair<QByteArray, QByteArray>> headers;
    qint64 size = -1;
    QByteArray sha256;       // hex, lower case, of the whole `.part`, when done
    qint64 fetched = 0;      // bytes received in this run
    qint64 kept_prefix = 0;
    QByteArray kept_validator;

    QByteArray header(const QByteArray& lower_case_name) const;
};

// The download stopped part-way; what it wrote is kept for the next run.
class DownloadInterrupted : public VelmoraError {
public:
    enum class Cause { Network, Disk };
    DownloadInterrupted(Cause cause, const QString& message, qint64 held)
        : VelmoraError(message), cause_(cause), held_(held) {}
    Cause cause() const { return cause_; }
    qint64 held() const { return held_; }

private:
    Cause cause_;
    qint64 held_;
};

// Asks the file's size and range support (HEAD, redirects followed by hand, http and https
// only), then fetches it in up to `connections` ranges; the SHA-256 is taken as the file fills.
// A host that answers one range with other bytes gets that range asked again; one that keeps doing
// so gets the missing ranges asked over one connection, the finished ones kept; one that lies
// there too, sends parts without an ETag (or Last-Modified), or describes the file differently
// from one request to the next, gets one stream. Throws DownloadCancelled, DownloadInterrupted, HttpError
// when the first request got no answer.
RangedDownloadResult ranged_download(const RangedDownloadRequest& request);

// A connection count from the text of a setting: 1 to 16, `fallback` when empty or not a number.
int download_connections(const QString& setting, int fallback = 8);

// Turns the state of an interrupted ranged download into the start of the file a single stream
// can continue: the `.part` is cut after the complete prefix and the state file removed.
// Returns (prefix, ETag); (0, empty) when there is no usable state.
std::pair<qint64, QByteArray> collapse_ranged_state(const QString& part_path, const QString& state_path);
