#pragma once
// The program's HTTP client: one libcurl wrapper for every outgoing request.
//
//     util::http::Request req;
//     req.url = "https://example.org/data.xml";
//     auto r = util::http::send(req);      // Result<Response>
//
// Every request:
// - speaks only http and https; TLS peers and host names are verified;
// - is bounded by a connect time-out and a total time-out;
// - stops reading a body larger than max_body bytes;
// - follows no redirect unless max_redirects > 0; redirects are followed
//   one hop at a time by this wrapper, not by libcurl;
// - passes every hop (the first address and each redirect target) to the
//   optional check_target hook with the scheme, host and port that libcurl's
//   own URL parser found, before anything is sent; the same parsed URL
//   object is the one libcurl then connects to. A hook that fails stops the
//   request with its error (the dry-run rule "outside hosts only" lives here).
// - by default counts a status outside 200-299 as a failure;
// - with on_head set, shows every hop's status and headers to the hook before
//   its body is read (a failing hook stops the request with its error; the
//   declared length is then the hook's to judge), and with on_body reports
//   the bytes of the kept body received so far after each chunk.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace tovra::util::http {

// One hop of a request, as libcurl parsed its URL.
struct Target {
    std::string url;     // the normalised URL
    std::string scheme;  // "http" or "https"
    std::string host;    // without brackets for IPv6 ("::1")
    uint16_t port = 0;   // explicit or the scheme's default
};

// Parses a URL with libcurl's parser; fails on anything but http(s).
Result<Target> parse_target(const std::string& url);

// True for "localhost", 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104. Other
// names are not resolved here: a name is loopback only if it is "localhost".
bool is_loopback_host(std::string_view host);

// The host of an address as a text rule reads it, before any parsing by
// libcurl: after "://" up to the first / ? #, after the last @; a bracketed
// host keeps its brackets, another ends before its first colon.
std::string address_host(std::string_view address);

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as is
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{8000};  // the whole exchange, every hop together; 0: none
    std::chrono::seconds low_speed_time{0};  // fail when under 1 byte/s for this long; 0: off
    size_t max_body = 8 * 1024 * 1024;
    unsigned max_redirects = 0;
    bool fail_on_status = true;  // a status outside 200-299 is an error
    std::function<Status(const Target&)> check_target;
    // The User-Agent header; none sends no such header at all.
    std::optional<std::string> user_agent = std::string("Tovra");
    // (status, headers with lower-case names) of each hop, before its body.
    std::function<Status(long, const std::vector<std::pair<std::string, std::string>>&)> on_head;
    // The bytes of the hop's body received so far, after each chunk.
    std::function<Status(uint64_t)> on_body;
    size_t buffer_size = 0;  // libcurl's receive buffer; 0: its default
    // Each chunk of the final hop's body as it arrives, in place of keeping
    // it in Response::body (max_body still counts every byte). A failing
    // hook stops the request with its error, which is how a reader that has
    // what it needs ends a stream that stays open.
    std::function<Status(std::string_view)> on_data;
};

// What went wrong in a request that got no response, for callers that word
// their own texts by the kind of failure.
enum class FailureKind {
    None,        // a response arrived (or the failure was its status)
    BadRequest,  // the URL or a header could not be used as given
    Resolve,     // the host name could not be resolved
    Connect,     // connection refused or not made
    Tls,         // handshake, certificate or certificate data
    Timeout,     // the time limit passed or the socket timed out
    TooLarge,    // the body passed max_body
    Other,
};

struct Response {
    long status = 0;
    std::string body;
    std::string content_type;
    std::string url;  // the last hop's URL
};

// Sends the request and reads the whole response. Errors are bilingual
// texts with libcurl's own message as the cause.
Result<Response> send(const Request& request);
// The same, also telling which kind of failure stopped the request (None on
// success). The error's innermost message is libcurl's own description.
Result<Response> send(const Request& request, FailureKind& failure);

// A GET with the defaults above.
Result<Response> get(const std::string& url);

}  // namespace tovra::util::http
