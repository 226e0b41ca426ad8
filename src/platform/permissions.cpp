/*
 * Answers permission questions from one of two backends behind a single process-wide object.
 * LinuxPermissions judges by the session, the installed portal and the input layer and offers no
 * window data, while SimPermissions looks everything up in a JSON fixture. The first call of
 * permissions() picks the backend, which stays until set_permissions() swaps it; both functions
 * take the same mutex. A fixture that can't be read shows up as false, none or an empty list, not
 * as an error.
 */
#include "platform/permissions.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/input.hpp"
#include "platform/workspace.hpp"
#include "util/json_reader.hpp"

namespace tovra::platform {

namespace {

// Either variable is enough. An empty WAYLAND_DISPLAY counts as unset, so together with
// XDG_SESSION_TYPE=x11 the answer is false.
bool wayland_session() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const char* t = std::getenv("XDG_SESSION_TYPE");
    return (w && *w) || (t && std::string_view(t) == "wayland");
}

class LinuxPermissions final : public Permissions {
public:
    bool accessibility_granted() override { return default_accessibility()->is_process_trusted(); }
    bool screen_capture_preflight() override {
        if (!wayland_session()) return true;  // X11 lets every client read the screen
        // The error_code overload keeps a failed lookup from throwing; such a path counts as
        // absent and the loop goes on to the next.
        std::error_code ec;
        for (const char* p : {"/usr/libexec/xdg-desktop-portal", "/usr/lib/xdg-desktop-portal"})
            if (std::filesystem::exists(p, ec)) return true;
        return false;
    }
    std::optional<std::vector<WindowInfo>> window_list() override { return std::nullopt; }
    std::optional<std::string> bundle_id_of(int32_t) override { return std::nullopt; }
    bool is_running(const std::string&) override { return false; }
    bool simulated() const override { return false; }
    std::vector<Frame> screens() override { return {}; }
};

// Like string() below, this takes a null pointer, so the result of find() can be passed in
// unchecked. A missing key and a value of the wrong kind both give none.
std::optional<double> number(const util::json::Value* v) {
    if (!v || v->kind != util::json::Kind::Number) return std::nullopt;
    return v->f;
}
std::optional<std::string> string(const util::json::Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->text;
}

// The fixture: {"accessibility": bool, "screen_recording": bool,
// "windows": [{"owner_name", "name", "layer", "owner", "bounds": {"X","Y","Width","Height"}}],
// "apps": [{"pid", "bundle_id"}], "screens": [{"x","y","width","height"}]}. Numbers
// given as strings count as values that are not numbers.
class SimPermissions final : public Permissions {
public:
    bool accessibility_granted() override { return flag("accessibility"); }
    bool screen_capture_preflight() override { return flag("screen_recording"); }
    // Without a "windows" array the answer is none, while an empty array gives an empty list, so
    // the two cases stay distinct. Array order is kept. Entries that aren't objects are dropped,
    // but a window with missing fields stays in the list.
    std::optional<std::vector<WindowInfo>> window_list() override {
        auto doc = read();
        if (!doc) return std::nullopt;
        const util::json::Value* list = doc->find("windows");
        if (!list || !list->is_array()) return std::nullopt;
        std::vector<WindowInfo> out;
        for (const auto& w : list->items) {
            if (!w.is_object()) continue;
            WindowInfo info;
            info.owner_name = string(w.find("owner_name"));
            info.name = string(w.find("name"));
            info.layer = number(w.find("layer"));
            info.owner_pid = number(w.find("owner"));
            if (const auto* b = w.find("bounds"); b && b->is_object()) {
                // Set for an empty bounds object too, so each of the four values still has to be
                // checked by itself.
                info.has_bounds = true;
                info.x = number(b->find("X"));
                info.y = number(b->find("Y"));
                info.width = number(b->find("Width"));
                info.height = number(b->find("Height"));
            }
            out.push_back(std::move(info));
        }
        return out;
    }
    std::optional<std::string> bundle_id_of(int32_t pid) override {
        auto doc = read();
        if (!doc) return std::nullopt;
        int32_t self = static_cast<int32_t>(::getpid());
        if (const auto* apps = doc->find("apps"); apps && apps->is_array())
            for (const auto& a : apps->items) {
                auto p = number(a.find("pid"));
                // "self" stands for this process.
                bool is_self = string(a.find("pid")) == std::optional<std::string>("self");
                // The first matching entry decides, even when it has no bundle_id; the result is
                // then none and later entries aren't looked at. If this process has pid 4242, both
                // "pid": 4242 and "pid": "self" match a query for 4242.
                if ((p && static_cast<int64_t>(*p) == pid) || (is_self && pid == self)) return string(a.find("bundle_id"));
            }
        return std::nullopt;
    }
    bool is_running(const std::string& bundle_id) override {
        auto doc = read();
        if (!doc) return false;
        // An entry without a bundle_id yields an empty optional, which equals no string, not even
        // an empty one.
        if (const auto* apps = doc->find("apps"); apps && apps->is_array())
            for (const auto& a : apps->items)
                if (string(a.find("bundle_id")) == bundle_id) return true;
        return false;
    }
    bool simulated() const override { return true; }
    // Missing or non-numeric fields become 0 and the entry is kept: one with only "width": 1920
    // gives the frame 0, 0, 1920, 0.
    std::vector<Frame> screens() override {
        std::vector<Frame> out;
        auto doc = read();
        if (doc)
            if (const auto* s = doc->find("screens"); s && s->is_array())
                for (const auto& f : s->items)
                    out.push_back({number(f.find("x")).value_or(0), number(f.find("y")).value_or(0),
                                   number(f.find("width")).value_or(0), number(f.find("height")).value_or(0)});
        return out;
    }

private:
    // An unset variable, an unreadable file, a parse error and a top level that isn't an object
    // all end in the same none, which each caller turns into its own negative answer.
    std::optional<util::json::Value> read() {
        const char* path = std::getenv("TOVRA_SIM_PERMISSIONS");
        if (!path) return std::nullopt;
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        auto v = util::json::parse(ss.str());
        if (!v || !v->is_object()) return std::nullopt;
        return std::move(*v);
    }
    // Only a JSON true counts; the number 1 and the string "true" both give false.
    bool flag(const char* key) {
        auto doc = read();
        if (!doc) return false;
        const auto* v = doc->find(key);
        return v && v->kind == util::json::Kind::Bool && v->boolean;
    }
};

std::mutex g_mu;
std::shared_ptr<Permissions> g_permissions;

}  // namespace

std::shared_ptr<Permissions> make_sim_permissions() { return std::make_shared<SimPermissions>(); }

// The backend is kept once made, so changing TOVRA_PLATFORM afterwards has no effect here. The
// lock covers the lookup, not the use of the result: the reference is valid only as long as
// something still owns the object.
Permissions& permissions() {
    std::lock_guard lock(g_mu);
    if (!g_permissions) {
        if (sim_selected()) g_permissions = make_sim_permissions();
        else g_permissions = std::make_shared<LinuxPermissions>();
    }
    return *g_permissions;
}

// This gives up the process's ownership of the previous object, so references obtained from
// permissions() must no longer be in use unless the caller owns it as well. Passing null makes the
// next permissions() call choose a backend anew.
void set_permissions(std::shared_ptr<Permissions> p) {
    std::lock_guard lock(g_mu);
    g_permissions = std::move(p);
}

}  // namespace tovra::platform
