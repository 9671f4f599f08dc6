#include "core/http_download.h"
#include "core/http_error_kind.h"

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
};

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
        const qsizetype room = 65536 - t->result->error_body.size();
        if (room > 0)
            t->result->error_body.append(data, std::min<qsizetype>(room, qsizetype(bytes)));
        return bytes;
    }
    if (!t->answer_announced) {
        t->answer_announced = true;
        if (t->request->on_answer && !t->request->on_answer(int(status), t->answer_headers)) {
            t->cancelled = true;
            return 0;
        }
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

constexpr int cancel_check_ms = 100;

// curl_easy_perform asks the progress callback only about once a second while nothing moves
// (a host that accepts and stays silent); driven here, a cancel is seen within a tenth.
CURLcode perform(CURL* easy, Transfer& transfer)
{
    const auto& cancelled = transfer.request->cancelled;
    if (!cancelled)
        return curl_easy_perform(easy);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return curl_easy_perform(easy);
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;
            break;
        }
        if (cancelled()) {
            transfer.cancelled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, cancel_check_ms, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return code;
}

}  // namespace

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
    // A first plain request makes sure libcurl's global state is set up.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw HttpError(HttpError::Kind::Other, QStringLiteral("cannot start an HTTP request"));
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    const auto add = [&headers](const QByteArray& name, const QByteArray& value) {
        headers.reset(curl_slist_append(headers.release(), QByteArray(name + ": " + value).constData()));
    };
    for (const auto& [name, value] : request.headers)
        add(name, value);
    // libcurl sends custom headers to every host; the origin's own go only to its host, which
    // redirects are followed by hand for.
    const QString origin_host = QUrl(request.url).host();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> origin(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.origin_headers)
        origin.reset(curl_slist_append(origin.release(), QByteArray(name + ": " + value).constData()));
    if (request.resume_from > 0 && !request.if_range.isEmpty())
        add("If-Range", request.if_range);

    DownloadResult result;
    Transfer transfer;
    transfer.curl = h;
    transfer.out = &out;
    transfer.result = &result;
    transfer.progress = &progress;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.stall_timeout_s));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "velmora-installer");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    // A plain range, not libcurl's resume: that one fails outright on a 200, which is the
    // server's right answer when If-Range no longer matches (the whole file follows).
    const QByteArray range = QByteArray::number(request.resume_from) + '-';
    if (request.resume_from > 0)
        curl_easy_setopt(h, CURLOPT_RANGE, range.constData());

    QString url = request.url;
    for (int hop = 0;; ++hop) {
        const QByteArray url_bytes = url.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, url_bytes.constData());
        curl_slist* list = headers.get();
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> combined(nullptr, &curl_slist_free_all);
        if (origin && QUrl(url).host() == origin_host) {
            for (curl_slist* item = headers.get(); item; item = item->next)
                combined.reset(curl_slist_append(combined.release(), item->data));
            for (curl_slist* item = origin.get(); item; item = item->next)
                combined.reset(curl_slist_append(combined.release(), item->data));
            list = combined.get();
        }
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        error_buffer[0] = 0;
        const CURLcode code = perform(h, transfer);
        if (transfer.cancelled)
            throw DownloadCancelled(QStringLiteral("Download cancelled"));
        if (!transfer.write_error.isEmpty())
            throw VelmoraError(QStringLiteral("Cannot write the download: ") + transfer.write_error);
        if (code != CURLE_OK) {
            const QString detail = error_buffer[0] ? QString::fromUtf8(error_buffer)
                                                   : QString::fromUtf8(curl_easy_strerror(code));
            throw HttpError(http_error_kind(code), detail);
        }
        result.status = int(status_now(h));
        result.final_url = url;
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        const bool redirect = result.status >= 300 && result.status < 400 && location;
        if (!redirect)
            break;
        if (hop >= 10)
            throw HttpError(HttpError::Kind::Other, QStringLiteral("too many redirects"));
        url = QString::fromUtf8(location);
        result.error_body.clear();
    }
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    result.content_length = length >= 0 ? qint64(length) : -1;
    return result;
}
