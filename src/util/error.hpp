#pragma once
// Error values with a chain of context messages, and the Result alias used
// throughout the program.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

// An error: a chain of messages, outermost context first. Shown joined by ": ".
class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Adds an outer context message in front of the chain.
    Error& context(std::string message) & {
        chain_.insert(chain_.begin(), std::move(message));
        return *this;
    }
    Error&& context(std::string message) && {
        chain_.insert(chain_.begin(), std::move(message));
        return std::move(*this);
    }

    const std::vector<std::string>& chain() const { return chain_; }
    // The outermost message (empty for a default error).
    std::string_view message() const { return chain_.empty() ? std::string_view{} : std::string_view{chain_.front()}; }
    // The innermost message, the root cause.
    std::string_view root_cause() const { return chain_.empty() ? std::string_view{} : std::string_view{chain_.back()}; }
    // All messages joined by ": ".
    std::string to_string() const;

    // A typed cause: a module marks the error it made with its domain and a
    // code (the model client's error kinds, for one), and callers find it
    // again through every context added around it.
    Error& tag(std::string_view domain, int code) & {
        tag_domain_ = domain;
        tag_code_ = code;
        return *this;
    }
    Error&& tag(std::string_view domain, int code) && { return std::move(tag(domain, code)); }
    std::optional<int> tag(std::string_view domain) const {
        if (tag_domain_.empty() || tag_domain_ != domain) return std::nullopt;
        return tag_code_;
    }

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
    std::string tag_domain_;
    int tag_code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Wraps the error of a failed result in an outer context message.
template <class T>
Result<T> with_context(Result<T> r, std::string message) {
    if (!r) r.error().context(std::move(message));
    return r;
}

// An error from errno (strerror text, as the platform reports it).
Error errno_error(int err);

namespace util {
// A warning on standard error: the line "tovra: <line>", written at once.
void warn(std::string_view line);
}  // namespace util

// A broken invariant: prints "tovra: <msg>" on standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tovra
