// libcurl, loaded when a program first makes an HTTP request instead of when it starts.
//
// Linked in place of libcurl by a program whose start matters more than its first request (the
// launcher asks the web only when the user checks a token): libcurl and the libraries it needs
// (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH…) are a fifth of everything the dynamic loader maps
// and relocates before main(). Each function below has libcurl's own name and signature, so
// the code that uses curl does not know the difference; the first call opens the library, and
// every call goes on to libcurl's own function.
//
// When libcurl cannot be opened, requests fail the way libcurl's own failed initialisation
// does (no handle, CURLE_FAILED_INIT), and curl_easy_strerror says why.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

#ifdef __APPLE__
constexpr const char* library_name = "libcurl.4.dylib";
#else
constexpr const char* library_name = "libcurl.so.4";
#endif

struct Curl {
    bool loaded = false;
    std::string error;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

template <typename F>
bool find(void* library, const char* name, F& function, std::string& error)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function && error.empty())
        error = std::string(library_name) + " has no " + name;
    return function != nullptr;
}

const Curl& curl()
{
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            c.error = std::string("cannot load ") + library_name + (why ? std::string(": ") + why : std::string());
            return;
        }
        bool all = true;
        all &= find(library, "curl_global_init", c.global_init, c.error);
        all &= find(library, "curl_easy_init", c.easy_init, c.error);
        all &= find(library, "curl_easy_cleanup", c.easy_cleanup, c.error);
        all &= find(library, "curl_easy_perform", c.easy_perform, c.error);
        all &= find(library, "curl_easy_setopt", c.easy_setopt, c.error);
        all &= find(library, "curl_easy_getinfo", c.easy_getinfo, c.error);
        all &= find(library, "curl_easy_strerror", c.easy_strerror, c.error);
        all &= find(library, "curl_slist_append", c.slist_append, c.error);
        all &= find(library, "curl_slist_free_all", c.slist_free_all, c.error);
        all &= find(library, "curl_multi_init", c.multi_init, c.error);
        all &= find(library, "curl_multi_cleanup", c.multi_cleanup, c.error);
        all &= find(library, "curl_multi_add_handle", c.multi_add_handle, c.error);
        all &= find(library, "curl_multi_remove_handle", c.multi_remove_handle, c.error);
        all &= find(library, "curl_multi_perform", c.multi_perform, c.error);
        all &= find(library, "curl_multi_poll", c.multi_poll, c.error);
        all &= find(library, "curl_multi_info_read", c.multi_info_read, c.error);
        // The library stays open for the rest of the program: handles may live until its end.
        c.loaded = all;
    });
    return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    return curl().loaded ? curl().easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (curl().loaded)
        curl().easy_cleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

// An option's number says the type of its one argument.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = curl().easy_setopt(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = curl().easy_setopt(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = curl().easy_setopt(handle, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = curl().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    else
        result = curl().easy_setopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = curl().easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

const char* curl_easy_strerror(CURLcode code)
{
    if (curl().loaded)
        return curl().easy_strerror(code);
    return curl().error.c_str();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text)
{
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list)
{
    if (curl().loaded)
        curl().slist_free_all(list);
}

CURLM* curl_multi_init(void)
{
    return curl().loaded ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    return curl().loaded ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    return curl().loaded ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count, int timeout_ms,
                          int* ready)
{
    return curl().loaded ? curl().multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

}  // extern "C"
