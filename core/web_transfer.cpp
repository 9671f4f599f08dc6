/*
 * Prepares libcurl handles and walks redirects one request at a time. A handle from
 * new_web_transfer goes to follow_redirects, which sets the address and headers, lets `send`
 * perform the request, then reads the status and the next address back from the same handle.
 * `send` must therefore perform on that very handle. Result codes become HttpError through
 * transfer_error, which prefers the text in the error buffer given at creation.
 */
#include "core/web_transfer.h"

#include "core/web_origin.h"

#include <QUrl>

namespace {

// file://, gopher://, dict:// … would let a host read local files or send chosen bytes to any
// local port, from the first address or from a redirect.
constexpr const char* web_protocols = "http,https";

// Hop 0 is the caller's own address, shown without query, fragment and user info, since these can
// carry credentials. For a redirect only the scheme is named.
QString refusal(const QString& address, int hop)
{
    const QString scheme = QUrl(address).scheme();
    if (hop > 0)
        return QStringLiteral("refused a redirect to a %1: address; only http and https are followed").arg(scheme);
    return QStringLiteral("refused the address \"%1\": only absolute http and https addresses are fetched")
        .arg(QUrl(address).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString());
}

long status_of(CURL* h)
{
    // Stays 0 when no response has arrived.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}  // namespace

CurlHandle new_web_transfer(const WebTransferLimits& limits, char* error_buffer)
{
    // A function-local static, so threads that ask for their first handle together still
    // initialise libcurl once.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    CurlHandle curl(curl_easy_init());
    if (!curl)
        throw HttpError(HttpError::Kind::Other, QStringLiteral("cannot start an HTTP request"));
    CURL* h = curl.get();
    // libcurl keeps the pointer, so the buffer must stay alive while the handle is in use. An
    // empty first byte tells transfer_error that there is no detailed message.
    error_buffer[0] = 0;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, web_protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, web_protocols);
    // Redirects are followed by hand (follow_redirects), so that credentials stay with their origin.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, limits.user_agent);
    if (limits.connect_timeout_ms > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    // The two options work as a pair: with 1000 bytes/s and 30 s, a transfer that stays slower
    // than that for 30 s ends with CURLE_OPERATION_TIMEDOUT, which http_error_kind reports as
    // Timeout.
    if (limits.stall_timeout_s > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.minimum_rate);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
    }
    if (limits.buffer_size > 0)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, limits.buffer_size);
    return curl;
}

HeaderList header_list(const WebHeaders& headers)
{
    HeaderList list;
    // curl_slist_append copies the line, so the temporary may go, and returns the head of the
    // list, which `list` owns again.
    for (const auto& [name, value] : headers)
        list.reset(curl_slist_append(list.release(), QByteArray(name + ": " + value).constData()));
    return list;
}

HttpError::Kind http_error_kind(int curl_code)
{
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    // A certificate or handshake that fails is a connection that could not be made.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return HttpError::Kind::Connect;
    // A cancelled transfer, CURLE_ABORTED_BY_CALLBACK, ends up here too.
    default:
        return HttpError::Kind::Other;
    }
}

HttpError transfer_error(CURLcode code, const char* error_buffer)
{
    return HttpError(http_error_kind(code), error_buffer && error_buffer[0] ? QString::fromUtf8(error_buffer)
                                                                           : QString::fromUtf8(curl_easy_strerror(code)));
}

QString follow_redirects(CURL* h, const QString& url, const WebHeaders& everywhere, const WebHeaders& origin_only,
                         const std::function<void(const QString& address)>& send, bool follow)
{
    // The list must not outlive its use: the handle forgets it however `send` ends.
    struct Forget {
        CURL* h;
        ~Forget() { curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr); }
    } forget{h};
    QString at = url;
    for (int hop = 0;; ++hop) {
        if (!is_web_address(at))
            throw HttpError(HttpError::Kind::Other, refusal(at, hop));
        HeaderList list = header_list(everywhere);
        // Compared with the first address, not the previous one: on a path from A to B and back to
        // A, B never gets `origin_only`, but A gets it both times.
        if (same_origin(url, at))
            for (const auto& [name, value] : origin_only)
                list.reset(curl_slist_append(list.release(), QByteArray(name + ": " + value).constData()));
        // libcurl copies the URL but keeps only a pointer to the header list, so `list` has to
        // live through `send` and be unset before this round ends.
        const QByteArray bytes = at.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, bytes.constData());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        send(at);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        const long status = status_of(h);
        // libcurl resolves a relative Location to an absolute address here even though it does not
        // follow it. The string belongs to the handle, so it is copied into `at` before the next
        // request.
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        // A 3xx answer without a target, such as 304, is a final answer and not an error.
        if (!follow || !(status >= 300 && status < 400 && location))
            return at;
        // `hop` is the number of redirects already followed: with a limit of 10, the answers of
        // hops 0 to 9 may lead on, and a redirect from the eleventh request throws.
        if (hop >= web_redirect_limit)
            throw HttpError(HttpError::Kind::Other,
                            QStringLiteral("too many redirects (more than %1)").arg(web_redirect_limit));
        at = QString::fromUtf8(location);
    }
}
