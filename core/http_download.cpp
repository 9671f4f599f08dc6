#include "core/http_download.h"
#include "core/watched_perform.h"
#include "core/web_origin.h"
#include "core/web_transfer.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace {

struct Transfer {
    CURL* curl = nullptr;
    QIODevice* out = nullptr;
    DownloadResult* result = nullptr;
    QString write_error;
    const DownloadProgress* progress = nullptr;
    const DownloadRequest* request = nullptr;
    bool cancelled = false;
    bool answer_announced = false;  // on_answer ran for the answer being read
    QList<std::pair<QByteArray, QByteArray>> answer_headers;  // of the answer being read
    qint64 answer_bytes = 0;        // body bytes of the answer being read
    QString refusal;                // why the answer's body was refused
    bool error_body_full = false;   // the rest of a non-2xx body was not wanted
};

constexpr qsizetype error_body_limit = 65536;

QByteArray header_value(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

// A 206 is taken only as the part that was asked for: from `resume_from` to the end of the
// file, its length matching. Anything else would be stored as if it were that part.
QString partial_answer_problem(const QList<std::pair<QByteArray, QByteArray>>& headers, qint64 resume_from)
{
    const QByteArray range = header_value(headers, "content-range");
    if (resume_from <= 0)
        return QStringLiteral("the server sent a part of the file (HTTP 206, Content-Range: %1) "
                              "when the whole file was asked for")
            .arg(QString::fromLatin1(range));
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const auto match = pattern.match(QString::fromLatin1(range));
    bool length_known = false;
    const qint64 length = header_value(headers, "content-length").toLongLong(&length_known);
    if (match.hasMatch()) {
        const qint64 start = match.captured(1).toLongLong();
        const qint64 end = match.captured(2).toLongLong();
        const qint64 total = match.captured(3).toLongLong();
        if (start == resume_from && end == total - 1 && (!length_known || length == end - start + 1))
            return {};
    }
    return QStringLiteral("the server sent another part of the file than the one asked for "
                          "(bytes %1 to the end; it sent Content-Range: %2)")
        .arg(resume_from)
        .arg(QString::fromLatin1(range));
}

long status_now(CURL* curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const long status = status_now(t->curl);
    if (status != 200 && status != 206) {
        const qsizetype room = error_body_limit - t->result->error_body.size();
        if (room <= 0) {
            t->error_body_full = true;  // a body without end must not hold the run
            return 0;
        }
        t->result->error_body.append(data, std::min<qsizetype>(room, qsizetype(bytes)));
        return bytes;
    }
    if (!t->answer_announced) {
        t->answer_announced = true;
        if (t->request->on_answer && !t->request->on_answer(int(status), t->answer_headers)) {
            t->cancelled = true;
            return 0;
        }
        if (status == 206) {
            t->refusal = partial_answer_problem(t->answer_headers, t->request->resume_from);
            if (!t->refusal.isEmpty())
                return 0;
        }
    }
    t->answer_bytes += qint64(bytes);
    bool length_known = false;
    const qint64 length = header_value(t->answer_headers, "content-length").toLongLong(&length_known);
    if (length_known ? t->answer_bytes > length : t->answer_bytes > t->request->body_limit) {
        t->refusal = length_known
                         ? QStringLiteral("the server sent more than the %1 bytes it announced").arg(length)
                         : QStringLiteral("the server sent more than %1 bytes without announcing a length")
                               .arg(t->request->body_limit);
        return 0;
    }
    qsizetype done = 0;
    while (done < qsizetype(bytes)) {
        const qint64 written = t->out->write(data + done, qint64(bytes) - done);
        if (written <= 0) {
            t->write_error = t->out->errorString();
            return 0;  // libcurl stops with a write error
        }
        done += written;
    }
    t->result->bytes_written += qint64(bytes);
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->answer_headers.clear();
        t->answer_announced = false;
        t->answer_bytes = 0;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const std::pair<QByteArray, QByteArray> header{line.left(colon).trimmed().toLower(),
                                                       line.mid(colon + 1).trimmed()};
        t->answer_headers.append(header);
        t->result->headers.append(header);
    }
    return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancelled && t->request->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (!t->progress || !*t->progress)
        return 0;
    const long status = status_now(t->curl);
    if (status != 200 && status != 206)
        return 0;
    if (!(*t->progress)(qint64(now), total > 0 ? qint64(total) : -1)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Watched, a cancel is seen within a tenth of a second even while the host is silent.
CURLcode perform(CURL* easy, Transfer& transfer)
{
    const CURLcode code = watched_perform(easy, transfer.request->cancelled);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        transfer.cancelled = true;  // the watch or the progress callback said stop
    return code;
}

}  // namespace

QString shown_address(const QString& url)
{
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QByteArray DownloadResult::header(const QByteArray& lower_case_name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (it->first == lower_case_name)
            return it->second;
    return {};
}

DownloadResult http_download(const DownloadRequest& request, QIODevice& out,
                             const DownloadProgress& progress)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    const CurlHandle curl = new_web_transfer({.connect_timeout_ms = request.connect_timeout_ms,
                                              .minimum_rate = request.minimum_rate,
                                              .stall_timeout_s = request.stall_timeout_s,
                                              .buffer_size = 512L * 1024L},
                                             error_buffer);
    CURL* h = curl.get();

    WebHeaders headers = request.headers;
    if (request.resume_from > 0 && !request.if_range.isEmpty())
        headers.append({"If-Range", request.if_range});

    DownloadResult result;
    Transfer transfer;
    transfer.curl = h;
    transfer.out = &out;
    transfer.result = &result;
    transfer.progress = &progress;
    transfer.request = &request;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // A plain range, not libcurl's resume: that one fails outright on a 200, which is the
    // server's right answer when If-Range no longer matches (the whole file follows).
    const QByteArray range = QByteArray::number(request.resume_from) + '-';
    if (request.resume_from > 0)
        curl_easy_setopt(h, CURLOPT_RANGE, range.constData());

    // libcurl sends custom headers to every host; the origin's own go only to its origin
    // (scheme, host and port: another port may be another program, plain http may be read on
    // the way).
    const auto send = [&](const QString&) {
        result.error_body.clear();  // a redirect's body is not the answer's
        transfer.error_body_full = false;
        error_buffer[0] = 0;
        const CURLcode code = perform(h, transfer);
        if (transfer.cancelled)
            throw DownloadCancelled(QStringLiteral("Download cancelled"));
        if (!transfer.refusal.isEmpty())
            throw HttpError(HttpError::Kind::Other, transfer.refusal);
        if (!transfer.write_error.isEmpty())
            throw VelmoraError(QStringLiteral("Cannot write the download: ") + transfer.write_error);
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.error_body_full))
            throw transfer_error(code, error_buffer);
    };
    result.final_url = follow_redirects(h, request.url, headers, request.origin_headers, send);
    result.status = int(status_now(h));
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    result.content_length = length >= 0 ? qint64(length) : -1;
    return result;
}
