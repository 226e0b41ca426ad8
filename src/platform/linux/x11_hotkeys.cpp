#include "platform/linux/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_common.hpp"

namespace tovra::platform::linux_x11 {

namespace {

KeySym keysym_for(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
    if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
        int n = std::atoi(std::string(code.substr(1)).c_str());
        if (n >= 1 && n <= 20) return XK_F1 + (n - 1);
    }
    static const std::map<std::string_view, KeySym> named = {
        {"Minus", XK_minus},         {"Equal", XK_equal},        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},    {"Comma", XK_comma},        {"Period", XK_period},
        {"Slash", XK_slash},         {"Backquote", XK_grave},    {"Space", XK_space},
        {"Enter", XK_Return},        {"Tab", XK_Tab},            {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},      {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},     {"ArrowRight", XK_Right},
        {"Home", XK_Home},           {"End", XK_End},            {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
    };
    auto it = named.find(code);
    return it == named.end() ? NoSymbol : it->second;
}

unsigned x_mods(uint32_t mods) {
    unsigned m = 0;
    if (mods & 0x40) m |= ControlMask;  // cmd
    if (mods & 0x8) m |= Mod4Mask;      // ctrl (Super)
    if (mods & 0x1) m |= Mod1Mask;      // alt
    if (mods & 0x200) m |= ShiftMask;
    return m;
}

class X11Hotkeys final : public Hotkeys {
public:
    explicit X11Hotkeys(Display* d) : dpy_(d), root_(DefaultRootWindow(d)) {
        numlock_ = numlock_mask();
        XSelectInput(dpy_, root_, KeyPressMask | KeyReleaseMask);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    }
    ~X11Hotkeys() override { x11::close_display(dpy_); }

    Result<void> register_combo(const HotkeyCombo& combo) override {
        auto key = resolve(combo);
        if (!key) return fail(key.error());
        int err = grab(key->first, key->second);
        if (err == BadAccess) return fail(HELD_ELSEWHERE);
        if (err != 0) return fail(fmt::format("X11 拒绝了这个组合（错误 {}）", err));
        grabs_[combo.id] = *key;
        return {};
    }

    Result<void> unregister_combo(const HotkeyCombo& combo) override {
        auto it = grabs_.find(combo.id);
        std::pair<KeyCode, unsigned> key;
        if (it != grabs_.end()) {
            key = it->second;
            grabs_.erase(it);
        } else {
            auto r = resolve(combo);
            if (!r) return fail(r.error());
            key = *r;
        }
        int err = ungrab(key.first, key.second);
        if (err != 0) return fail(fmt::format("X11 注销失败（错误 {}）", err));
        return {};
    }

    std::vector<HotkeyEvent> poll_events() override {
        // A press nobody settled since the last poll: its keys go on as usual.
        pass_keys();
        std::vector<HotkeyEvent> out = std::exchange(pending_, {});
        drain(out);
        return out;
    }

    // The grabs hold the keyboard from the press of a combination (the
    // server queues what follows) until it is settled here.
    void hold_keys() override {
        if (!frozen_) return;
        frozen_ = false;
        int r = XGrabKeyboard(dpy_, root_, False, GrabModeAsync, GrabModeAsync, press_time_);
        if (r == GrabSuccess) {
            holding_ = true;
        } else {
            XAllowEvents(dpy_, AsyncKeyboard, CurrentTime);
        }
        XFlush(dpy_);
    }

    void pass_keys() override {
        if (!frozen_) return;
        frozen_ = false;
        XAllowEvents(dpy_, AsyncKeyboard, CurrentTime);
        XFlush(dpy_);
    }

    std::vector<TypedKey> release_keys() override {
        if (holding_) {
            // What arrived before the ungrab is still ours.
            XSync(dpy_, False);
            drain(pending_);
            XUngrabKeyboard(dpy_, CurrentTime);
            XSync(dpy_, False);
            drain(pending_);
            holding_ = false;
        }
        return std::exchange(typed_, {});
    }

    bool holding_keys() const override { return holding_; }

    HotkeyTrial try_exclusive(const HotkeyCombo& combo) override {
        auto key = resolve(combo);
        if (!key) return {HotkeyTrial::Kind::OtherError, -1, std::nullopt};
        if (grabs_.contains(combo.id)) return {};
        int err = grab(key->first, key->second);
        if (err == BadAccess) return {HotkeyTrial::Kind::Exists, 0, std::nullopt};
        if (err != 0) return {HotkeyTrial::Kind::OtherError, err, std::nullopt};
        HotkeyTrial t;
        if (int u = ungrab(key->first, key->second); u != 0) t.unregister_error = fmt::format("X11 错误 {}", u);
        return t;
    }

    // X11 has no switch for the desktop's own shortcuts: the token is ours alone.
    uint64_t push_symbolic_mode() override { return ++token_; }
    void pop_symbolic_mode(uint64_t) override {}
    bool receives_presses() const override { return true; }
    int event_fd() const override { return ConnectionNumber(dpy_); }

private:
    void drain(std::vector<HotkeyEvent>& out) {
        const unsigned relevant = ControlMask | Mod4Mask | Mod1Mask | ShiftMask;
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type != KeyPress && ev.type != KeyRelease) continue;
            unsigned state = ev.xkey.state & relevant;
            bool matched = false;
            for (const auto& [id, key] : grabs_) {
                if (key.first == ev.xkey.keycode && key.second == state) {
                    out.push_back({id, ev.type == KeyPress});
                    matched = true;
                    break;
                }
            }
            // A press that reached us outside a hold started a grab of ours
            // (or came to the root window): the keys after it wait on it.
            if (ev.type == KeyPress && !holding_) {
                frozen_ = true;
                press_time_ = ev.xkey.time;
            }
            if (!matched && holding_ && ev.type == KeyPress)
                if (auto k = typed_key(ev.xkey)) typed_.push_back(std::move(*k));
        }
    }

    static std::optional<TypedKey> typed_key(XKeyEvent& e) {
        char buf[32];
        KeySym sym = NoSymbol;
        int n = XLookupString(&e, buf, sizeof buf, &sym, nullptr);
        TypedKey k;
        k.control = e.state & ControlMask;
        k.alt = e.state & Mod1Mask;
        k.shift = e.state & ShiftMask;
        k.super = e.state & Mod4Mask;
        static const std::map<KeySym, const char*> named = {
            {XK_Return, "enter"},    {XK_KP_Enter, "enter"},    {XK_Escape, "escape"}, {XK_BackSpace, "backspace"},
            {XK_Tab, "tab"},         {XK_ISO_Left_Tab, "tab"},  {XK_Up, "up"},         {XK_Down, "down"},
            {XK_Left, "left"},       {XK_Right, "right"},       {XK_Delete, "delete"}, {XK_Home, "home"},
            {XK_End, "end"},         {XK_Prior, "pageup"},      {XK_Next, "pagedown"},
        };
        if (auto it = named.find(sym); it != named.end()) {
            k.key = it->second;
            return k;
        }
        // The character the key types, from its keysym (Latin-1 or Unicode keysyms).
        uint32_t cp = 0;
        if (sym >= 0x20 && sym <= 0xff) cp = static_cast<uint32_t>(sym);
        else if (sym >= 0x1000100 && sym <= 0x110ffff) cp = static_cast<uint32_t>(sym - 0x1000000);
        else if (n == 1 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7f) cp = static_cast<unsigned char>(buf[0]);
        if (cp == 0) return std::nullopt;  // modifiers and other keys that type nothing
        std::string utf8;
        if (cp < 0x80) {
            utf8 += static_cast<char>(cp);
        } else if (cp < 0x800) {
            utf8 += static_cast<char>(0xC0 | (cp >> 6));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (cp >> 12));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (cp >> 18));
            utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        }
        k.key = cp >= 'A' && cp <= 'Z' ? std::string(1, static_cast<char>(cp - 'A' + 'a')) : utf8;
        if (!k.control && !k.alt && !k.super) k.text = utf8;
        return k;
    }

    Result<std::pair<KeyCode, unsigned>> resolve(const HotkeyCombo& combo) {
        KeySym sym = keysym_for(combo.code);
        if (sym == NoSymbol) return fail(fmt::format("X11 没有按键 {}", combo.code));
        KeyCode kc = XKeysymToKeycode(dpy_, sym);
        if (kc == 0) return fail(fmt::format("键盘布局里没有按键 {}", combo.code));
        return std::pair{kc, x_mods(combo.mods)};
    }

    unsigned numlock_mask() {
        unsigned mask = 0;
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        KeyCode nl = XKeysymToKeycode(dpy_, XK_Num_Lock);
        if (map && nl) {
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < map->max_keypermod; ++j)
                    if (map->modifiermap[i * map->max_keypermod + j] == nl) mask = 1u << i;
        }
        if (map) XFreeModifiermap(map);
        return mask;
    }

    // Grab errors arrive asynchronously: the trap keeps the first one of f's requests.
    template <class F>
    int with_errors(F&& f) {
        x11::ErrorTrap trap(dpy_);
        f();
        return trap.sync();
    }

    int grab(KeyCode kc, unsigned mods) {
        int err = with_errors([&] {
            // Keyboard mode Sync: from the press on, the server queues the
            // keys until the press is settled (hold_keys / pass_keys), so
            // nothing typed right after the hot key goes to another window.
            for (unsigned extra : variants()) XGrabKey(dpy_, kc, mods | extra, root_, True, GrabModeAsync, GrabModeSync);
        });
        if (err != 0) with_errors([&] { for (unsigned extra : variants()) XUngrabKey(dpy_, kc, mods | extra, root_); });
        return err;
    }

    int ungrab(KeyCode kc, unsigned mods) {
        return with_errors([&] { for (unsigned extra : variants()) XUngrabKey(dpy_, kc, mods | extra, root_); });
    }

    std::vector<unsigned> variants() const {
        std::vector<unsigned> v = {0, LockMask};
        if (numlock_) {
            v.push_back(numlock_);
            v.push_back(numlock_ | LockMask);
        }
        return v;
    }

    Display* dpy_;
    Window root_;
    unsigned numlock_ = 0;
    uint64_t token_ = 0;
    std::map<uint32_t, std::pair<KeyCode, unsigned>> grabs_;
    std::vector<HotkeyEvent> pending_;  // presses read while releasing the keyboard
    std::vector<TypedKey> typed_;       // keys typed while the keyboard was held
    bool frozen_ = false;               // a press of ours holds the server's keyboard queue
    bool holding_ = false;              // the keyboard is grabbed for the panel
    Time press_time_ = CurrentTime;
};

}  // namespace

Result<std::unique_ptr<Hotkeys>> open_hotkeys(const char* display_name) {
    Display* d = x11::open_display(display_name);
    if (!d) return fail(fmt::format("无法连接 X 显示 {}", display_name ? display_name : (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")));
    return std::unique_ptr<Hotkeys>(new X11Hotkeys(d));
}

}  // namespace tovra::platform::linux_x11
