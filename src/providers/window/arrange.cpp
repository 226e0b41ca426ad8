#include "providers/window/arrange.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::window {

namespace json = util::json;

// ---- fixture ----------------------------------------------------------------

namespace {

Result<Rect> read_rect(const json::Value& v, std::string_view what) {
    if (!v.is_array() || v.items.size() != 4)
        return fail(fmt::format("`{}` must be an array of four numbers", what));
    double n[4];
    for (size_t i = 0; i < 4; ++i) {
        if (v.items[i].kind != json::Kind::Number)
            return fail(fmt::format("`{}` must be an array of four numbers", what));
        n[i] = v.items[i].f;
    }
    return Rect{n[0], n[1], n[2], n[3]};
}

Result<Screen> read_screen(const json::Value& v) {
    const json::Value* frame = nullptr;
    const json::Value* visible = nullptr;
    if (v.is_object()) {
        frame = v.find("frame");
        visible = v.find("visible");
        if (!frame) return fail("missing field `frame`");
        if (!visible) return fail("missing field `visible`");
    } else if (v.is_array() && v.items.size() == 2) {
        frame = &v.items[0];
        visible = &v.items[1];
    } else {
        return fail("a screen must be an object or an array of two rectangles");
    }
    auto f = read_rect(*frame, "frame");
    if (!f) return fail(f.error());
    auto vis = read_rect(*visible, "visible");
    if (!vis) return fail(vis.error());
    return Screen{*f, *vis};
}

}  // namespace

Result<Fixture> parse_fixture(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(parsed.error());
    const json::Value& v = *parsed;
    const json::Value *screens = nullptr, *window = nullptr, *trusted = nullptr, *restore = nullptr;
    if (v.is_object()) {
        screens = v.find("screens");
        window = v.find("window");
        trusted = v.find("trusted");
        restore = v.find("restore");
        if (!screens) return fail("missing field `screens`");
        if (!window) return fail("missing field `window`");
    } else if (v.is_array() && v.items.size() == 4) {
        screens = &v.items[0];
        window = &v.items[1];
        trusted = &v.items[2];
        restore = &v.items[3];
    } else {
        return fail("a fixture must be an object or an array of four values");
    }
    Fixture fx;
    if (!screens->is_array()) return fail("`screens` must be an array");
    for (const auto& s : screens->items) {
        auto screen = read_screen(s);
        if (!screen) return fail(screen.error());
        fx.screens.push_back(*screen);
    }
    auto w = read_rect(*window, "window");
    if (!w) return fail(w.error());
    fx.window = *w;
    if (trusted) {
        if (trusted->kind != json::Kind::Bool) return fail("`trusted` must be true or false");
        fx.trusted = trusted->boolean;
    }
    if (restore && !restore->is_null()) {
        auto r = read_rect(*restore, "restore");
        if (!r) return fail(r.error());
        fx.restore = *r;
    }
    return fx;
}

Result<std::optional<Fixture>> load_fixture() {
    const char* raw = std::getenv("TOVRA_WINDOW_FIXTURE");
    if (!raw) return std::optional<Fixture>{};
    std::string_view text(raw);
    if (!util::is_valid_utf8(text)) return std::optional<Fixture>{};
    auto fx = parse_fixture(text);
    if (!fx)
        return fail(std::move(fx.error())
                        .context(trf("{} 不是合法的 JSON", "{} isn’t valid JSON", "TOVRA_WINDOW_FIXTURE")));
    return std::optional<Fixture>(std::move(*fx));
}

// ---- memory -----------------------------------------------------------------

namespace {
std::mutex& memory_mutex() {
    static std::mutex m;
    return m;
}
std::map<int32_t, WindowMemoryEntry>& memory_map() {
    static std::map<int32_t, WindowMemoryEntry> m;
    return m;
}
bool within_two(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.width - b.width) <= 2 &&
           std::abs(a.height - b.height) <= 2;
}
}  // namespace

WindowMemoryEntry remember(const std::optional<WindowMemoryEntry>& existing, const Rect& current,
                           const Rect& placed) {
    if (existing && within_two(existing->placed, current)) return {existing->initial, placed};
    return {current, placed};
}

std::optional<WindowMemoryEntry> memory_lookup(int32_t pid) {
    std::lock_guard lock(memory_mutex());
    auto it = memory_map().find(pid);
    if (it == memory_map().end()) return std::nullopt;
    return it->second;
}
void memory_store(int32_t pid, const WindowMemoryEntry& entry) {
    std::lock_guard lock(memory_mutex());
    memory_map()[pid] = entry;
}
void memory_remove(int32_t pid) {
    std::lock_guard lock(memory_mutex());
    memory_map().erase(pid);
}
void memory_clear() {
    std::lock_guard lock(memory_mutex());
    memory_map().clear();
}

// ---- accessibility helpers ------------------------------------------------

namespace ax {

Rect flip(const Rect& r, double h) { return {r.x, h - (r.y + r.height), r.width, r.height}; }

Result<platform::Point> copy_position(platform::WindowAccess& a, platform::WindowHandle w) {
    auto p = a.position(w);
    if (!p) return fail(fmt::format("AXPosition: AX error {}", p.error()));
    return *p;
}
Result<platform::Size> copy_size(platform::WindowAccess& a, platform::WindowHandle w) {
    auto s = a.size(w);
    if (!s) return fail(fmt::format("AXSize: AX error {}", s.error()));
    return *s;
}

bool is_settable(platform::WindowAccess& a, platform::WindowHandle w, platform::WindowAttribute attribute) {
    return a.is_settable(w, attribute);
}

namespace {
Status check_set(platform::AccessCode code, const std::string& app, platform::WindowAttribute attribute) {
    if (code == 0) return {};
    if (code == platform::ACCESS_DISABLED)
        return fail(tr("没有辅助功能权限，无法调整其他 App 的窗口",
                       "Accessibility permission is missing, so other apps’ windows can’t be arranged"));
    return fail(trf("「{}」拒绝修改窗口（{}，错误 {}）", "“{}” refused to change its window ({}, error {})", app,
                    platform::attribute_name(attribute), code));
}
}  // namespace

Status set_frame(platform::WindowAccess& a, platform::WindowHandle w, const std::string& app, const Rect& frame,
                 double h, bool size_changes) {
    using platform::WindowAttribute;
    platform::Size size{frame.width, frame.height};
    if (size_changes)
        if (auto s = check_set(a.set_size(w, size), app, WindowAttribute::Size); !s) return s;
    if (auto s = check_set(a.set_position(w, {frame.x, h - frame.y}), app, WindowAttribute::Position); !s) return s;
    if (size_changes)
        if (auto s = check_set(a.set_size(w, size), app, WindowAttribute::Size); !s) return s;
    return {};
}

std::vector<Screen> screens(platform::WindowAccess& a) {
    auto list = a.screens();
    std::vector<Screen> out;
    if (list.empty()) return out;
    double h = list.front().frame.height;
    for (const auto& s : list) {
        auto conv = [h](const platform::Rect& r) { return flip(Rect{r.x, r.y, r.width, r.height}, h); };
        out.push_back({conv(s.frame), conv(s.visible_frame)});
    }
    return out;
}

}  // namespace ax

// ---- apply ------------------------------------------------------------------

namespace {

Result<Outcome> apply_fixture(const WindowCommand& command, const Fixture& fx) {
    auto frame = target_frame(command.code, fx.window, fx.screens, fx.restore);
    if (!frame) return fail(frame.error());
    std::string detail = fmt::format("{} {}", command.id, frame_text(*frame));
    if (auto dry = dry_run::guard("window", detail)) return Outcome::make_text(*dry);
    return Outcome::make_text("[fixture] window " + detail);
}

// Releases the window element on every path.
struct WindowElement {
    platform::WindowAccess& access;
    platform::WindowHandle handle;
    ~WindowElement() { access.release(handle); }
};

}  // namespace

Result<Outcome> apply(const WindowCommand& command) {
    auto fx = load_fixture();
    if (!fx) return fail(fx.error());
    if (*fx) return apply_fixture(command, **fx);
    return apply(command, *platform::default_window_access());
}

Result<Outcome> apply(const WindowCommand& command, platform::WindowAccess& access) {
    using platform::WindowAttribute;
    if (auto why = access.unavailable()) return fail(*why);
    if (!access.is_trusted()) return Outcome::make_detail(permission_detail());
    auto front = access.frontmost_application();
    if (!front) return fail(tr("找不到前台应用", "Couldn’t find the frontmost app"));
    const std::string& app = front->name;
    const int32_t pid = front->pid;
    if (pid == access.own_pid())
        return fail(tr("前台是 Tovra 自己，没有可调整的窗口", "Tovra itself is in front, so there’s no window to arrange"));
    if (!access.open_application(pid)) return fail(trf("无法访问「{}」", "Couldn’t access “{}”", app));
    auto handle = access.window(pid, "AXFocusedWindow");
    if (!handle) handle = access.window(pid, "AXMainWindow");
    if (!handle) return fail(trf("「{}」没有打开的窗口", "“{}” has no open window", app));
    WindowElement element{access, *handle};

    auto pos = ax::copy_position(access, element.handle);
    if (!pos) return fail(pos.error());
    auto size = ax::copy_size(access, element.handle);
    if (!size) return fail(size.error());

    auto listed = ax::screens(access);
    // Positions flip around the primary screen's height, as the screens do.
    auto raw = access.screens();
    double h = raw.empty() ? 0 : raw.front().frame.height;
    Rect current{pos->x, h - pos->y, size->width, size->height};

    auto remembered_entry = memory_lookup(pid);
    std::optional<Rect> remembered;
    if (remembered_entry) remembered = remembered_entry->initial;

    auto frame = target_frame(command.code, current, listed, remembered);
    if (!frame) return fail(frame.error());
    if (auto dry = dry_run::guard("window", fmt::format("{} {}", command.id, frame_text(*frame))))
        return Outcome::make_text(*dry);

    if (!ax::is_settable(access, element.handle, WindowAttribute::Position))
        return fail(trf("「{}」的窗口不能移动（可能处于全屏）", "“{}”’s window can’t be moved (it may be in full screen)",
                        app));
    bool size_changes = frame->width != current.width || frame->height != current.height;
    if (size_changes && !ax::is_settable(access, element.handle, WindowAttribute::Size))
        return fail(trf("「{}」的窗口不支持调整大小", "“{}”’s window can’t be resized", app));
    if (auto s = ax::set_frame(access, element.handle, app, *frame, h, size_changes); !s) return fail(s.error());

    if (command.code == RESTORE_CODE)
        memory_remove(pid);
    else
        memory_store(pid, remember(remembered_entry, current, *frame));
    return Outcome::done();
}

// ---- permission page --------------------------------------------------------

ItemDetail permission_detail() {
    ItemDetail d;
    d.heading = tr("需要辅助功能权限", "Accessibility Permission Needed");
    d.icon = Icon::symbol("shield-alert", Tint::Orange);
    d.blocks.push_back(DetailBlock::body(
        tr("移动和调整其他应用的窗口要能向桌面发送按键和窗口请求（X 服务器的 XTest 扩展）。",
           "Moving and resizing other apps’ windows needs to send keys and window requests to the desktop (the X "
           "server’s XTest extension).")));
    d.blocks.push_back(DetailBlock::body(tr("在有 XTest 扩展的 X11 桌面上再执行一次。",
                                            "Try again on an X11 desktop whose X server has the XTest extension.")));
    d.actions.emplace_back(tr("打开辅助功能设置", "Open Accessibility Settings"), std::nullopt,
                           actions::open_target("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    d.actions.emplace_back(tr("取消", "Cancel"), std::string("Esc"),
                           ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::dismiss(); },
                                       /*keep_open=*/true, /*runs_primary=*/false));
    return d;
}

}  // namespace tovra::providers::window
