/*
 * Builds a small fake GNOME Settings installation, desktop entries in two data folders plus a stub
 * gnome-control-center, and checks which panels are found, how they match a query and what their
 * handlers start. read_panels turns the entries into panels. The provider has none until start is
 * called, so the environment must be set up before that and an earlier query is empty. Language
 * and dry run, in contrast, are switched after start and still take effect.
 */
#include "providers/settings_panes/provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::settings_panes {
namespace {

using test::EnvGuard;
using test::StubBin;
using test::TempDir;

// Runs f with UI language 1. An ASSERT_ that fails inside the lambda leaves the lambda but not the
// test around it.
template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

// Returns a pointer into items, valid as long as the caller's vector lives and isn't changed.
const ResultItem* find(const std::vector<ResultItem>& items, std::string_view id) {
    for (const auto& i : items)
        if (i.id == id) return &i;
    return nullptr;
}
// Makes find(p.query(...), id) fail to compile, where the pointer would outlive the temporary
// vector.
const ResultItem* find(std::vector<ResultItem>&&, std::string_view) = delete;

std::vector<std::string> ids(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// The stub records its arguments after it was started in the background.
std::string wait_for_args(const StubBin& bin, const std::string& name) {
    // Waits about 5 seconds at most, 500 times 10 ms, and returns the first arguments seen;
    // running out of time gives an empty string, which the caller's comparison then rejects.
    for (int i = 0; i < 500; ++i) {
        auto a = bin.args(name);
        if (!a.empty()) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// GNOME Settings' panel entries as Debian lays them out, in two data folders
// named by XDG_DATA_DIRS (the first wins for a file name).
struct PanelFixture {
    TempDir local{"tovra-panels-local"};
    TempDir share{"tovra-panels-share"};
    EnvGuard env;
    StubBin bin;

    // Dry run is cleared so that handlers really start the stub; a value from outside would make
    // them return text instead.
    PanelFixture() {
        bin.add("gnome-control-center");
        env.set("TOVRA_DRY_RUN", nullptr);
        env.set("XDG_DATA_DIRS", (local.path().string() + ":" + share.path().string()).c_str());
        // NoDisplay=true must not drop an entry here: the tests expect this panel to be listed.
        write(share, "gnome-wifi-panel.desktop",
              "[Desktop Entry]\nName=Wi-Fi\nName[zh_CN]=无线局域网\nComment=Wi-Fi network connections\n"
              "Exec=gnome-control-center wifi\nIcon=network-wireless-symbolic\nType=Application\nNoDisplay=true\n"
              "Categories=GNOME;GTK;Settings;X-GNOME-NetworkSettings;HardwareSettings;X-GNOME-Settings-Panel;\n"
              "OnlyShowIn=GNOME;\nX-GNOME-Settings-Panel=wifi\n"
              "Keywords=Network;Wireless;Wi-Fi;Wifi;IP;LAN;Broadband;DNS;Hotspot;\n"
              "Keywords[zh_CN]=网络;无线;热点;\n");
        // The privacy category goes with the parent Privacy that the tests expect; wifi, with a
        // network category, gets no parent.
        write(share, "gnome-camera-panel.desktop",
              "[Desktop Entry]\nName=Camera\nName[zh_CN]=摄像头\nExec=gnome-control-center camera\n"
              "Icon=camera-web-symbolic\nType=Application\nNoDisplay=true\n"
              "Categories=GNOME;GTK;Settings;X-GNOME-Settings-Panel;X-GNOME-PrivacySettings;\n"
              "X-GNOME-Settings-Panel=camera\nKeywords=screen;lock;camera;\n");
        // Shadowed by the first data folder's copy of the same file name.
        write(share, "gnome-sound-panel.desktop",
              "[Desktop Entry]\nName=Old Sound\nExec=gnome-control-center sound\nType=Application\n"
              "X-GNOME-Settings-Panel=sound\n");
        write(local, "gnome-sound-panel.desktop",
              "[Desktop Entry]\nName=Sound\nName[zh_CN]=声音\nExec=gnome-control-center sound\n"
              "Icon=org.gnome.Settings-sound-symbolic\nType=Application\n"
              "Categories=GNOME;GTK;Settings;X-GNOME-Settings-Panel;\nX-GNOME-Settings-Panel=sound\n"
              "Keywords=Card;Microphone;Volume;Fade;Balance;Bluetooth;Headset;Audio;Output;Input;\n"
              "Keywords[zh_CN]=音量;音频;麦克风;\n");
        // Not panels: another program's entry, a hidden panel, a broken file.
        write(share, "org.gnome.Settings.desktop", "[Desktop Entry]\nName=Settings\nType=Application\n");
        write(share, "gnome-hidden-panel.desktop", "[Desktop Entry]\nName=Hidden\nHidden=true\n");
        // A file that doesn't parse must be passed over without losing the other panels.
        write(share, "gnome-broken-panel.desktop", "not a key file\n");
    }
    static void write(const TempDir& dir, const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir / "applications");
        // The stream is a temporary, so the text is flushed and the file closed before the next
        // statement runs.
        std::ofstream(dir / "applications" / name) << text;
    }
    std::string path_of(const TempDir& dir, const std::string& name) const {
        return (dir / "applications" / name).string();
    }
};

TEST(SettingsPanels, ReadFromTheInstalledEntries) {
    PanelFixture f;
    auto panels = read_panels(data_dirs());
    std::vector<std::string> found;
    for (const auto& p : panels) found.push_back(p.id);
    // sound comes second although its file is in the first folder, so the order doesn't follow the
    // folders; the indexes below rely on it.
    EXPECT_EQ(found, (std::vector<std::string>{"camera", "sound", "wifi"}));
    const auto& wifi = panels[2];
    EXPECT_EQ(wifi.name_en, "Wi-Fi");
    EXPECT_EQ(wifi.name_zh, "无线局域网");
    // Keywords of both languages share one list, with the Chinese ones at its end; the closing
    // semicolon adds no empty entry.
    EXPECT_EQ(wifi.keywords.back(), "热点");
    EXPECT_FALSE(wifi.parent);
    // The pair holds the Chinese name first, then the English one.
    EXPECT_EQ(panels[0].parent, (std::pair<std::string, std::string>{"隐私", "Privacy"}));
    EXPECT_EQ(panels[0].name_en, "Camera");
    EXPECT_EQ(panels[1].name_en, "Sound");  // the first data folder's file
    EXPECT_EQ(panels[1].entry, f.path_of(f.local, "gnome-sound-panel.desktop"));
}

TEST(SettingsPanels, QueriesMatchNamesAndKeywordsInBothLanguages) {
    PanelFixture f;
    SettingsPanesProvider p;
    EXPECT_TRUE(p.query("wifi").empty());  // nothing before start
    ASSERT_TRUE(p.start());
    EXPECT_TRUE(p.query("  ").empty());
    english([&] {
        auto items = p.query("wifi");
        ASSERT_EQ(ids(items), std::vector<std::string>{"settings-panes:wifi"});
        const auto& w = items[0];
        EXPECT_EQ(w.title, "Wi-Fi");
        EXPECT_EQ(w.subtitle, "Settings");
        EXPECT_EQ(w.section, "System Settings");
        EXPECT_EQ(w.action_label, "Open Settings");
        // One point under what the matcher gives for wifi against itself; calling the matcher
        // keeps the expectation in step with its scale.
        EXPECT_EQ(w.score, matcher::score("wifi", "wifi").second - 1);
        // The icon refers to the entry file, not to the name in its Icon line.
        EXPECT_EQ(w.icon, Icon::file(f.path_of(f.share, "gnome-wifi-panel.desktop")));
        ASSERT_EQ(w.actions.size(), 1u);
        EXPECT_EQ(w.actions[0].label, "Copy Link");
        EXPECT_EQ(w.actions[0].key, "⌘⇧C");

        auto camera = p.query("camera");
        ASSERT_EQ(ids(camera), std::vector<std::string>{"settings-panes:camera"});
        EXPECT_EQ(camera[0].subtitle, "Settings › Privacy");
        // A Chinese keyword while the UI is English: the title stays English.
        auto volume = p.query("音量");
        ASSERT_EQ(ids(volume), std::vector<std::string>{"settings-panes:sound"});
        EXPECT_EQ(volume[0].title, "Sound");
        EXPECT_TRUE(p.query("touch id").empty());
    });
    // The same started provider now answers in Chinese, so title, subtitle and section are chosen
    // at query time.
    chinese([&] {
        auto items = p.query("wifi");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title, "无线局域网");
        EXPECT_EQ(items[0].subtitle, "设置");
        EXPECT_EQ(items[0].section, "系统设置");
        auto camera = p.query("摄像头");
        ASSERT_EQ(camera.size(), 1u);
        EXPECT_EQ(camera[0].subtitle, "设置 › 隐私");
        // "网络" is a keyword of wifi only here.
        EXPECT_EQ(ids(p.query("网络")), std::vector<std::string>{"settings-panes:wifi"});
    });
}

TEST(SettingsPanels, OpensThePanelAndCopiesTheSameCommand) {
    PanelFixture f;
    SettingsPanesProvider p;
    ASSERT_TRUE(p.start());
    auto items = p.query("bluetooth");  // a keyword of the sound panel
    auto* s = find(items, "settings-panes:sound");
    ASSERT_NE(s, nullptr);
    auto r = s->handler();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->kind, Outcome::Kind::Done);
    // The stub runs in the background and may record its arguments after the handler has returned,
    // hence the wait. The expected argument is what follows the program in the Exec line.
    EXPECT_EQ(wait_for_args(f.bin, "gnome-control-center"), "sound\n");

    // Set after start and still honoured, so start doesn't fix the mode for good.
    f.env.set("TOVRA_DRY_RUN", "1");
    auto wifi = p.query("wifi");
    ASSERT_EQ(wifi.size(), 1u);
    auto open = wifi[0].handler();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->text, "[dry-run] open gnome-control-center wifi");
    auto copy = wifi[0].actions[0].handler();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->text, "[dry-run] copy gnome-control-center wifi");
    EXPECT_EQ(f.bin.args("gnome-control-center"), "sound\n");  // dry run started nothing
}

// No settings program (or none of its panels): nothing is listed, and the
// start says so once on standard error.
TEST(SettingsPanels, WithoutTheSettingsProgramNothingIsListedAndStartSaysSo) {
    const std::string line =
        "tovra: 没有找到系统设置程序（gnome-control-center）的设置面板，设置页不会出现在结果里\n";
    {
        PanelFixture f;
        TempDir empty("tovra-empty-path");
        // The panel entries are still in place; without the program on PATH they must be left out,
        // as nothing could open them.
        f.env.set("PATH", empty.path().c_str());
        SettingsPanesProvider p;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(p.start());
        // Equality with the whole capture also shows that the line comes once and nothing else is
        // written.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
        EXPECT_TRUE(p.query("wifi").empty());
        EXPECT_TRUE(p.query("sound").empty());
    }
    {
        // The reverse case: the program exists but no panel entries do, and the same line is
        // expected.
        StubBin bin;
        bin.add("gnome-control-center");
        TempDir none("tovra-no-panels");
        EnvGuard env;
        env.set("XDG_DATA_DIRS", none.path().c_str());
        SettingsPanesProvider p;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(p.start());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
        EXPECT_TRUE(p.query("wifi").empty());
        // Nothing stands in for panels this machine lacks.
        EXPECT_TRUE(p.query("touch id").empty());
        EXPECT_TRUE(p.query("desktop & dock").empty());
    }
}

}  // namespace
}  // namespace tovra::providers::settings_panes
