#pragma once

#include <curl/curl.h>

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
