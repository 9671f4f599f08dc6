#include "core/http_client.h"

#include "core/web_transfer.h"

#include <QElapsedTimer>

#include <curl/curl.h>

namespace {

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

}  // namespace

HttpResponse http_request(const HttpRequest& request)
{
    char error_buffer[CURL_ERROR_SIZE] = {};
    const CurlHandle curl = new_web_transfer({.user_agent = "velmora-launcher"}, error_buffer);
    CURL* h = curl.get();
    HttpResponse response;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (request.method == u"HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

    // The time-out holds for the whole exchange, however many redirects it takes.
    QElapsedTimer clock;
    clock.start();
    const auto send = [&](const QString&) {
        response.body.clear();  // a redirect's own body is not the answer
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, long(request.timeout_ms - clock.elapsed())));
        error_buffer[0] = 0;
        if (const CURLcode code = curl_easy_perform(h); code != CURLE_OK)
            throw transfer_error(code, error_buffer);
    };
    // The request's headers (a token) go only to the origin of its address.
    follow_redirects(h, request.url, {}, request.headers, send, request.follow_redirects);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    return response;
}
