/*
 * Sends one blocking chat request to a language model and turns what comes back into the reply
 * text or a tagged Error. complete checks the model name and key, builds the URL, headers and body
 * for the API family, and hands them to util::http::send. The outcome then splits three ways: a
 * transport failure goes through transport_error, a 2xx body through reply_text, and other
 * statuses through status_text and status_detail. Failures are built as ModelError, whose kind
 * travels in the Error's tag so that error_kind can read it back. Response text quoted in a
 * failure is masked by without_key first. The time limit is the only state that calls share.
 */
#include "models/client/client.hpp"

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "config/models.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::models::client {

namespace {

using nlohmann::ordered_json;

// Kept in milliseconds and shared by the whole process. It is atomic because complete runs on
// whatever thread calls it, while set_time_limit may be called from another.
std::atomic<int64_t> g_time_limit_ms{30'000};
constexpr size_t MAX_BODY = 10 * 1024 * 1024;

// Builds the tagged Error in one step, so that a failure returned through here is visible to
// error_kind; a plain Error would lose its kind.
Result<std::string> failed(ModelErrorKind kind, std::string message) {
    return fail(ModelError{kind, std::move(message)}.to_error());
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct StatusText {
    std::string text;
    ModelErrorKind kind;
};

// Exact codes are matched first and the ranges only afterwards, so 429 becomes RateLimited while
// 418 falls to "Request rejected" with Other. Anything outside 400-599, such as 302, ends as an
// unexpected response. The text is translated at the time of the call.
StatusText status_text(ModelKind kind, long status) {
    using K = ModelErrorKind;
    switch (status) {
        case 401: return {tr("API Key 无效", "Invalid API key"), K::Auth};
        case 403: return {tr("API Key 没有权限访问这个模型", "This API key doesn't have access to this model"), K::Auth};
        case 404:
            // For Ollama a 404 is read as a model that has not been pulled, so the hint differs
            // from the hosted APIs, where the address may be at fault as well.
            if (kind == ModelKind::Ollama)
                return {tr("本机 Ollama 里没有这个模型（先 ollama pull）",
                           "This model isn't installed in Ollama (run ollama pull first)"),
                        K::NotFound};
            return {tr("地址或模型名不对", "Wrong address or model name"), K::NotFound};
        case 408: return {tr("服务端等待超时", "The server timed out"), K::Timeout};
        case 413: return {tr("文字太长了", "The text is too long"), K::Other};
        case 429: return {tr("请求太频繁，或账户额度已用完", "Too many requests, or your account is out of credit"), K::RateLimited};
        case 529: return {tr("服务端繁忙，请稍后再试", "The server is busy; try again later"), K::Server};
        default: break;
    }
    if (status >= 400 && status <= 499) return {tr("请求被拒绝", "Request rejected"), K::Other};
    if (status >= 500 && status <= 599) return {tr("服务端出错，请稍后再试", "Server error; try again later"), K::Server};
    return {tr("意外的响应", "Unexpected response"), K::Other};
}

// error.message, then error, then message: the first that is a string; else
// the trimmed body cut to 200 characters.
std::string without_key(std::string text, const std::optional<std::string>& key);

// The key is masked in the body before anything is taken from it or cut,
// and again in what is taken (a JSON string may spell it with escapes).
std::string status_detail(const std::string& raw, const std::optional<std::string>& key) {
    // Masking must come before the cut at the end: a key that straddles character 200 would no
    // longer match as a whole, and its first part would be shown.
    const std::string body = without_key(raw, key);
    // With exceptions turned off, a body that isn't JSON, such as an HTML error page, gives a
    // discarded value and falls through to the plain-text case.
    auto doc = ordered_json::parse(body, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        auto err = doc.find("error");
        if (err != doc.end()) {
            // An error object without a string message doesn't end the search: the top-level
            // message is tried next, then the body text.
            if (err->is_object()) {
                auto m = err->find("message");
                if (m != err->end() && m->is_string()) return without_key(m->get<std::string>(), key);
            }
            if (err->is_string()) return without_key(err->get<std::string>(), key);
        }
        auto m = doc.find("message");
        if (m != doc.end() && m->is_string()) return without_key(m->get<std::string>(), key);
    }
    // An empty or blank body gives an empty detail, which complete checks for.
    return truncate_chars(util::trim(body), 200);
}

// Returns nullopt when the document lacks the shape this family promises, which complete reports
// as BadResponse. An empty string is different: it is a valid reply with no text. Every level is
// type-checked before it is read, because the server's JSON may have any shape.
std::optional<std::string> reply_text(ModelKind kind, const ordered_json& doc) {
    if (!doc.is_object()) return std::nullopt;
    switch (kind) {
        case ModelKind::Anthropic: {
            auto content = doc.find("content");
            if (content == doc.end() || !content->is_array()) return std::nullopt;
            std::string out;
            // Text blocks are joined in order without a separator and other blocks are skipped:
            // "Hel", a block of another type, then "lo" gives "Hello". An empty content array
            // gives an empty reply, not a failure.
            for (const auto& block : *content) {
                if (!block.is_object()) continue;
                auto type = block.find("type");
                auto text = block.find("text");
                if (type == block.end() || !type->is_string() || *type != "text") continue;
                if (text == block.end() || !text->is_string()) continue;
                out += text->get<std::string>();
            }
            return out;
        }
        case ModelKind::OpenAiCompatible: {
            auto choices = doc.find("choices");
            // The emptiness check must come before the [0] below, since indexing a const empty
            // array is undefined. Only the first choice is used.
            if (choices == doc.end() || !choices->is_array() || choices->empty()) return std::nullopt;
            const auto& first = (*choices)[0];
            if (!first.is_object()) return std::nullopt;
            auto message = first.find("message");
            if (message == first.end() || !message->is_object()) return std::nullopt;
            auto content = message->find("content");
            // A null content, which is not a string, counts as no reply here.
            if (content == message->end() || !content->is_string()) return std::nullopt;
            return content->get<std::string>();
        }
        case ModelKind::Ollama: {
            auto message = doc.find("message");
            if (message == doc.end() || !message->is_object()) return std::nullopt;
            auto content = message->find("content");
            if (content == message->end() || !content->is_string()) return std::nullopt;
            return content->get<std::string>();
        }
    }
    return std::nullopt;
}

ordered_json message(std::string_view role, std::string_view content) {
    ordered_json m = ordered_json::object();
    m["role"] = role;
    m["content"] = content;
    return m;
}

// The families differ in where the system prompt and the token cap go. Anthropic takes system as a
// top-level field and the cap as max_tokens; the other two take the prompt as a first message with
// the role "system". Ollama's cap is options.num_predict, and the OpenAI-compatible body carries
// none.
std::string request_body(ModelKind kind, const std::string& model, const ChatRequest& req) {
    ordered_json body = ordered_json::object();
    body["model"] = model;
    switch (kind) {
        case ModelKind::Anthropic:
            body["max_tokens"] = req.max_tokens;
            body["system"] = req.system;
            body["messages"] = ordered_json::array({message("user", req.user)});
            break;
        case ModelKind::OpenAiCompatible:
            body["messages"] = ordered_json::array({message("system", req.system), message("user", req.user)});
            break;
        case ModelKind::Ollama:
            // Ollama streams its answer as several JSON objects by default; the single parse in
            // complete needs one document.
            body["stream"] = false;
            body["messages"] = ordered_json::array({message("system", req.system), message("user", req.user)});
            body["options"] = ordered_json::object({{"num_predict", req.max_tokens}});
            break;
    }
    // The replace handler turns invalid UTF-8 in the prompt or model name into U+FFFD. The default
    // handler would throw, and complete doesn't catch that.
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The JSON parser's message without the text it last read: that is the
// body's own text, which may hold the key.
std::string parser_message(std::string_view what) {
    // Without the marker, find returns npos and substr keeps the whole message.
    const size_t at = what.find("; last read:");
    return std::string(what.substr(0, at));
}

// A server may quote the key it refused (or a whole request) in its answer;
// what the user sees of that answer never holds the key.
std::string without_key(std::string text, const std::optional<std::string>& key) {
    if (!key || key->empty()) return text;
    // The search resumes after the four asterisks just written, so the mask itself is never
    // searched again. A key made of asterisks would otherwise match its own mask forever. The
    // empty key is turned away above for a similar reason, as it matches at every position.
    for (size_t at = text.find(*key); at != std::string::npos; at = text.find(*key, at + 4))
        text.replace(at, key->size(), "****");
    return text;
}

}  // namespace

std::chrono::milliseconds time_limit() { return std::chrono::milliseconds(g_time_limit_ms.load()); }

std::chrono::milliseconds set_time_limit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(g_time_limit_ms.exchange(limit.count()));
}

Error ModelError::to_error() const { return Error(message).tag(ERROR_DOMAIN, static_cast<int>(kind)); }

std::optional<ModelErrorKind> error_kind(const Error& error) {
    auto code = error.tag(ERROR_DOMAIN);
    // The tag is a plain int, so it is checked against 0 to Other (8) before the cast. A new kind
    // added after Other would be rejected here unless this bound moves too.
    if (!code || *code < 0 || *code > static_cast<int>(ModelErrorKind::Other)) return std::nullopt;
    return static_cast<ModelErrorKind>(*code);
}

std::string truncate_chars(std::string_view text, size_t n) {
    size_t i = 0;
    // i moves by whole characters, so the cut never splits a UTF-8 sequence. Reaching the end
    // means nothing was left out and no "…" is added: "hello" with n = 5 stays "hello", with n = 3
    // it becomes "hel…".
    for (size_t count = 0; count < n && i < text.size(); ++count) util::next_char(text, i);
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "…";
}

std::string endpoint_url(const ModelConfig& model) {
    std::string base = util::trim_copy(model.base_url);
    if (base.empty()) base = std::string(config::default_base_url(model.kind));
    base = without_trailing_slashes(std::move(base));
    switch (model.kind) {
        case ModelKind::Anthropic:
            if (base.size() > 2 && ends_with(base, "/v1")) return base + "/messages";
            return base + "/v1/messages";
        case ModelKind::OpenAiCompatible: return base + "/chat/completions";
        case ModelKind::Ollama:
            if (base.size() > 3 && ends_with(base, "/api")) base.resize(base.size() - 4);
            return base + "/api/chat";
    }
    return base;
}

// The failure picks the kind and a translated sentence; the HTTP layer's own description is
// appended in parentheses. The model kind matters only for the hint on a refused connection.
ModelError transport_error(ModelKind kind, std::string_view url, util::http::FailureKind failure,
                           std::string_view description) {
    using F = util::http::FailureKind;
    ModelError e;
    std::string text;
    switch (failure) {
        case F::BadRequest:
            e.kind = ModelErrorKind::Setup;
            text = trf("Base URL 格式不对：{}", "Invalid base URL: {}", url);
            break;
        case F::Resolve:
            e.kind = ModelErrorKind::Unreachable;
            text = trf("地址不可达，找不到这个域名：{}", "Address unreachable: couldn't find the host for {}", url);
            break;
        case F::Connect: {
            e.kind = ModelErrorKind::Unreachable;
            std::string hint = kind == ModelKind::Ollama ? tr("，确认 Ollama 已经启动", "; make sure Ollama is running") : "";
            text = trf("地址不可达，连不上 {}{}", "Address unreachable: couldn't connect to {}{}", url, hint);
            break;
        }
        case F::Tls:
            e.kind = ModelErrorKind::Unreachable;
            text = trf("HTTPS 证书校验失败：{}", "HTTPS certificate verification failed: {}", url);
            break;
        case F::Timeout:
            e.kind = ModelErrorKind::Timeout;
            // Rounds up to whole seconds: 30000 ms shows 30, 1500 ms shows 2, and a 200 ms test
            // limit shows 1 instead of 0.
            text = trf("等了 {} 秒没有响应：{}", "No response after {} seconds: {}", (time_limit().count() + 999) / 1000, url);
            break;
        default:
            e.kind = ModelErrorKind::Other;
            text = trf("请求 {} 失败", "Request to {} failed", url);
            break;
    }
    e.message = trf("{}（{}）", "{} ({})", text, description);
    return e;
}

Result<std::string> complete(const ModelConfig& model, const std::optional<std::string>& api_key,
                             const ChatRequest& request) {
    const std::string model_name = util::trim_copy(model.model);
    if (model_name.empty())
        return failed(ModelErrorKind::Setup, trf("「{}」还没有填写模型名", "Enter a model name for “{}”", model.name));
    // Holds the trimmed key, or nothing when it was absent or blank. An Ollama key is kept here
    // too: it isn't sent, but without_key still masks it.
    std::optional<std::string> key;
    if (api_key) {
        std::string k = util::trim_copy(*api_key);
        if (!k.empty()) key = std::move(k);
    }
    // The headers below dereference key for the two hosted families and rely on this return.
    if (!key && model.kind != ModelKind::Ollama)
        return failed(ModelErrorKind::Setup, trf("「{}」还没有填写 API Key", "Enter an API key for “{}”", model.name));

    util::http::Request http;
    http.method = "POST";
    http.url = endpoint_url(model);
    http.headers.emplace_back("content-type", "application/json");
    switch (model.kind) {
        case ModelKind::Anthropic:
            http.headers.emplace_back("x-api-key", *key);
            http.headers.emplace_back("anthropic-version", "2023-06-01");
            break;
        case ModelKind::OpenAiCompatible: http.headers.emplace_back("authorization", "Bearer " + *key); break;
        case ModelKind::Ollama: break;  // a stored key is never sent to Ollama
    }
    // An empty value removes libcurl's own "Expect: 100-continue", which would
    // hold a long text back for a second.
    http.headers.emplace_back("Expect", "");
    http.body = request_body(model.kind, model_name, request);
    http.connect_timeout = time_limit();
    // The total limit equals the connect limit, so time spent connecting is taken out of the same
    // allowance.
    http.total_timeout = time_limit();
    http.max_body = MAX_BODY;
    http.max_redirects = 0;  // the key must not follow a redirect to another host
    // A 4xx or 5xx must arrive as a response, because its status and body are what the error
    // message is made from.
    http.fail_on_status = false;
    http.user_agent.reset();
    // No check_target: the dry-run network guard does not apply here. Asking
    // a model has no side effect, and the MCP server runs translate results
    // under forced dry run; with the guard a translation asked by an agent
    // would answer "[dry-run] …" instead of translating.

    util::http::FailureKind failure = util::http::FailureKind::None;
    auto resp = util::http::send(http, failure);
    if (!resp) {
        // The HTTP layer's description is its innermost message; it never
        // holds a header value, so the key cannot appear in the text.
        auto e = transport_error(model.kind, http.url, failure, resp.error().root_cause());
        return fail(e.to_error());
    }
    if (resp->status >= 200 && resp->status <= 299) {
        ordered_json doc;
        try {
            // Unlike in status_detail, the throwing parse is used, since the parser's message is
            // shown to the user.
            doc = ordered_json::parse(resp->body);
        } catch (const nlohmann::json::exception& ex) {
            return failed(ModelErrorKind::BadResponse, trf("返回内容不是 JSON，可能 Base URL 填错了：{}",
                                                           "The response isn't JSON; the base URL may be wrong: {}",
                                                           parser_message(ex.what())));
        }
        auto reply = reply_text(model.kind, doc);
        if (!reply)
            return failed(ModelErrorKind::BadResponse, trf("返回内容里没有找到回复文本：{}",
                                                           "No reply text found in the response: {}",
                                                           truncate_chars(without_key(resp->body, key), 300)));
        return std::move(*reply);
    }
    // Reached for any status outside 200-299.
    auto [text, kind] = status_text(model.kind, resp->status);
    std::string detail = status_detail(resp->body, key);
    if (detail.empty()) return failed(kind, trf("{}（HTTP {}）", "{} (HTTP {})", text, resp->status));
    return failed(kind, trf("{}（HTTP {}）：{}", "{} (HTTP {}): {}", text, resp->status, detail));
}

}  // namespace tovra::models::client
