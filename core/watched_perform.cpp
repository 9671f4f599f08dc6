/*
 * Drives the easy handle through a private multi handle, so that control comes back between steps
 * and `cancelled` can be asked. When the multi handle cannot be set up, the transfer still runs,
 * but blocking and without that check.
 */
#include "core/watched_perform.h"

#include <memory>

namespace {
constexpr int cancel_check_ms = 100;
}

CURLcode watched_perform(CURL* easy, const std::function<bool()>& cancelled)
{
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
        // Looked at before `cancelled`, so a transfer that has just finished keeps its own result.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;
            break;
        }
        if (cancelled()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns early when a socket has something to do, so the wait does not slow a busy
        // transfer.
        curl_multi_poll(multi.get(), nullptr, 0, cancel_check_ms, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return code;
}
