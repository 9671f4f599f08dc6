#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The language model's file on the Hugging Face host `endpoint`.
QString model_download_url(const QString& endpoint);

// Room left on the volume beyond the model itself, so that the installation can still finish.
constexpr qint64 model_space_reserve = 100LL * 1024 * 1024;

// The model step's share of the whole progress bar: 0 to 70 %, and its status text. Block
// reports come far more often than a bar can show them, so only a new whole percent is passed
// on (and the very first report, so the bar moves at once).
class ModelDownloadProgress {
public:
    struct Report {
        double value;    // of the whole bar
        QString status;  // "Download model: {percent}%"
    };
    // `fetched` and `total` count the whole file; total <= 0 is unknown and shows nothing.
    std::optional<Report> next(qint64 fetched, qint64 total);

private:
    int last_whole_ = -1;
};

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
