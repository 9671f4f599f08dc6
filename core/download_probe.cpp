#include "core/download_probe.h"

#include "core/http_download.h"
#include "core/http_error_kind.h"
#include "core/watched_perform.h"
#include "core/web_transfer_rules.h"

#include <QElapsedTimer>

#include <curl/curl.h>

#include <memory>

namespace {

constexpr int max_redirects = 10;

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<QList<std::pair<QByteArray, QByteArray>>*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/"))
        answer->clear();
    else if (const qsizetype colon = line.indexOf(':'); colon > 0)
        answer->append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    return size * count;
}

QByteArray value_of(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

QString no_answer_message(int deadline_ms)
{
    return QStringLiteral("the server did not answer within %1 s").arg(deadline_ms / 1000.0, 0, 'g', 3);
}

}  // namespace

bool same_origin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == u"https" ? 443 : 80); };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && port(a) == port(b);
}

DownloadProbe probe_download(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& origin_headers,
                             int connect_timeout_ms, const std::function<bool()>& keep_going, int deadline_ms)
{
    const CurlHandle curl = new_curl_handle();
    CURL* h = curl.get();
    QList<std::pair<QByteArray, QByteArray>> answer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    restrict_to_web(h);
    const std::function<bool()> cancelled = [&keep_going] { return keep_going && !keep_going(); };
    // One deadline for the whole chain of redirects: a silent host fails in that time, however
    // many hops lead to it.
    QElapsedTimer clock;
    clock.start();

    DownloadProbe probe;
    const QUrl origin(url);
    QString at = url;
    for (int hop = 0;; ++hop) {
        const QUrl here(at);
        if (here.scheme() != u"http" && here.scheme() != u"https")
            throw HttpError(HttpError::Kind::Other, u"refusing to follow a redirect to "_qs + here.scheme()
                                                        + u": only http and https are fetched"_qs);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
        if (same_origin(here, origin))
            for (const auto& [name, value] : origin_headers)
                list.reset(curl_slist_append(list.release(), QByteArray(name + ": " + value).constData()));
        const QByteArray bytes = at.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, bytes.constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        const qint64 left_ms = deadline_ms - clock.elapsed();
        if (left_ms <= 0)
            throw HttpError(HttpError::Kind::Timeout, no_answer_message(deadline_ms));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left_ms));
        error_buffer[0] = 0;
        const CURLcode code = watched_perform(h, cancelled);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (code == CURLE_ABORTED_BY_CALLBACK)
            throw DownloadCancelled(QStringLiteral("Download cancelled"));
        if (code == CURLE_OPERATION_TIMEDOUT && clock.elapsed() + 100 >= deadline_ms)
            throw HttpError(HttpError::Kind::Timeout, no_answer_message(deadline_ms));
        if (code != CURLE_OK)
            throw HttpError(http_error_kind(code), error_buffer[0] ? QString::fromUtf8(error_buffer)
                                                                   : QString::fromUtf8(curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        probe.status = int(status);
        probe.final_url = at;
        probe.headers += answer;
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (!(status >= 300 && status < 400 && location))
            break;
        if (hop >= max_redirects)
            throw HttpError(HttpError::Kind::Other, QStringLiteral("too many redirects"));
        at = QString::fromUtf8(location);
    }
    bool known = false;
    const qint64 length = value_of(answer, "content-length").toLongLong(&known);
    probe.length = known && length >= 0 ? length : -1;
    probe.ranges = value_of(answer, "accept-ranges").trimmed().toLower() == "bytes";
    const QByteArray etag = value_of(answer, "etag");
    probe.etag = etag.startsWith("W/") ? QByteArray() : etag;
    probe.last_modified = value_of(answer, "last-modified");
    return probe;
}
