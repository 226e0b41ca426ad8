#pragma once
// The dictionary provider: a Dictionary entry in the global results and a
// scope that looks the typed word up offline, with a 256-word cache.
//
// Words are looked up with the `dict` client against a dictionary server on
// this machine only (dictd on localhost); without the client or the server
// every word gives the not-found row, whose Return opens the dict:// link.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"

namespace tovra::providers::dictionary {

// The definition of the word, none when there is none (or no dictionary).
using DefineFn = std::function<std::optional<std::string>(std::string_view word)>;

// Runs `dict -h localhost -- <word>`; none when the word is blank, the client
// is missing, it fails, or it prints nothing but its banner lines.
std::optional<std::string> define(std::string_view word);

// The definition text of the `dict` client's output: the "N definitions
// found" and "From <dictionary> [db]:" banner lines dropped, each entry on one
// line ("headword pos 1 sense. 2 sense."), wrapped lines joined, cross-reference
// braces removed, entries of several dictionaries joined by " • ". Empty when
// nothing but banners was printed.
std::string parse_dict_output(std::string_view output);

// Puts every bullet, every numbered sense from 2 to 30 and the section words
// (PHRASAL VERBS, PHRASES, DERIVATIVES, ORIGIN, USAGE) on lines of their own.
std::string layout_definition(std::string_view definition);

// "dict://" and the percent-encoded word.
std::string dictionary_link(std::string_view word);

class DictionaryProvider final : public Provider {
public:
    static constexpr size_t CACHE_LIMIT = 256;

    DictionaryProvider();
    explicit DictionaryProvider(DefineFn define);

    std::string_view id() const override { return "dictionary"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

private:
    DefineFn define_;
    std::mutex cache_mutex_;
    std::map<std::string, std::optional<std::string>, std::less<>> cache_;
};

}  // namespace tovra::providers::dictionary
