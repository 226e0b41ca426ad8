/*
 * Translates between launcher results and the JSON agents exchange with the app. A search goes
 * through result_json, which filters private ids and builds a row with agent_row. A run request
 * takes its fields from form_fields and form_values and its handler from resolve_action, and
 * run_outcome turns the app's reply into a tool result. The functions keep no state; the rules
 * hang on the id's text up to the first colon.
 */
#include "mcp/operate.hpp"

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace tovra::mcp::operate {

namespace {

std::string_view provider_part(std::string_view id) {
    size_t colon = id.find(':');
    return colon == std::string_view::npos ? id : id.substr(0, colon);
}

}  // namespace

bool is_private(std::string_view id) {
    // A recent row is private whatever it points to: "recent:time:now" is hidden although
    // "time:now" is not.
    if (id.starts_with("recent:")) return true;
    std::string_view p = provider_part(id);
    return p == "agents" || p == "clipboard";
}

bool is_pure(std::string_view id, const std::optional<std::string>& action) {
    // A named action is never pure, even when it names the primary one. Without a name, a recent
    // row is judged by the id behind the prefix (7 characters).
    if (action) return false;
    if (id.starts_with("recent:")) id.remove_prefix(7);
    // Must come before the provider test, which would accept every "dictionary" id.
    if (id == "dictionary:open") return false;
    std::string_view p = provider_part(id);
    if (p == "time" || p == "devtools" || p == "translate" || p == "calculator" || p == "dictionary") return true;
    return id.starts_with("screenshot:ocr-file:");
}

Json arg_schema(const ItemFormField& field) {
    Json kind;
    if (field.kind.type == ItemFieldKind::Type::Select) {
        Json values = Json::array();
        // Only the values are sent; a form answer has to use the value, not the title.
        for (const auto& [title, value] : field.kind.options) values.push_back(value);
        kind = Json::object();
        kind["select"] = std::move(values);
    } else if (field.kind.type == ItemFieldKind::Type::Secret) {
        kind = "secret";
    } else {
        kind = field.kind.multiline ? "textarea" : "text";
    }
    Json o = Json::object();
    o["key"] = field.id;
    o["label"] = field.label;
    o["kind"] = std::move(kind);
    o["required"] = field.required;
    o["default"] = field.default_value;
    return o;
}

Json agent_row(const ResultItem& item) {
    std::string_view bare = item.id;
    // The prefix is cut just to find the provider. The row's id keeps it, so is_private and
    // is_pure still see a recent row.
    if (bare.starts_with("recent:")) bare.remove_prefix(7);
    Json actions = Json::array();
    for (const auto& a : item.actions) actions.push_back(a.label);
    Json form = Json::array();
    if (item.form)
        for (const auto& f : *item.form) form.push_back(arg_schema(f));
    Json o = Json::object();
    o["id"] = item.id;
    o["title"] = item.title;
    o["subtitle"] = item.subtitle;
    o["group"] = item.section;
    o["provider"] = std::string(provider_part(bare));
    o["action"] = item.action_label;
    o["actions"] = std::move(actions);
    o["form"] = std::move(form);
    o["needs_approval"] = !is_pure(item.id, std::nullopt);
    o["scope"] = item.scope ? Json(*item.scope) : Json(nullptr);
    return o;
}

std::vector<Json> result_json(const std::vector<ResultItem>& results, bool expose_private, size_t limit,
                              size_t& hidden) {
    std::vector<Json> rows;
    for (const auto& item : results) {
        // hidden is added to, not reset, and counts only private rows met before the limit. With
        // limit 2 and rows a, private, b, private, the result is a and b with hidden raised by 1.
        if (rows.size() >= limit) break;
        if (!expose_private && is_private(item.id)) {
            ++hidden;
            continue;
        }
        rows.push_back(agent_row(item));
    }
    return rows;
}

std::pair<std::string, std::string> entry_to_text_pair(const std::string& key, const Json& value) {
    if (value.is_string()) return {key, value.get<std::string>()};
    // Form values are text, so other JSON types are written as JSON: 5 gives "5" and null gives
    // "null".
    return {key, dump(value)};
}

FormValues form_fields(const Json* value) {
    FormValues pairs;
    if (!value || !value->is_object()) return pairs;
    for (const auto& [k, v] : value->items()) pairs.insert_or_assign(entry_to_text_pair(k, v).first,
                                                                     entry_to_text_pair(k, v).second);
    return pairs;
}

FormValues form_values(const ResultItem& item, FormValues pairs) {
    if (!item.form) return pairs;
    // Defaults fill only missing fields. A value given as empty text stays empty, and keys the
    // form doesn't know are kept.
    for (const auto& f : *item.form)
        if (!pairs.contains(f.id)) pairs.emplace(f.id, f.default_value);
    return pairs;
}

// The primary action is tried first, so it wins over another action with the same label. An action
// marked runs_primary keeps its own label but gets the item's handler.
Result<ChosenAction> resolve_action(const ResultItem& item, const std::optional<std::string>& name) {
    if (!name) return ChosenAction{item.action_label, item.handler};
    if (util::ascii_iequals(*name, item.action_label)) return ChosenAction{item.action_label, item.handler};
    for (const auto& a : item.actions)
        if (util::ascii_iequals(*name, a.label.view()))
            return ChosenAction{a.label, a.handler.runs_primary ? item.handler : a.handler};
    std::string available = item.action_label;
    for (const auto& a : item.actions) available += " / " + a.label;
    return fail(fmt::format("No action named {} (available: {})", util::debug_quote(*name), available));
}

Result<ToolOutcome> run_outcome(std::string_view id, std::string_view label, const Json& reply) {
    if (!reply.is_object()) return fail("Tovra refused the request: unknown error");
    auto ok = reply.find("ok");
    // Only a boolean true counts as accepted; a missing ok or the text "true" is a refusal.
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
        const std::string* e = string_member(reply, "error");
        return fail(fmt::format("Tovra refused the request: {}", e ? *e : std::string("unknown error")));
    }
    const std::string* d = string_member(reply, "decision");
    const std::string* out = string_member(reply, "output");
    std::string decision = d ? *d : std::string();
    std::string output = out ? *out : std::string();
    auto failed_it = reply.find("failed");
    bool failed = failed_it != reply.end() && failed_it->is_boolean() && failed_it->get<bool>();
    Json s = Json::object();
    s["id"] = std::string(id);
    s["action"] = std::string(label);
    s["decision"] = decision;
    s["output"] = output;
    ToolOutcome o;
    o.structured = std::move(s);
    if (decision == "allowed") {
        if (failed) {
            o.text = fmt::format("The user allowed it, but it failed: {}", output);
            o.is_error = true;
        } else {
            o.text = fmt::format("The user allowed it. Result:\n{}", output);
        }
    } else if (decision == "timeout") {
        o.text = "The user didn't answer within 60 seconds, so it was not run (counts as denied).";
        o.is_error = true;
    } else {
        // An empty or unknown decision ends here too, so nothing but "allowed" is reported as run.
        o.text = "The user denied it in Tovra; nothing was run. Don't retry unless they ask.";
        o.is_error = true;
    }
    return o;
}

}  // namespace tovra::mcp::operate
