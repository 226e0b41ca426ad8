#pragma once
// The provider "snippets": the snippets of snippets.json in their own scope,
// where a row pastes the rendered text, copies it, opens it in the settings
// window, duplicates or deletes it; outside the scope, the entry into the
// scope and the Create Snippet and Import Snippets forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/provider.hpp"
#include "providers/snippets/store.hpp"

namespace tovra::providers::snippets {

// The snippet id the Snippets settings page opens next time it renders.
void set_pending_edit(std::string id);
// Reads and clears it.
std::optional<std::string> take_pending_edit();

// Sets the pending edit and opens the settings window at its Snippets page.
Outcome request_edit(std::string id);
// Appends a copy named "{} Copy" / "{} 副本" without a keyword.
Result<Outcome> duplicate_snippet(const Snippet& snippet);
// Removes every snippet with the id; dismisses the confirmation page.
Result<Outcome> delete_snippet(std::string_view id, std::string_view name);

// (index, score) of each matching snippet, in list order.
std::vector<std::pair<size_t, uint32_t>> match_snippets(const std::vector<Snippet>& snippets, std::string_view query);

ItemFormField form_field(std::string id, std::string label, std::string placeholder, std::string value,
                         bool text_area, bool required);

ResultItem create_form(std::string initial_name, uint32_t score);
Result<Outcome> submit_create_form(const FormValues& values);
ResultItem import_form(uint32_t score);
Result<Outcome> submit_import_form(const FormValues& values);

// The handlers of a row: render with the clipboard and the form's argument
// values, then copy, or paste with the caret moved back to {cursor}.
Result<Outcome> copy_rendered(const std::string& content, const SnippetList& snippets, const FormValues& values);
Result<Outcome> paste_rendered(const std::string& content, const SnippetList& snippets, const FormValues& values);

// One row of the scope at the given position.
ResultItem snippet_row(const Snippet& snippet, const SnippetList& snippets, size_t position);

class SnippetsProvider final : public Provider {
public:
    std::string_view id() const override { return "snippets"; }
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    std::vector<ResultItem> query_scope(std::string_view query, std::string_view tab) override;

private:
    store::SnippetCache cache_;
};

}  // namespace tovra::providers::snippets
