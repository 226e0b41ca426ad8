#pragma once
// The language-model client: one chat request to a model the user set up in
// Settings › Models, answered with the reply text or a classified failure.
//
// Three API families: Anthropic messages, OpenAI-compatible chat completions
// and Ollama chat. The client is blocking (at most 30 seconds); callers run it
// off the UI thread. It never reads the keychain itself: callers pass the key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"
#include "util/http.hpp"

namespace tovra::models::client {

using config::ModelConfig;
using config::ModelKind;

// The numbering is stable (0-8).
enum class ModelErrorKind : int {
    Setup,
    Auth,
    NotFound,
    RateLimited,
    Timeout,
    Unreachable,
    Server,
    BadResponse,
    Other,
};

// One failure of a call: its kind and its message in the UI language of the
// calling thread. As an Error it is tagged so that error_kind finds it under
// any context a caller adds.
struct ModelError {
    ModelErrorKind kind = ModelErrorKind::Other;
    std::string message;
    Error to_error() const;
};

inline constexpr std::string_view ERROR_DOMAIN = "model";

struct ChatRequest {
    std::string_view system;
    std::string_view user;
    uint32_t max_tokens = 0;
};

// Sends one request and returns the reply exactly as the API gave it.
Result<std::string> complete(const ModelConfig& model, const std::optional<std::string>& api_key,
                             const ChatRequest& request);

// The time limit of one request, connection included: 30 seconds. Tests set
// a shorter one; set_time_limit returns the limit it replaced.
std::chrono::milliseconds time_limit();
std::chrono::milliseconds set_time_limit(std::chrono::milliseconds limit);

// The kind of the first model failure in the error's chain, if any.
std::optional<ModelErrorKind> error_kind(const Error& error);

// The first n characters, followed by "…" when the text is longer.
std::string truncate_chars(std::string_view text, size_t n);

// A failure of the HTTP layer as a model failure; the url is the request's.
ModelError transport_error(ModelKind kind, std::string_view url, util::http::FailureKind failure,
                           std::string_view description);

// The endpoint a model's requests go to (the kind's default base when
// base_url is blank).
std::string endpoint_url(const ModelConfig& model);

}  // namespace tovra::models::client
