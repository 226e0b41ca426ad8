#pragma once
// The interface every source of results implements, and its scopes.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/result.hpp"
#include "util/thread.hpp"

namespace tovra {

// The stop token of the search the calling thread is answering (the engine
// sets it around every provider call); an empty token outside a search.
using util::current_stop_token;

// A provider's mode of the launcher, entered with Tab or a keyword.
struct Scope {
    std::string id;        // own scope: no colon; item-defined: "<provider>:<rest>"
    std::string title;     // shown as the scope's tag
    std::vector<std::string> keywords;  // lower-case prefixes ending in a space
    std::string placeholder;
    std::vector<std::string> tabs;      // first = selected on entry
    Tint tint = Tint::Blue;
};

// A provider's own scope: its id, tag, keyword prefixes, placeholder, tint and tabs.
inline Scope make_scope(std::string id, std::string title, std::vector<std::string> keywords, std::string placeholder,
                        Tint tint, std::vector<std::string> tabs = {}) {
    return Scope{std::move(id), std::move(title), std::move(keywords), std::move(placeholder), std::move(tabs), tint};
}

// Every operation may be called from several threads at once; `id` and
// `scope` are called on every keystroke and must return fixed data quickly.
class Provider {
public:
    virtual ~Provider() = default;

    virtual std::string_view id() const = 0;
    // Runs once per process on its own thread; long work belongs here.
    virtual Status start() { return {}; }
    // The global search (query as typed, not trimmed; never blank). `stop` is
    // tripped when a newer search supersedes this one: a provider that waits
    // or works long checks it and returns what it has (the answer is dropped).
    virtual std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) = 0;
    virtual std::optional<Scope> scope() { return std::nullopt; }
    // The keywords of `scope()` alone (empty without a scope): the test made
    // on every keystroke. A provider whose scope holds more than fixed data
    // (a count, a file read) answers this without building the rest.
    virtual std::vector<std::string> scope_keywords() {
        auto s = scope();
        return s ? std::move(s->keywords) : std::vector<std::string>{};
    }
    virtual std::vector<ResultItem> query_scope(std::string_view query, std::string_view /*tab*/) {
        return this->query(query);
    }
    virtual std::optional<Scope> scope_for(std::string_view /*scope_id*/) { return std::nullopt; }
    virtual std::vector<ResultItem> query_for(std::string_view /*scope_id*/, std::string_view /*query*/) {
        return {};
    }
    virtual std::vector<ResultItem> idle_items() { return {}; }
    // The query became blank: what the provider keeps of the last one can go.
    virtual void query_cleared() {}
    virtual void on_enter(bool /*was_hidden*/) {}
    // Earlier inputs inside the scope, newest first.
    virtual std::vector<std::string> input_history() { return {}; }
};

using ProviderPtr = std::shared_ptr<Provider>;

}  // namespace tovra
