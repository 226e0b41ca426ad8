// libcurl, loaded when the first request or address is made rather than when
// the program starts. libcurl and the two dozen libraries it needs (TLS,
// Kerberos, LDAP, SSH, IDN, HTTP/2, compression) take several milliseconds to
// map and relocate, which every command that never reaches the network (a
// search on the command line, the MCP server's listing) would otherwise pay.
//
// The functions below are the libcurl calls http.cpp makes, under their own
// names, so that http.cpp is written against curl's header as usual (its
// type checks included); each forwards to the same function of the library
// loaded by name. The library is opened once, on first use, and never closed.

#include "util/curl_loader.hpp"

#include <curl/curl.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "util/library.hpp"

namespace tovra::util::http {

namespace {

// libcurl's ABI name (the soname of libcurl 7.16 and later).
constexpr const char* LIBRARY = "libcurl.so.4";

struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    void (*free)(void*) = nullptr;
    CURLU* (*url)() = nullptr;
    void (*url_cleanup)(CURLU*) = nullptr;
    CURLU* (*url_dup)(CURLU*) = nullptr;
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    const char* (*url_strerror)(CURLUcode) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    std::string error;  // why the library could not be used; empty once loaded
};

const Curl& curl() {
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = util::open_library(LIBRARY, c.error);
        if (lib == nullptr) return;
        const util::FunctionBinder bind{lib, LIBRARY, c.error};
        bind("curl_global_init", c.global_init);
        bind("curl_free", c.free);
        bind("curl_url", c.url);
        bind("curl_url_cleanup", c.url_cleanup);
        bind("curl_url_dup", c.url_dup);
        bind("curl_url_get", c.url_get);
        bind("curl_url_set", c.url_set);
        bind("curl_url_strerror", c.url_strerror);
        bind("curl_easy_init", c.easy_init);
        bind("curl_easy_setopt", c.easy_setopt);
        bind("curl_easy_getinfo", c.easy_getinfo);
        bind("curl_easy_perform", c.easy_perform);
        bind("curl_easy_cleanup", c.easy_cleanup);
        bind("curl_easy_strerror", c.easy_strerror);
        bind("curl_slist_append", c.slist_append);
        bind("curl_slist_free_all", c.slist_free_all);
    });
    return c;
}

}  // namespace

std::optional<std::string> curl_load_error() {
    const Curl& c = curl();
    if (c.error.empty()) return std::nullopt;
    return c.error;
}

}  // namespace tovra::util::http

using tovra::util::http::curl;

// Callers ask curl_load_error first; should one not, a library that did not
// load answers as libcurl does when it runs out of memory.
extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* p) {
    if (curl().free) curl().free(p);
}

CURLU* curl_url(void) { return curl().url ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
    if (curl().url_cleanup) curl().url_cleanup(handle);
}

CURLU* curl_url_dup(CURLU* in) { return curl().url_dup ? curl().url_dup(in) : nullptr; }

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    return curl().url_get ? curl().url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    return curl().url_set ? curl().url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    return curl().url_strerror ? curl().url_strerror(code) : "libcurl is not loaded";
}

CURL* curl_easy_init(void) { return curl().easy_init ? curl().easy_init() : nullptr; }

// The option's number tells the type of its one argument, as libcurl reads it.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    if (!curl().easy_setopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = curl().easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = curl().easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        rc = curl().easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    if (!curl().easy_getinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl().easy_perform ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    if (curl().easy_cleanup) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().easy_strerror ? curl().easy_strerror(code) : "libcurl is not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    return curl().slist_append ? curl().slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().slist_free_all) curl().slist_free_all(list);
}

}  // extern "C"
