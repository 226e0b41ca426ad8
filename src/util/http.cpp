/*
 * Sends HTTP requests through libcurl and walks redirects in a loop of its own, so each address is
 * parsed, shown to check_target and then connected to from one URL handle. The work sits in
 * send_impl, which validates the address and headers once, then builds a fresh easy handle and
 * Sink per hop. During the transfer two callbacks fill the Sink; one that wants to stop records
 * its reason there and returns 0. The Sink is therefore read before libcurl's result code. Entry
 * points that use libcurl must pass global_init first.
 */
#include "util/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>

#include "util/curl_loader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::util::http {

namespace {

// Loads libcurl (the first time) and initialises it once.
Status global_init() {
    // Asked on each call, before any libcurl function is used, so a failed load turns into an
    // ordinary error for the caller.
    if (auto why = curl_load_error())
        return fail(Error(*why).context(tr("无法加载 libcurl", "Couldn't load libcurl")));
    static std::once_flag once;
    // Threads that arrive together wait here until the one initialisation has finished, so none
    // goes on to use a half-initialised libcurl.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return {};
}

// These deleters let unique_ptr release libcurl's handles on each early return, of which parse and
// send_impl have many.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one part of a parsed URL into a std::string and frees libcurl's buffer. A missing part
// and a failed lookup both come back as an empty string, so callers can't tell them apart.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

Error invalid_url(const std::string& url, std::string cause) {
    return Error(std::move(cause)).context(trf("地址无效：{}", "Invalid address: {}", url));
}

// Parses url (relative to base when given) into a CURLU handle and its target.
Result<std::pair<UrlPtr, Target>> parse(const std::string& url, CURLU* base) {
    // Works on a duplicate of base, so setting a relative reference resolves against it while base
    // itself stays unchanged. With base path /a/b, the reference "c" becomes /a/c.
    UrlPtr u(base ? curl_url_dup(base) : curl_url());
    if (!u) return fail("out of memory");
    // With flags 0 libcurl guesses no scheme: text without one fails here unless base supplies it.
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return fail(invalid_url(url, curl_url_strerror(rc)));
    Target t;
    t.scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME));
    if (t.scheme != "http" && t.scheme != "https")
        return fail(invalid_url(url, trf("不支持的协议 {}", "unsupported scheme {}", t.scheme)));
    t.host = url_part(u.get(), CURLUPART_HOST);
    // libcurl keeps the brackets of an IPv6 host, while Target::host and is_loopback_host work
    // without them: "[::1]" has 5 characters, so substr(1, 3) leaves "::1".
    if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
    if (t.host.empty()) return fail(invalid_url(url, tr("缺少主机名", "no host")));
    // The flag makes libcurl fill in the scheme's default when the URL names no port, so an https
    // address without one yields "443".
    std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    t.port = static_cast<uint16_t>(std::atoi(port.c_str()));
    t.url = url_part(u.get(), CURLUPART_URL);
    return std::pair{std::move(u), std::move(t)};
}

// What the two callbacks and send_impl share during one hop. The callbacks get it as their user
// pointer; request and curl are borrowed and must outlive the transfer. hook_error and too_large
// hold the reason for a stop, which libcurl's own result code can't carry.
struct Sink {
    std::string body;
    size_t received = 0;
    size_t max = 0;
    bool too_large = false;
    const Request* request = nullptr;
    CURL* curl = nullptr;
    std::vector<std::pair<std::string, std::string>> head;
    std::optional<Error> hook_error;
};

// Called by libcurl once per header line, line end included. Lines are gathered into head, and the
// blank line that closes them triggers on_head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        sink->head.clear();  // a new response (an interim 1xx or the final one)
    } else if (!line.empty()) {
        size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            sink->head.emplace_back(ascii_lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    } else {
        // Interim 1xx answers also end in a blank line; the check on 200 keeps them away from the
        // hook.
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && sink->request->on_head) {
            if (auto s = sink->request->on_head(status, sink->head); !s) {
                sink->hook_error = s.error();
                // A return value other than n makes libcurl abort the transfer. send_impl then
                // finds hook_error and returns that instead of the write error.
                return 0;
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.empty()) {
        curl_off_t declared = -1;
        // Reserves by the declared length but no further than max, so a huge Content-Length can't
        // claim memory beyond the limit. Declared 5000 with a max of 8 MiB reserves 5000 bytes; an
        // unknown length reserves nothing.
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0)
            sink->body.reserve(std::min(sink->max, static_cast<size_t>(declared)));
    }
    if (sink->request->on_body) {
        if (auto s = sink->request->on_body(sink->body.size() + n); !s) {
            sink->hook_error = s.error();
            return 0;
        }
    }
    // A body of exactly max bytes passes. With max 10 and 8 received, a chunk of 2 is taken, while
    // a chunk of 3 is refused whole.
    if (sink->received + n > sink->max) {
        sink->too_large = true;
        return 0;  // libcurl stops with a write error
    }
    sink->received += n;
    if (sink->request->on_data) {
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // The body of a 3xx answer is kept out of on_data while redirects are allowed, since the
        // stream reader wants the final hop. With max_redirects 0 no hop can follow, so a 3xx body
        // is streamed like any other.
        if (status < 300 || status >= 400 || sink->request->max_redirects == 0) {
            if (auto s = sink->request->on_data(std::string_view(data, n)); !s) {
                sink->hook_error = s.error();
                return 0;
            }
            return n;
        }
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

// Runs global_init first because parse calls into libcurl. The URL handle is freed on return; the
// caller gets just the Target's strings and port.
Result<Target> parse_target(const std::string& url) {
    if (auto loaded = global_init(); !loaded) return fail(loaded.error());
    auto r = parse(url, nullptr);
    if (!r) return fail(r.error());
    return std::move(r->second);
}

// Expects an IPv6 host without brackets, as Target::host holds it; "[::1]" matches none of the
// tests and gives false.
bool is_loopback_host(std::string_view host) {
    // Only names libcurl itself resolves to loopback without asking DNS.
    std::string h = ascii_lower(host);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // An IPv4-mapped address carries its IPv4 part in bytes 12 to 15, so byte 12 is the first
        // number of the dotted form.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// Sorts the codes left over once hook errors and oversized bodies have been dealt with. A code not
// listed, such as a broken receive, counts as Other.
FailureKind classify(CURLcode rc) {
    switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return FailureKind::BadRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::Resolve;
    case CURLE_COULDNT_CONNECT: return FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return FailureKind::Tls;
    default: return FailureKind::Other;
    }
}

// Reads bytes as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for small values. Tab
// (0x09) counts as a control character too.
bool has_control_char(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

Result<Response> send(const Request& request) {
    FailureKind ignored = FailureKind::None;
    return send(request, ignored);
}

namespace {

Result<Response> send_impl(const Request& request, FailureKind& failure);

}  // namespace

Result<Response> send(const Request& request, FailureKind& failure) {
    // Resets the kind first, so a variable reused between requests can't keep the kind of an
    // earlier failure.
    failure = FailureKind::None;
    return send_impl(request, failure);
}

namespace {

Result<Response> send_impl(const Request& request, FailureKind& failure) {
    if (auto loaded = global_init(); !loaded) {
        failure = FailureKind::Other;
        return fail(Error(loaded.error()).context(trf("请求 {} 失败", "Request to {} failed", request.url)));
    }
    auto parsed = parse(request.url, nullptr);
    if (!parsed) {
        failure = FailureKind::BadRequest;
        return fail(parsed.error());
    }
    // libcurl would send a header line holding CR or LF as two lines.
    for (const auto& [k, v] : request.headers) {
        // An empty name or a colon inside a name would shift where the line splits into name and
        // value, so those are refused together with control characters.
        if (has_control_char(k) || has_control_char(v) || k.empty() || k.find(':') != std::string::npos) {
            failure = FailureKind::BadRequest;
            return fail(Error(tr("请求头含有控制字符", "a header holds control characters"))
                            .context(trf("请求 {} 失败", "Request to {} failed", parsed->second.url)));
        }
    }
    UrlPtr url = std::move(parsed->first);
    Target target = std::move(parsed->second);

    const bool unbounded = request.total_timeout.count() == 0;
    // One deadline is fixed before the first hop and shared by the rest: with 8000 ms in total and
    // a first hop of 3000 ms, the second gets about 5000 ms.
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    for (unsigned hop = 0;; ++hop) {
        if (request.check_target) {
            if (auto s = request.check_target(target); !s) return fail(s.error());
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Spent time has to be caught here, because libcurl reads a time-out of 0 as no limit.
        if (!unbounded && left.count() <= 0) {
            failure = FailureKind::Timeout;
            return fail(Error("timed out").context(trf("请求 {} 失败", "Request to {} failed", target.url)));
        }

        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return fail("out of memory");
        CURL* c = easy.get();
        char errbuf[CURL_ERROR_SIZE] = {0};
        // A new Sink per hop means the byte count starts at zero again, so max_body limits each
        // hop's body, not their sum.
        Sink sink;
        sink.max = request.max_body;
        sink.request = &request;
        sink.curl = c;
        std::unique_ptr<curl_slist, ListDeleter> headers;
        for (const auto& [k, v] : request.headers)
            headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));

        // libcurl reads this handle during the transfer, so url is replaced only after
        // curl_easy_perform, in the redirect step below.
        curl_easy_setopt(c, CURLOPT_CURLU, url.get());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for its time-outs, which would disturb a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
        if (!unbounded) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        if (request.low_speed_time.count() > 0) {
            // With low_speed_time 30, a transfer below 1 byte per second for 30 seconds ends as
            // CURLE_OPERATION_TIMEDOUT, which classify reports as Timeout.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
        }
        if (request.buffer_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
        // Lets libcurl refuse by declared length before the body is read. With on_head or on_data
        // that check is left out, and the running count in on_body still enforces max_body.
        if (!request.on_head && !request.on_data)
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        if (request.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        if (request.body) {
            // libcurl keeps this pointer without copying, which holds because request outlives the
            // transfer. The explicit size lets a body contain zero bytes.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        }
        // Setting POSTFIELDS turns the request into a POST, so a body sent with method GET needs
        // this line to put the word GET back.
        if (request.method != "GET" || request.body) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());

        CURLcode rc = curl_easy_perform(c);
        auto context = trf("请求 {} 失败", "Request to {} failed", target.url);
        // Comes before the checks on rc: a callback that stopped the transfer leaves a plain write
        // error there, which would hide the hook's own error.
        if (sink.hook_error) return fail(std::move(*sink.hook_error));
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            failure = FailureKind::TooLarge;
            return fail(Error(trf("响应超过 {} 字节", "the response is larger than {} bytes", request.max_body))
                            .context(context));
        }
        if (rc != CURLE_OK) {
            failure = classify(rc);
            // errbuf starts with a zero byte, so an untouched buffer is recognised and the general
            // text for the code is used instead.
            return fail(Error(errbuf[0] ? errbuf : curl_easy_strerror(rc)).context(context));
        }

        Response resp;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
        char* ct = nullptr;
        // The returned pointer belongs to the easy handle, which dies at the end of this pass of
        // the loop, so the text is copied now.
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;
        resp.url = target.url;
        resp.body = std::move(sink.body);

        char* location = nullptr;
        bool redirect = resp.status >= 300 && resp.status < 400 &&
                        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location;
        // With max_redirects 2, the answers of hops 0 and 1 may be followed. A third redirect is
        // treated as the final answer: an error under fail_on_status, otherwise returned as it
        // stands.
        if (redirect && hop < request.max_redirects) {
            // Goes through the same parser as the first address, so a redirect to another scheme
            // is refused here, and check_target sees the new target at the top of the loop.
            auto next = parse(location, url.get());
            if (!next) {
                failure = FailureKind::BadRequest;
                return fail(next.error().context(context));
            }
            url = std::move(next->first);
            target = std::move(next->second);
            continue;
        }
        if (request.fail_on_status && (resp.status < 200 || resp.status > 299))
            return fail(Error(trf("服务器返回状态 {}", "the server answered with status {}", resp.status))
                            .context(context));
        return resp;
    }
}

}  // namespace

std::string address_host(std::string_view address) {
    size_t scheme = address.find("://");
    std::string_view rest = scheme == std::string_view::npos ? std::string_view{} : address.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        size_t close = rest.find(']');
        // A bracket that is never closed returns the remaining text whole, port included.
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

Result<Response> get(const std::string& url) {
    Request r;
    r.url = url;
    return send(r);
}

}  // namespace tovra::util::http
