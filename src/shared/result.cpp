#include "shared/result.hpp"

#include <ostream>

#include <fmt/format.h>

#include "util/lang.hpp"

namespace tovra::shared {

namespace {
struct TintInfo {
    std::string_view name;
    uint32_t rgb;
};
constexpr TintInfo TINTS[] = {
    {"Blue", 0x0B63E5},   {"Indigo", 0x5E5CE6}, {"Purple", 0x8944AB}, {"Orange", 0xE8790A}, {"Teal", 0x0A7F8A},
    {"Green", 0x1F8A3B},  {"Red", 0xD93A2F},    {"Gray", 0x8E8E93},   {"Graphite", 0x3A3A3C},
};
}  // namespace

std::ostream& operator<<(std::ostream& out, const Label& l) { return out << l.str(); }

std::string_view tint_name(Tint t) { return TINTS[static_cast<size_t>(t)].name; }
uint32_t tint_rgb(Tint t) { return TINTS[static_cast<size_t>(t)].rgb; }

Result<Tint> tint_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(TINTS); ++i)
        if (TINTS[i].name == name) return static_cast<Tint>(i);
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `Blue`, `Indigo`, `Purple`, `Orange`, `Teal`, `Green`, `Red`, "
        "`Gray`, `Graphite`",
        name));
}

namespace settings {
std::string_view page_identifier(Page p) {
    static constexpr std::string_view NAMES[] = {"General",   "Extensions", "Plugins",    "Mcp",
                                                 "Models",    "Agents",     "Clipboard",  "Snippets",
                                                 "Screenshot", "Appearance", "About"};
    return NAMES[static_cast<size_t>(p)];
}
}  // namespace settings

std::string_view capture_mode_name(CaptureMode m) {
    switch (m) {
        case CaptureMode::Copy: return "copy";
        case CaptureMode::Save: return "save";
        case CaptureMode::Ocr: return "ocr";
    }
    return "copy";
}

namespace {
const std::shared_ptr<const HandlerFn>& done_fn() {
    static const auto fn = std::make_shared<const HandlerFn>([](const FormValues&) -> Result<Outcome> {
        return Outcome::done();
    });
    return fn;
}
}  // namespace

ItemHandler::ItemHandler() : run(done_fn()) {}
ItemHandler::ItemHandler(HandlerFn fn, bool keep, bool primary)
    : run(std::make_shared<const HandlerFn>(std::move(fn))), keep_open(keep), runs_primary(primary) {}

Result<Outcome> ItemHandler::operator()(const FormValues& values) const {
    if (!run || !*run) return Outcome::done();
    return (*run)(values);
}
Result<Outcome> ItemHandler::operator()() const { return (*this)(FormValues{}); }

Outcome Outcome::make_text(std::string t) {
    Outcome o;
    o.kind = Kind::Text;
    o.text = std::move(t);
    return o;
}
Outcome Outcome::make_detail(ItemDetail d) {
    Outcome o;
    o.kind = Kind::Detail;
    o.detail = std::make_shared<const ItemDetail>(std::move(d));
    return o;
}
Outcome Outcome::enter_scope(std::string scope_id) {
    Outcome o;
    o.kind = Kind::EnterScope;
    o.scope = std::move(scope_id);
    return o;
}
Outcome Outcome::enter_scope_with(std::string scope_id, std::string query) {
    Outcome o;
    o.kind = Kind::EnterScopeWith;
    o.scope = std::move(scope_id);
    o.text = std::move(query);
    return o;
}
Outcome Outcome::open_settings() {
    Outcome o;
    o.kind = Kind::OpenSettings;
    return o;
}
Outcome Outcome::open_settings_at(settings::Page p) {
    Outcome o;
    o.kind = Kind::OpenSettingsAt;
    o.page = p;
    return o;
}
Outcome Outcome::dismiss() {
    Outcome o;
    o.kind = Kind::Dismiss;
    return o;
}
Outcome Outcome::capture(CaptureMode m) {
    Outcome o;
    o.kind = Kind::Capture;
    o.mode = m;
    return o;
}

std::string_view ItemFieldKind::agent_kind() const {
    switch (type) {
        case Type::Text: return multiline ? "textarea" : "text";
        case Type::Secret: return "secret";
        case Type::Select: return "select";
    }
    return "text";
}

ResultItem::ResultItem() : action_label(tr("打开", "Open")) {}
ResultItem::ResultItem(std::string id_, std::string title_) : ResultItem() {
    id = std::move(id_);
    title = std::move(title_);
}

ResultItem scope_entry(std::string id, std::string title, std::string subtitle, std::string section,
                       std::string action_label, Icon icon, uint32_t score, ItemHandler handler) {
    ResultItem item(std::move(id), std::move(title));
    item.subtitle = std::move(subtitle);
    item.section = std::move(section);
    item.action_label = std::move(action_label);
    item.icon = std::move(icon);
    item.score = score;
    item.handler = std::move(handler);
    return item;
}

const ItemHandler& handler_to_run(const ResultItem& item, const ItemAction* chosen_action) {
    if (!chosen_action) return item.handler;
    if (chosen_action->handler.runs_primary) return item.handler;
    return chosen_action->handler;
}

ItemDetail failure_page(const ResultItem& item, const Error& error) {
    ItemDetail d;
    d.heading = trf("「{}」执行失败", "“{}” failed", item.title);
    d.icon = item.icon;
    d.blocks.push_back(DetailBlock::code(error.to_string()));
    return d;
}

ItemDetail irreversible_detail(Icon icon, std::string title, std::string text, std::string confirm_label,
                               ItemHandler confirm) {
    ItemDetail d;
    d.heading = std::move(title);
    d.blocks.push_back(DetailBlock::body(std::move(text)));
    d.blocks.push_back(DetailBlock::body(
        tr("回车确认执行，一旦开始中途无法终止；按 Esc 取消。",
           "Press Return to go ahead; it can’t be stopped once started. Press Esc to cancel.")));
    d.actions.emplace_back(std::move(confirm_label), std::nullopt, std::move(confirm));
    d.actions.emplace_back(tr("取消", "Cancel"), std::string("Esc"),
                           ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::dismiss(); },
                                       /*keep_open=*/true, /*runs_primary=*/false));
    d.badge = std::make_pair(tr("无法撤销", "Can’t be undone"), BadgeStyle::Warning);
    d.icon = std::move(icon);
    return d;
}

std::string render_detail(const ItemDetail& detail) {
    std::vector<std::string> lines;
    lines.push_back(detail.heading);
    const std::string_view sep = config::is_english() ? ": " : "：";
    for (const auto& b : detail.blocks) {
        switch (b.kind) {
            case DetailBlock::Kind::Field: lines.push_back(fmt::format("{}{}{}", b.text, sep, b.value)); break;
            case DetailBlock::Kind::Image: lines.push_back(trf("[图片 {}]", "[Image {}]", b.text)); break;
            default: lines.push_back(b.text);
        }
    }
    for (const auto& [label, value] : detail.rows) lines.push_back(fmt::format("{}{}{}", label, sep, value));
    if (!detail.actions.empty()) {
        std::string labels;
        for (size_t i = 0; i < detail.actions.size(); ++i) {
            if (i) labels += " / ";
            labels += detail.actions[i].label;
        }
        lines.push_back(tr("操作：", "Actions: ") + labels);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string render_outcome(const Outcome& o) {
    switch (o.kind) {
        case Outcome::Kind::Done: return "done";
        case Outcome::Kind::Text: return o.text;
        case Outcome::Kind::Detail: return o.detail ? render_detail(*o.detail) : std::string();
        case Outcome::Kind::EnterScope: return fmt::format("enter scope {}", o.scope);
        case Outcome::Kind::EnterScopeWith: return fmt::format("enter scope {}: {}", o.scope, o.text);
        case Outcome::Kind::OpenSettings: return "open settings";
        case Outcome::Kind::OpenSettingsAt:
            return fmt::format("open settings: {}", settings::page_identifier(o.page));
        case Outcome::Kind::Dismiss: return "dismiss";
        case Outcome::Kind::Capture: return fmt::format("open capture: {}", capture_mode_name(o.mode));
    }
    return "done";
}

namespace actions {
ItemHandler done() { return ItemHandler(); }
ItemHandler text_outcome(std::string text) {
    return ItemHandler([text = std::move(text)](const FormValues&) -> Result<Outcome> { return Outcome::make_text(text); });
}
ItemHandler detail_outcome(ItemDetail detail) {
    return ItemHandler(
        [detail = std::move(detail)](const FormValues&) -> Result<Outcome> { return Outcome::make_detail(detail); });
}
ItemHandler enter_translate(std::string text) {
    return ItemHandler([text = std::move(text)](const FormValues&) -> Result<Outcome> {
        return Outcome::enter_scope_with("translate", text);
    });
}
ItemHandler enter_scope(std::string scope_id) {
    return ItemHandler(
        [id = std::move(scope_id)](const FormValues&) -> Result<Outcome> { return Outcome::enter_scope(id); });
}
ItemHandler dismiss() {
    return ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::dismiss(); });
}
ItemHandler open_plugin_settings() {
    return ItemHandler(
        [](const FormValues&) -> Result<Outcome> { return Outcome::open_settings_at(settings::Page::Plugins); });
}
ItemHandler open_mcp_settings() {
    return ItemHandler(
        [](const FormValues&) -> Result<Outcome> { return Outcome::open_settings_at(settings::Page::Mcp); });
}
}  // namespace actions

}  // namespace tovra::shared
