#pragma once

#include "core/http_error_kind.h"

#include <curl/curl.h>

#include <memory>

// What every download transfer of ours allows. Redirects are followed by hand, so that
// credentials stay with their origin; and only http and https are spoken, for the first address
// and for every redirect: file://, gopher://, dict:// … would let a download host read local
// files or send chosen bytes to any local port.
inline void restrict_to_web(CURL* h)
{
    curl_easy_setopt(h, CURLOPT_USERAGENT, "velmora-installer");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A new transfer handle, libcurl's global state set up by the first one.
inline CurlHandle new_curl_handle()
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw HttpError(HttpError::Kind::Other, QStringLiteral("cannot start an HTTP request"));
    return curl;
}
