#pragma once

#include <curl/curl.h>

#include <functional>

// Runs one transfer to its end like curl_easy_perform, asking `cancelled` every tenth of a
// second whatever the connection is doing: curl_easy_perform asks its progress callback only
// about once a second while nothing moves (a host that accepts and stays silent). A cancel ends
// the transfer with CURLE_ABORTED_BY_CALLBACK. Without `cancelled`, plain curl_easy_perform.
CURLcode watched_perform(CURL* easy, const std::function<bool()>& cancelled);
