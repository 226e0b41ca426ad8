#pragma once
// The records every provider returns and every consumer (launcher, command
// line, MCP server) reads: results, their actions and handlers, outcomes,
// icons, detail pages and forms.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"

namespace tovra::shared {

// ---- colours and icons ----------------------------------------------------

enum class Tint : uint8_t { Blue, Indigo, Purple, Orange, Teal, Green, Red, Gray, Graphite };

std::string_view tint_name(Tint t);          // "Blue" ... "Graphite"
uint32_t tint_rgb(Tint t);                   // 0xRRGGBB
Result<Tint> tint_from_name(std::string_view name);  // exact names only

struct Icon {
    enum class Kind : uint8_t {
        None,
        Named,   // an asset name, drawn from "icons/{}.svg"
        Image,   // an image file drawn as it is
        File,    // a file, folder or application, drawn with its system icon
        Symbol,  // a glyph (asset name) on a rounded tile in the tint's colour
        Text,    // a text drawn as the icon (an emoji)
    };
    Kind kind = Kind::None;
    std::string text;  // asset name, path, glyph name or glyph text
    Tint tint = Tint::Blue;  // Symbol only

    static Icon none() { return {}; }
    static Icon named(std::string name) { return {Kind::Named, std::move(name), Tint::Blue}; }
    static Icon image(std::string path) { return {Kind::Image, std::move(path), Tint::Blue}; }
    static Icon file(std::string path) { return {Kind::File, std::move(path), Tint::Blue}; }
    static Icon symbol(std::string glyph, Tint tint) { return {Kind::Symbol, std::move(glyph), tint}; }
    static Icon glyph_text(std::string text) { return {Kind::Text, std::move(text), Tint::Blue}; }

    Icon clone() const { return *this; }
    bool operator==(const Icon&) const = default;
};

// ---- row accessories -------------------------------------------------------

enum class BadgeStyle : uint8_t { Neutral = 0, Warning = 1, Info = 2, Success = 3, Accent = 4 };

struct Accessory {
    enum class Kind : uint8_t { Text, Badge, Keys };
    Kind kind = Kind::Text;
    std::string text;               // Text, Badge
    BadgeStyle style = BadgeStyle::Neutral;  // Badge
    std::vector<std::string> keys;  // Keys: keycap tokens

    static Accessory plain(std::string t) { return {Kind::Text, std::move(t), BadgeStyle::Neutral, {}}; }
    static Accessory badge(std::string t, BadgeStyle s) { return {Kind::Badge, std::move(t), s, {}}; }
    static Accessory keycaps(std::vector<std::string> k) { return {Kind::Keys, {}, BadgeStyle::Neutral, std::move(k)}; }
    bool operator==(const Accessory&) const = default;
};

// ---- settings pages and capture modes --------------------------------------

namespace settings {
enum class Page : uint8_t {
    General = 0, Extensions, Plugins, Mcp, Models, Agents, Clipboard, Snippets, Screenshot, Appearance, About
};
// "General", "Extensions", "Plugins", "Mcp", ... as the command line prints them.
std::string_view page_identifier(Page p);
}  // namespace settings

enum class CaptureMode : uint8_t { Copy = 0, Save = 1, Ocr = 2 };
std::string_view capture_mode_name(CaptureMode m);  // "copy", "save", "ocr"

// ---- handlers, actions, detail pages, outcomes -----------------------------

struct ItemDetail;

struct Outcome {
    enum class Kind : uint8_t {
        Done, Text, Detail, EnterScope, EnterScopeWith, OpenSettings, OpenSettingsAt, Dismiss, Capture
    };
    Kind kind = Kind::Done;
    std::string text;                 // Text; EnterScopeWith: the query
    std::string scope;                // EnterScope, EnterScopeWith
    std::shared_ptr<const ItemDetail> detail;  // Detail (set for Detail)
    settings::Page page = settings::Page::General;  // OpenSettingsAt
    CaptureMode mode = CaptureMode::Copy;           // Capture

    static Outcome done() { return {}; }
    static Outcome make_text(std::string t);
    static Outcome make_detail(ItemDetail d);
    static Outcome enter_scope(std::string scope_id);
    static Outcome enter_scope_with(std::string scope_id, std::string query);
    static Outcome open_settings();
    static Outcome open_settings_at(settings::Page p);
    static Outcome dismiss();
    static Outcome capture(CaptureMode m);
};


// Form values handed to a handler: field id -> text, sorted by id.
using FormValues = std::map<std::string, std::string>;
using HandlerFn = std::function<Result<Outcome>(const FormValues&)>;

// What runs when a result or an action is chosen. Copies share the callable.
struct ItemHandler {
    std::shared_ptr<const HandlerFn> run;
    bool keep_open = false;     // the panel stays open; Done refreshes the results
    bool runs_primary = false;  // choosing the action runs the result's own handler

    ItemHandler();  // returns Outcome::Done
    explicit ItemHandler(HandlerFn fn, bool keep_open = false, bool runs_primary = false);
    // A callable shared with others (one that lies in a block the caller keeps).
    explicit ItemHandler(std::shared_ptr<const HandlerFn> fn, bool keep = false, bool primary = false)
        : run(std::move(fn)), keep_open(keep), runs_primary(primary) {}

    Result<Outcome> operator()(const FormValues& values) const;
    Result<Outcome> operator()() const;
    // Same callable object and equal flags.
    bool same_as(const ItemHandler& other) const {
        return run == other.run && keep_open == other.keep_open && runs_primary == other.runs_primary;
    }
};

// An action's label: a text of its own, or one the program keeps while it
// runs (a label every row of a kind shows), which rows read in place with
// no copy of their own.
class Label {
public:
    Label() = default;
    Label(std::string text) : own_(std::move(text)) {}
    Label(const char* text) : own_(text) {}
    Label(std::string_view text) : own_(text) {}
    // `text` must outlive every row holding the label (a static).
    static Label kept(const std::string& text) {
        Label l;
        l.kept_ = &text;
        return l;
    }

    const std::string& str() const { return kept_ ? *kept_ : own_; }
    operator const std::string&() const { return str(); }
    std::string_view view() const { return str(); }
    // Whether the text is a kept one, read in place.
    bool is_kept() const { return kept_ != nullptr; }

    friend bool operator==(const Label& a, const Label& b) { return a.str() == b.str(); }
    friend bool operator==(const Label& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const Label& a, const char* b) { return a.str() == b; }
    friend std::string operator+(std::string_view a, const Label& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const Label& a, std::string_view b) { return std::string(a.str()).append(b); }
    friend std::ostream& operator<<(std::ostream& out, const Label& l);

private:
    std::string own_;
    const std::string* kept_ = nullptr;
};

struct ItemAction {
    Label label;
    std::optional<std::string> key;  // e.g. "⌘⇧C", "⌘C", "Esc"
    ItemHandler handler;

    ItemAction() = default;
    ItemAction(Label label_text, std::optional<std::string> key_text, ItemHandler run)
        : label(std::move(label_text)), key(std::move(key_text)), handler(std::move(run)) {}
};

struct DetailBlock {
    enum class Kind : uint8_t { Text, Title, Note, Code, Field, Image };
    Kind kind = Kind::Text;
    std::string text;   // Text, Title, Note, Code; Field: the label; Image: the path
    std::string value;  // Field: the value
    bool large = false; // Title

    static DetailBlock body(std::string t) { return {Kind::Text, std::move(t), {}, false}; }
    static DetailBlock title(std::string t, bool large) { return {Kind::Title, std::move(t), {}, large}; }
    static DetailBlock note(std::string t) { return {Kind::Note, std::move(t), {}, false}; }
    static DetailBlock code(std::string t) { return {Kind::Code, std::move(t), {}, false}; }
    static DetailBlock field(std::string label, std::string value) {
        return {Kind::Field, std::move(label), std::move(value), false};
    }
    static DetailBlock image(std::string path) { return {Kind::Image, std::move(path), {}, false}; }
    bool operator==(const DetailBlock&) const = default;
};

struct ItemDetail {
    std::string heading;
    std::vector<DetailBlock> blocks;
    std::vector<std::pair<std::string, std::string>> rows;  // (label, value)
    std::vector<ItemAction> actions;  // the first takes Return while the page is shown
    std::optional<std::pair<std::string, BadgeStyle>> badge;
    Icon icon;
    // A question for the user (an agent's request): for this long after the
    // page comes up, Return leaves it as it is, so that a key press meant for
    // another window does not answer it; and a run that started before it
    // came up does not replace it or hide the panel under it. 0: an ordinary page.
    uint32_t arming_ms = 0;

    ItemDetail clone() const { return *this; }
};


// A detail page made from what a row was built from, the first time it is
// read: a search builds many rows and the pane shows one row's page. The page
// is made once, on whichever thread reads it first, and then stays as made;
// copies of the row share it. A maker fixes everything the page depends on
// (its language too) when the row is built.
class DetailMaker {
public:
    DetailMaker() = default;
    DetailMaker(const DetailMaker&) = delete;
    DetailMaker& operator=(const DetailMaker&) = delete;
    virtual ~DetailMaker() = default;

    const ItemDetail& detail() const {
        std::call_once(once_, [this] { made_.emplace(make()); });
        return *made_;
    }

private:
    virtual ItemDetail make() const = 0;
    mutable std::once_flag once_;
    mutable std::optional<ItemDetail> made_;
};

// A result's detail page, read as a std::optional<ItemDetail>: none, a page,
// or a page made when first read (DetailMaker). Reading through a const
// reference leaves a made-later page shared; changing it through a mutable
// one first takes the row's own copy. A row's own page lies in a block of
// its own, so a row without one (most of a search's) carries two pointers.
class DetailSlot {
public:
    DetailSlot() = default;
    DetailSlot(std::nullopt_t) {}
    DetailSlot(ItemDetail detail) : own_(std::make_unique<ItemDetail>(std::move(detail))) {}
    DetailSlot(std::optional<ItemDetail> detail) {
        if (detail) own_ = std::make_unique<ItemDetail>(std::move(*detail));
    }
    explicit DetailSlot(std::shared_ptr<const DetailMaker> maker) : later_(std::move(maker)) {}

    // Copies take their own copy of an own page and share a made-later one.
    DetailSlot(const DetailSlot& other)
        : own_(other.own_ ? std::make_unique<ItemDetail>(*other.own_) : nullptr), later_(other.later_) {}
    DetailSlot(DetailSlot&&) noexcept = default;
    DetailSlot& operator=(const DetailSlot& other) {
        if (this != &other) *this = DetailSlot(other);
        return *this;
    }
    DetailSlot& operator=(DetailSlot&&) noexcept = default;
    ~DetailSlot() = default;

    DetailSlot& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    DetailSlot& operator=(ItemDetail detail) {
        emplace(std::move(detail));
        return *this;
    }
    DetailSlot& operator=(std::optional<ItemDetail> detail) {
        if (detail) emplace(std::move(*detail));
        else reset();
        return *this;
    }

    bool has_value() const { return later_ || own_; }
    explicit operator bool() const { return has_value(); }
    // Whether the page is still to be made or shared with the copies it was made for.
    bool made_later() const { return later_ != nullptr; }

    const ItemDetail& operator*() const { return later_ ? later_->detail() : *own_; }
    const ItemDetail* operator->() const { return &**this; }
    ItemDetail& operator*() { return own(); }
    ItemDetail* operator->() { return &own(); }
    const ItemDetail& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return **this;
    }
    ItemDetail& value() {
        if (!has_value()) throw std::bad_optional_access();
        return own();
    }

    template <class... Args>
    ItemDetail& emplace(Args&&... args) {
        later_.reset();
        // Made before the old page goes: the arguments may be read from it.
        auto made = std::make_unique<ItemDetail>(std::forward<Args>(args)...);
        own_ = std::move(made);
        return *own_;
    }
    void reset() {
        later_.reset();
        own_.reset();
    }

private:
    ItemDetail& own() {
        if (later_) {
            own_ = std::make_unique<ItemDetail>(later_->detail());
            later_.reset();
        }
        return *own_;
    }

    std::unique_ptr<ItemDetail> own_;
    std::shared_ptr<const DetailMaker> later_;
};


// ---- forms -----------------------------------------------------------------

struct ItemFieldKind {
    enum class Type : uint8_t { Text, Secret, Select };
    Type type = Type::Text;
    std::string placeholder;  // Text, Secret
    bool multiline = false;   // Text
    std::vector<std::pair<std::string, std::string>> options;  // Select: (label shown, value submitted)

    static ItemFieldKind text(std::string placeholder, bool multiline = false) {
        return {Type::Text, std::move(placeholder), multiline, {}};
    }
    static ItemFieldKind secret(std::string placeholder) { return {Type::Secret, std::move(placeholder), false, {}}; }
    static ItemFieldKind select(std::vector<std::pair<std::string, std::string>> options) {
        return {Type::Select, {}, false, std::move(options)};
    }
    // "text", "textarea", "secret" or "select", as agents see it.
    std::string_view agent_kind() const;
    bool operator==(const ItemFieldKind&) const = default;
};

struct ItemFormField {
    std::string id;
    std::string label;
    std::string default_value;
    ItemFieldKind kind;
    bool required = false;
    bool operator==(const ItemFormField&) const = default;
};

// ---- the result record -------------------------------------------------------

struct ResultItem {
    std::string id;        // "<provider id>:<key>"
    std::string title;
    std::string subtitle;
    std::string section;   // group heading
    std::string action_label;  // "打开" / "Open" when made
    std::vector<Accessory> accessories;
    std::vector<ItemAction> actions;
    DetailSlot detail;
    std::optional<std::vector<ItemFormField>> form;
    std::optional<std::string> scope;  // the scope Tab enters from this row
    ItemHandler handler;   // returns Done unless set
    Icon icon;
    uint32_t score = 0;
    bool auto_run = false;
    // A secret or a token: choosing the result records nothing in the usage history.
    bool no_history = false;

    // The defaults, with the action label picked in the calling thread's language.
    ResultItem();
    ResultItem(std::string id, std::string title);

    // Deep copy; handlers are shared.
    ResultItem clone() const { return *this; }
};

// A provider's entry row in the global search: the row that enters its scope
// (the handler `actions::enter_scope`) or starts one of its own commands.
ResultItem scope_entry(std::string id, std::string title, std::string subtitle, std::string section,
                       std::string action_label, Icon icon, uint32_t score, ItemHandler handler);

// The handler to run when the result, or one of its actions, is chosen:
// an action's handler that runs_primary stands for the result's own.
const ItemHandler& handler_to_run(const ResultItem& item, const ItemAction* chosen_action);

// The page shown when a run fails: "「{}」执行失败" / "“{}” failed" with the
// error chain in one code block.
ItemDetail failure_page(const ResultItem& item, const Error& error);

// The confirmation page of a command that cannot be undone: the text, the
// "press Return / Esc" line, the confirm action (taking Return), "取消"/"Cancel"
// on Esc (dismisses, keeps the panel open) and the "无法撤销"/"Can’t be undone" badge.
ItemDetail irreversible_detail(Icon icon, std::string title, std::string text, std::string confirm_label,
                               ItemHandler confirm);

// An outcome as text lines for the command line and agents.
std::string render_outcome(const Outcome& outcome);
// The lines of a detail page (heading, blocks, rows, actions line).
std::string render_detail(const ItemDetail& detail);

// ---- ready-made handlers ---------------------------------------------------
namespace actions {
ItemHandler done();
ItemHandler text_outcome(std::string text);
ItemHandler detail_outcome(ItemDetail detail);
ItemHandler enter_translate(std::string text);
ItemHandler enter_scope(std::string scope_id);
ItemHandler dismiss();
ItemHandler open_plugin_settings();
ItemHandler open_mcp_settings();
}  // namespace actions

}  // namespace tovra::shared

// Every layer names the result records without a namespace.
namespace tovra {
using shared::Accessory;
using shared::BadgeStyle;
using shared::capture_mode_name;
using shared::CaptureMode;
using shared::DetailBlock;
using shared::DetailMaker;
using shared::DetailSlot;
using shared::failure_page;
using shared::FormValues;
using shared::handler_to_run;
using shared::HandlerFn;
using shared::Icon;
using shared::irreversible_detail;
using shared::ItemAction;
using shared::ItemDetail;
using shared::ItemFieldKind;
using shared::ItemFormField;
using shared::ItemHandler;
using shared::Label;
using shared::Outcome;
using shared::render_detail;
using shared::render_outcome;
using shared::ResultItem;
using shared::scope_entry;
using shared::Tint;
using shared::tint_from_name;
using shared::tint_name;
using shared::tint_rgb;
namespace settings {
using shared::settings::Page;
using shared::settings::page_identifier;
}  // namespace settings
namespace actions {
using shared::actions::detail_outcome;
using shared::actions::dismiss;
using shared::actions::done;
using shared::actions::enter_scope;
using shared::actions::enter_translate;
using shared::actions::open_mcp_settings;
using shared::actions::open_plugin_settings;
using shared::actions::text_outcome;
}  // namespace actions
}  // namespace tovra

template <>
struct fmt::formatter<tovra::shared::Label> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tovra::shared::Label& l, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(l.view(), ctx);
    }
};
