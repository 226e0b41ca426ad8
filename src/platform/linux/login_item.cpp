#include "platform/login_item.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "util/fs.hpp"
#include "util/lang.hpp"

namespace tovra::platform {

namespace fs = std::filesystem;

std::string desktop_exec_arg(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

Result<fs::path> autostart_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative or empty value.
    if (xdg && *xdg == '/') return fs::path(xdg) / "autostart";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail(tr("HOME 未设置", "HOME is not set"));
    return fs::path(home) / ".config" / "autostart";
}

namespace {

class XdgLoginItem : public LoginItemService {
public:
    explicit XdgLoginItem(fs::path exe) : exe_(std::move(exe)) {}

    Status register_app() override {
        auto dir = autostart_dir();
        if (!dir) return fail(dir.error());
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec) return fail(Error(ec.message()).context(trf("创建 {}", "Couldn't create {}", util::path_text(*dir))));
        const std::string entry = fmt::format(
            "[Desktop Entry]\nType=Application\nName=Tovra\nExec={} --login-item\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
            desktop_exec_arg(exe_.native()));
        // An autostart entry outside the data folder, readable like the desktop's own.
        return util::save_atomic(*dir / "tovra.desktop", entry, {.mode = 0644});
    }

    Status unregister_app() override {
        auto dir = autostart_dir();
        if (!dir) return fail(dir.error());
        std::error_code ec;
        fs::remove(*dir / "tovra.desktop", ec);  // an absent entry is fine
        if (ec) return fail(Error(ec.message()).context(trf("删除 {}", "Couldn't remove {}", util::path_text(*dir / "tovra.desktop"))));
        return {};
    }

    LoginItemStatus status() override {
        auto dir = autostart_dir();
        if (!dir) return LoginItemStatus::NotFound;
        auto text = util::read_file(*dir / "tovra.desktop");
        if (!text) return LoginItemStatus::NotRegistered;
        if (text->find("\nHidden=true") != std::string::npos) return LoginItemStatus::NotRegistered;
        return LoginItemStatus::Enabled;
    }

private:
    fs::path exe_;
};

}  // namespace

std::unique_ptr<LoginItemService> make_xdg_login_item(fs::path executable) {
    return std::make_unique<XdgLoginItem>(std::move(executable));
}

}  // namespace tovra::platform
