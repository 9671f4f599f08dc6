/*
 * Asks for a file's headers without its body and reads a DownloadProbe out of the last answer.
 * follow_redirects() runs the send lambda for the hops of the chain, all on one curl handle, and
 * on_header() fills the shared `answer` list meanwhile. Each successful hop adds that list to
 * probe.headers; after the chain ends, `answer` still holds the last hop's headers, and the
 * remaining fields come from there.
 */
#include "core/download_probe.h"

#include "core/http_download.h"
#include "core/watched_perform.h"
#include "core/web_transfer.h"

#include <QElapsedTimer>

#include <curl/curl.h>

#include <memory>

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<QList<std::pair<QByteArray, QByteArray>>*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    // A status line begins a new answer, so the headers of the one before are dropped. Repeated
    // names stay as separate entries, of which value_of() returns the first.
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

DownloadProbe probe_download(const QString& url, const QList<std::pair<QByteArray, QByteArray>>& origin_headers,
                             int connect_timeout_ms, const std::function<bool()>& keep_going, int deadline_ms)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    const CurlHandle curl = new_web_transfer({.connect_timeout_ms = connect_timeout_ms}, error_buffer);
    CURL* h = curl.get();
    QList<std::pair<QByteArray, QByteArray>> answer;
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    const std::function<bool()> cancelled = [&keep_going] { return keep_going && !keep_going(); };
    // One deadline for the whole chain of redirects: a silent host fails in that time, however
    // many hops lead to it.
    QElapsedTimer clock;
    clock.start();

    DownloadProbe probe;
    const auto send = [&](const QString&) {
        const qint64 left_ms = deadline_ms - clock.elapsed();
        // This must stop here, since libcurl takes a time-out of 0 as no limit.
        if (left_ms <= 0)
            throw HttpError(HttpError::Kind::Timeout, no_answer_message(deadline_ms));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left_ms));
        // libcurl may fail without writing a message; an earlier hop's text must not show up then.
        error_buffer[0] = 0;
        const CURLcode code = watched_perform(h, cancelled);
        if (code == CURLE_ABORTED_BY_CALLBACK)
            throw DownloadCancelled(QStringLiteral("Download cancelled"));
        // A connect time-out gives the same code. With a deadline of 60000 ms, a failure at 10000
        // ms goes on to transfer_error(), one at 59950 ms counts as the deadline; the 100 ms
        // absorb differences between the two timers.
        if (code == CURLE_OPERATION_TIMEDOUT && clock.elapsed() + 100 >= deadline_ms)
            throw HttpError(HttpError::Kind::Timeout, no_answer_message(deadline_ms));
        if (code != CURLE_OK)
            throw transfer_error(code, error_buffer);
        probe.headers += answer;
    };
    probe.final_url = follow_redirects(h, url, {}, origin_headers, send);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    probe.status = int(status);
    bool known = false;
    // A missing or non-numeric value leaves `known` false, so a real length of 0 stays distinct
    // from -1.
    const qint64 length = value_of(answer, "content-length").toLongLong(&known);
    probe.length = known && length >= 0 ? length : -1;
    probe.ranges = value_of(answer, "accept-ranges").trimmed().toLower() == "bytes";
    const QByteArray etag = value_of(answer, "etag");
    probe.etag = etag.startsWith("W/") ? QByteArray() : etag;
    probe.last_modified = value_of(answer, "last-modified");
    return probe;
}
