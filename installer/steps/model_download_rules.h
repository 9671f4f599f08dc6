#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <optional>
#include <utility>

// The language model's file on the Hugging Face host `endpoint`.
QString model_download_url(const QString& endpoint);

// Room left on the volume beyond the model itself, so that the installation can still finish.
constexpr qint64 model_space_reserve = 100LL * 1024 * 1024;

// The model step's share of the whole progress bar: 0 to 70 %, its status text with the rate
// and the time left, and a fuller line with the bytes for a terminal. Block reports come far
// more often than anyone can read them, so a report is passed on at a new whole percent (and
// the very first one, so the bar moves at once), or when a second has gone by, so that the rate
// and the time left stay fresh on a slow line.
class ModelDownloadProgress {
public:
    struct Report {
        double value;    // of the whole bar
        QString status;  // "Download model: {percent}% — {MB/s}, {time left}"
        int percent;     // whole percent of the file
        QString line;    // "Download model: {MB} of {MB} MB — {MB/s}, {time left}"
    };
    // `fetched` and `total` count the whole file; total <= 0 is unknown and shows nothing.
    // `now_ms` is any steady clock in milliseconds.
    std::optional<Report> next(qint64 fetched, qint64 total, qint64 now_ms);

private:
    int last_whole_ = -1;
    qint64 last_shown_ms_ = 0;
    std::deque<std::pair<qint64, qint64>> samples_;  // (ms, fetched) of the last few seconds
};

// "12.3 MB/s, 2 min 05 s left"; "measuring the speed" while there is no rate yet.
QString rate_and_time_left(double bytes_per_second, qint64 bytes_left);

// The SHA-256 in an X-Linked-Etag header value (hex, lower case), or empty when the value is
// not one.
QByteArray sha256_from_linked_etag(const QByteArray& value);

// Why the download does not start: the volume of `folder` lacks room.
QString disk_space_message(qint64 bytes_to_fetch, qint64 free_bytes, const QString& folder);

// An error answer: its status and the address that gave it, and for 401 without a token the
// likely cause.
QString model_http_error_message(int status, const QString& url, bool token_sent);

// Megabytes with one decimal digit, as the log shows sizes.
QString megabytes(qint64 bytes);
