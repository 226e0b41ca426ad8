#include "providers/settings_panes/provider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::settings_panes {
namespace {

using test::EnvGuard;
using test::StubBin;
using test::TempDir;

template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

std::vector<std::string> ids(const std::vector<ResultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

const ResultItem* find(const std::vector<ResultItem>& items, std::string_view id) {
    for (const auto& i : items)
        if (i.id == id) return &i;
    return nullptr;
}
const ResultItem* find(std::vector<ResultItem>&&, std::string_view) = delete;

// The row of the pane among the query's results.
std::optional<ResultItem> row(SettingsPanesProvider& p, std::string_view query, std::string_view id) {
    auto items = p.query(query);
    if (auto* i = find(items, id)) return *i;
    return std::nullopt;
}

// The stub records its arguments after it was started in the background.
std::string wait_for_args(const StubBin& bin, const std::string& name) {
    for (int i = 0; i < 500; ++i) {
        auto a = bin.args(name);
        if (!a.empty()) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(SettingsPanesTable, RowsInOrderWithTheirPanels) {
    auto rows = panes();
    ASSERT_EQ(rows.size(), 56u);
    EXPECT_EQ(rows.front().id, "wifi");
    EXPECT_EQ(rows[27].id, "privacy-accessibility");
    EXPECT_EQ(rows.back().id, "apple-account");
    // Non-breaking hyphen in the names, ASCII hyphen in the keyword.
    EXPECT_EQ(rows[0].name_en, "Wi\u2011Fi");
    EXPECT_EQ(rows[0].name_zh, "Wi\u2011Fi");
    EXPECT_EQ(rows[0].keywords[1], "wi-fi");
    std::vector<std::string> seen;
    for (const auto& r : rows) {
        for (const auto& s : seen) EXPECT_NE(s, r.id);
        seen.emplace_back(r.id);
        EXPECT_FALSE(r.keywords.empty()) << r.id;
    }
    EXPECT_EQ(pane_command(rows[0]), "gnome-control-center wifi");
    EXPECT_EQ(pane_command(rows[15]), "gnome-control-center datetime");
    EXPECT_EQ(pane_command(rows[28]), std::nullopt);  // screen recording has no counterpart
}

TEST(SettingsPanesQuery, BlankQueryGivesNothing) {
    SettingsPanesProvider p;
    EXPECT_TRUE(p.query("").empty());
    EXPECT_TRUE(p.query("   \t").empty());
}

TEST(SettingsPanesQuery, ExactKeywordScoresOneBelowTheMatcher) {
    SettingsPanesProvider p;
    english([&] {
        auto items = p.query(" wifi ");
        auto* wifi = find(items, "settings-panes:wifi");
        ASSERT_NE(wifi, nullptr);
        EXPECT_EQ(wifi->score, 999u);
        EXPECT_EQ(wifi->title, "Wi\u2011Fi");
        EXPECT_EQ(wifi->section, "System Settings");
        EXPECT_EQ(wifi->action_label, "Open Settings");
        ASSERT_EQ(wifi->actions.size(), 1u);
        EXPECT_EQ(wifi->actions[0].label, "Copy Link");
        EXPECT_EQ(wifi->actions[0].key, "⌘⇧C");
        EXPECT_FALSE(wifi->handler.keep_open);
        EXPECT_EQ(wifi->icon.kind, Icon::Kind::File);
    });
}

TEST(SettingsPanesQuery, MatchesInTableOrderWithParentsInTheSubtitle) {
    SettingsPanesProvider p;
    auto items = chinese([&] { return p.query("辅助功能"); });
    EXPECT_EQ(ids(items), (std::vector<std::string>{"settings-panes:accessibility",
                                                    "settings-panes:privacy-accessibility"}));
    EXPECT_EQ(items[0].score, 999u);
    EXPECT_EQ(items[0].subtitle, "系统设置");
    EXPECT_EQ(items[1].subtitle, "系统设置 › 隐私与安全性");

    english([&] {
        auto general = p.query("general");
        auto* row = find(general, "settings-panes:general");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subtitle, "System Settings");
        auto about = p.query("about");
        auto* a = find(about, "settings-panes:about");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->subtitle, "System Settings › General");
    });
    chinese([&] {
        auto about = p.query("about");
        auto* a = find(about, "settings-panes:about");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->subtitle, "系统设置 › 通用");
        // An English query while the UI is Chinese: the title is the Chinese name.
        auto bt = p.query("bluetooth");
        auto* b = find(bt, "settings-panes:bluetooth");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->title, "蓝牙");
        EXPECT_EQ(b->score, 999u);
    });
}

TEST(SettingsPanesQuery, NamesScoreWhenNoKeywordMatches) {
    SettingsPanesProvider p;
    // "Notif" is a prefix of the keyword and of the name: the prefix tier, minus one.
    auto items = p.query("Notif");
    auto* n = find(items, "settings-panes:notifications");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->score, 899u);
    // "Audio Recording" is only in the English name of the screen-recording row.
    auto rec = p.query("audio recording");
    EXPECT_NE(find(rec, "settings-panes:privacy-screen-recording"), nullptr);
    EXPECT_TRUE(p.query("zzzqqq").empty());
}

TEST(SettingsPanesQuery, PreparedSearchScoresEveryPaneAsPaneScore) {
    SettingsPanesProvider p;
    for (std::string_view q : {"wifi", "WI-FI", "wl", "蓝牙", "lanya", "ly", "display", "显示", "dark mode", "sound",
                               "bluetooth", "偏好", "xt", "a", "zzzz", "-", "privacy", " keyboard "}) {
        SCOPED_TRACE(std::string(q));
        std::vector<std::pair<std::string, uint32_t>> want, got;
        for (const auto& pane : panes())
            if (auto s = pane_score(tovra::util::trim(q), pane))
                want.emplace_back(fmt::format("settings-panes:{}", pane.id), *s > 0 ? *s - 1 : 0);
        for (const auto& item : p.query(q)) got.emplace_back(item.id, item.score);
        EXPECT_EQ(got, want);
        if (q == "wifi" || q == "蓝牙" || q == "lanya") {
            EXPECT_FALSE(want.empty());
        }
    }
}

TEST(SettingsPanesOpen, RunsTheSettingsProgramOnThePanelAndCopiesTheSame) {
    StubBin bin;
    bin.add("gnome-control-center");
    SettingsPanesProvider p;
    auto items = p.query("bluetooth");
    auto* b = find(items, "settings-panes:bluetooth");
    ASSERT_NE(b, nullptr);
    auto r = b->handler();
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->kind, Outcome::Kind::Done);
    EXPECT_EQ(wait_for_args(bin, "gnome-control-center"), "bluetooth\n");

    EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    auto n = row(p, "network", "settings-panes:network");
    ASSERT_TRUE(n);
    auto open = n->handler();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->text, "[dry-run] open gnome-control-center network");
    auto copy = n->actions[0].handler();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->text, "[dry-run] copy gnome-control-center network");
    // Dry run started nothing.
    EXPECT_EQ(bin.args("gnome-control-center"), "bluetooth\n");
}

TEST(SettingsPanesOpen, PageWithoutCounterpartIsNotAvailableEvenInDryRun) {
    StubBin bin;
    bin.add("gnome-control-center");
    EnvGuard env;
    env.set("TOVRA_DRY_RUN", "1");
    SettingsPanesProvider p;
    english([&] {
        auto fd = row(p, "full disk access", "settings-panes:privacy-full-disk");
        ASSERT_TRUE(fd);
        auto r = fd->handler();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "This system has no “Full Disk Access” settings page");
        auto c = fd->actions[0].handler();
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().message(), r.error().message());
    });
    chinese([&] {
        auto fd = row(p, "full disk access", "settings-panes:privacy-full-disk");
        ASSERT_TRUE(fd);
        auto r = fd->handler();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "此系统没有「完全磁盘访问权限」设置页");
    });
    EXPECT_EQ(bin.args("gnome-control-center"), "");
}

TEST(SettingsPanesOpen, MissingSettingsProgramIsReported) {
    TempDir empty("tovra-empty-path");
    EnvGuard env;
    env.set("PATH", empty.path().c_str());
    env.set("TOVRA_DRY_RUN", "0");
    SettingsPanesProvider p;
    english([&] {
        auto s = row(p, "sound", "settings-panes:sound");
        ASSERT_TRUE(s);
        auto r = s->handler();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "No settings program is installed (gnome-control-center)");
    });
}

}  // namespace
}  // namespace tovra::providers::settings_panes
