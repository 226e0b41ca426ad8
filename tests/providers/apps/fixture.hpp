#pragma once
// Desktop entry files in a temporary folder named by HOME, XDG_DATA_HOME and
// XDG_DATA_DIRS.

#include <filesystem>
#include <fstream>
#include <string>

#include "providers/apps/index.hpp"
#include "tovra_test/support.hpp"

namespace tovra::test {

class AppsFixture {
public:
    AppsFixture() {
        std::filesystem::create_directories(home());
        env.set("HOME", home().c_str());
        env.set("XDG_DATA_HOME", (dir.path() / "user").c_str());
        env.set("XDG_DATA_DIRS", ((dir.path() / "sys1").string() + ":" + (dir.path() / "sys2").string()).c_str());
        env.set("XDG_CURRENT_DESKTOP", "GNOME");
        env.set("TOVRA_PLATFORM", "sim");
        env.set("TOVRA_DRY_RUN", nullptr);
    }
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path user() const { return dir.path() / "user/applications"; }
    std::filesystem::path sys1() const { return dir.path() / "sys1/applications"; }
    std::filesystem::path sys2() const { return dir.path() / "sys2/applications"; }

    static std::filesystem::path write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    static std::string app(const std::string& name, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
    }

    TempDir dir{"tovra-apps"};
    EnvGuard env;
};

// The published entries as records of their own, with the display paths the list gives.
inline std::vector<providers::apps::AppEntry> entries_of(const providers::apps::AppList& list) {
    std::vector<providers::apps::AppEntry> out;
    for (const auto view : list) {
        auto e = providers::apps::to_entry(view, std::nullopt);
        e.set_display_path(view.display_path());
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace tovra::test
