#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <utility>

// The one place where a libcurl transfer of ours is set up and its redirects are followed;
// the HTTP client, the single-stream download, the probe and the ranged download all use it.

inline constexpr int web_redirect_limit = 10;

// What a transfer allows beyond the rules every transfer keeps. A zero leaves libcurl's own.
struct WebTransferLimits {
    const char* user_agent = "velmora-installer";
    long connect_timeout_ms = 0;
    // Moving less than `minimum_rate` bytes/s for `stall_timeout_s` seconds ends the transfer:
    // a trickle is a stall too.
    long minimum_rate = 0;
    long stall_timeout_s = 0;
    long buffer_size = 0;  // bytes handed to the write callback at once, at most
};

struct CurlCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

using WebHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A new transfer handle (libcurl's global state set up by the first one) that speaks only http
// and https, follows no redirect on its own, raises no signal (so time-outs are safe on any
// thread) and writes libcurl's words about a failure into `error_buffer` (CURL_ERROR_SIZE bytes).
// Proxies come from http_proxy / https_proxy / no_proxy and certificates are checked against the
// system's store, as libcurl does by default: nothing here turns either off.
CurlHandle new_web_transfer(const WebTransferLimits& limits, char* error_buffer);

// libcurl's list of "Name: value" lines, in order.
HeaderList header_list(const WebHeaders& headers);

// What a libcurl result code means to a caller: a time-out, a connection that could not be
// made (TLS failures included), or anything else.
HttpError::Kind http_error_kind(int curl_code);

// The failure of a transfer, in libcurl's words.
HttpError transfer_error(CURLcode code, const char* error_buffer);

// Follows `url` through its redirects by hand, over http and https only, at most
// `web_redirect_limit` of them (none when `follow` is false): for each address it sets the
// handle's URL and headers (`everywhere`, and `origin_only` when the address has the origin of
// `url`) and calls `send`, which performs the request and throws when it got no answer. Returns
// the address of the last answer. Throws HttpError before any request to an address that is
// not http(s), and when the redirects go on and on.
QString follow_redirects(CURL* h, const QString& url, const WebHeaders& everywhere, const WebHeaders& origin_only,
                         const std::function<void(const QString& address)>& send, bool follow = true);
