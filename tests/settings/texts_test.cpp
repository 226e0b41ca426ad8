// The settings window's pure parts: page names and search, option labels,
// statistics, script counts, the recorder's keycaps and status texts.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "settings/page.hpp"
#include "settings/texts.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::settings;

namespace {
// Holds the thread's UI language at English for a scope. The destructor sets 2 rather than the
// value found, so guards that overlap don't restore each other's language.
struct English {
    English() { config::set_thread_ui_language(1); }
    ~English() { config::set_thread_ui_language(2); }
};
struct Chinese {
    Chinese() { config::set_thread_ui_language(0); }
    ~Chinese() { config::set_thread_ui_language(2); }
};
}  // namespace

TEST(SettingsPage, ParseTakesEitherNameTrimmedAndNothingElse) {
    struct Case { const char* text; std::optional<Page> page; };
    // Either language's page name is accepted in any case and with white space around it. A part
    // of a name ("Clip") or a name with more words after it gives no page.
    const Case cases[] = {
        {"mcp", Page::Mcp},         {"  MCP \t", Page::Mcp},    {"剪贴板", Page::Clipboard}, {"clipboard", Page::Clipboard},
        {"Clip", std::nullopt},     {"General settings", std::nullopt}, {"", std::nullopt}, {"关于", Page::About},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_page(c.text), c.page) << c.text;
}

TEST(SettingsPage, InitialPageFollowsTheVariable) {
    test::EnvGuard env;
    env.set("TOVRA_SETTINGS_PAGE", " mcp ");
    EXPECT_EQ(initial_page(), Page::Mcp);
    env.set("TOVRA_SETTINGS_PAGE", "Clip");
    EXPECT_EQ(initial_page(), Page::General);
    // A lone 0xff byte is not valid UTF-8; it falls back to General like an unknown name.
    env.set("TOVRA_SETTINGS_PAGE", "\xff");
    EXPECT_EQ(initial_page(), Page::General);
    env.set("TOVRA_SETTINGS_PAGE", nullptr);
    EXPECT_EQ(initial_page(), Page::General);
}

TEST(SettingsPage, SearchMatchesNamesAndKeywordsBothWays) {
    EXPECT_TRUE(page_matches(Page::General, "key"));
    EXPECT_TRUE(page_matches(Page::Models, "key"));
    EXPECT_TRUE(page_matches(Page::Screenshot, "screen"));
    // Here the query is longer than the keyword: the page matches because "clipboard" occurs
    // inside the sentence. "key" and "screen" above match the other way round, as part of a page's
    // own words.
    EXPECT_TRUE(page_matches(Page::Clipboard, "where is my clipboard history gone"));
    EXPECT_TRUE(page_matches(Page::Extensions, "  Plugins "));
    EXPECT_TRUE(page_matches(Page::Plugins, "  Plugins "));
    EXPECT_TRUE(page_matches(Page::About, "Tovra"));
    EXPECT_FALSE(page_matches(Page::About, "zzz"));
    for (const PageInfo& p : all_pages()) {
        // A blank query filters nothing, so it has to match whichever page is asked.
        EXPECT_TRUE(page_matches(p.page, "  "));
        EXPECT_FALSE(page_matches(p.page, "zzz"));
    }
    // The current page is kept when it matches the query ("key" on Models) or when no page does
    // ("zzz"). Otherwise the search moves to a page that matches, here from General to Mcp.
    EXPECT_EQ(page_for_search(Page::General, "import"), Page::Mcp);
    EXPECT_EQ(page_for_search(Page::Models, "key"), Page::Models);
    EXPECT_EQ(page_for_search(Page::Snippets, "zzz"), Page::Snippets);
}

TEST(SettingsTexts, ResetAndRetentionLabels) {
    English en;
    EXPECT_EQ(reset_after_label(45), "After 45 seconds");
    // The largest uint64_t stands for never resetting, so it must be caught before the value is
    // turned into seconds or minutes.
    EXPECT_EQ(reset_after_label(std::numeric_limits<uint64_t>::max()), "Never");
    // 180 seconds divide evenly into 3 minutes; 45 do not reach one minute and stay in seconds.
    EXPECT_EQ(reset_after_label(180), "After 3 minutes");
    EXPECT_EQ(retention_label(14), "14 days");
    EXPECT_EQ(retention_label(std::nullopt), "Forever");
    // Built while the English guard still lives; the later setting wins, so the labels below are
    // Chinese.
    Chinese zh;
    EXPECT_EQ(reset_after_label(std::numeric_limits<uint64_t>::max()), "永不");
    EXPECT_EQ(retention_label(14), "14 天");
}

TEST(SettingsTexts, ClipboardStatistics) {
    {
        // The inner block ends the English guard before the Chinese one starts.
        English en;
        EXPECT_EQ(clipboard_stats_line(1, 2048), "1 item · 2 KB");
        EXPECT_EQ(clipboard_stats_line(0, 0), "0 items · 0 KB");
        // 1048575 is one byte short of 1 MB. The unit is picked by the byte count, so it stays KB,
        // and 1023.999 rounds up to 1024 KB.
        EXPECT_EQ(clipboard_stats_line(12345678, 1048575), "12,345,678 items · 1024 KB");
        EXPECT_EQ(clipboard_stats_line(2, 1048576), "2 items · 1 MB");
    }
    Chinese zh;
    // 5000000 / 1048576 is about 4.77, shown rounded as 5 MB.
    EXPECT_EQ(clipboard_stats_line(1234, 5000000), "共 1,234 条 · 占用 5 MB");
    EXPECT_EQ(grouped_count(999), "999");
}

TEST(SettingsTexts, ScriptFolderCountsVisibleRegularFiles) {
    English en;
    test::TempDir d;
    std::ofstream(d / "a.sh") << "#!/bin/sh\n";
    std::ofstream(d / "b.py") << "print()\n";
    std::ofstream(d / ".hidden") << "x";
    std::filesystem::create_directory(d / "sub");
    // The link points at a regular file that counts, yet is not counted itself. With the hidden
    // file and the folder left out too, a.sh and b.py make 2.
    std::filesystem::create_symlink(d / "a.sh", d / "link.sh");
    EXPECT_EQ(script_count_text(d.path().string()), "2 scripts");
    std::filesystem::remove(d / "b.py");
    EXPECT_EQ(script_count_text(d.path().string()), "1 script");
    EXPECT_EQ(script_count_text((d / "missing").string()), "Folder not found");
}

TEST(SettingsTexts, CatalogueOfUnknownId) {
    English en;
    // An id the catalogue doesn't know still yields a row that can be drawn: an empty name with
    // the general type and icon.
    ExtensionInfo info = builtin_extension_rows("someone-else");
    EXPECT_EQ(info.name, "");
    EXPECT_EQ(info.type, "Built-in");
    EXPECT_EQ(info.icon, "puzzle");
    EXPECT_EQ(builtin_extension_rows("scripts").type, "Script");
}

TEST(SettingsTexts, RecorderKeycaps) {
    using V = std::vector<std::string>;
    // "hyper" is no known modifier, so the text is shown unsplit in one cap instead of losing a
    // part.
    EXPECT_EQ(recorder_keycaps("hyper-k"), V{"hyper-k"});
    // The last dash is the key itself, not a separator: "cmd--" is cmd plus "-".
    EXPECT_EQ(recorder_keycaps("cmd--"), (V{"⌘", "-"}));
    EXPECT_EQ(recorder_keycaps("ctrl-alt-pageup"), (V{"⌃", "⌥", "PgUp"}));
    // Caps follow a fixed modifier order, not the written one: cmd-shift-v puts ⇧ before ⌘.
    EXPECT_EQ(recorder_keycaps("cmd-shift-v"), (V{"⇧", "⌘", "V"}));
    EXPECT_EQ(recorder_keycaps("Alt-Space"), (V{"⌥", "Space"}));
    // Modifiers without a key make no shortcut, so this is shown as written too.
    EXPECT_EQ(recorder_keycaps("cmd-shift"), V{"cmd-shift"});
    EXPECT_EQ(recorder_keycaps("f5"), V{"F5"});
}

TEST(SettingsTexts, RecorderStatusMessages) {
    English en;
    using SK = hotkey::conflict::RecorderStatus::Kind;
    hotkey::conflict::RecorderStatus s;
    s.kind = SK::NeedsModifier;
    EXPECT_EQ(status_message(s, true, std::nullopt)->text, "Include Ctrl, Alt or Super (F1–F20 work alone). Try again.");
    s.kind = SK::Conflict;
    s.conflict.kind = hotkey::conflict::ShortcutConflict::Kind::AppShortcut;
    s.conflict.names = hotkey::conflict::Names{"⌘Q 退出", "⌘Q Quit"};
    s.display = "⌘Q";
    EXPECT_EQ(status_message(s, true, std::nullopt)->text, "⌘Q: Conflicts with a standard app shortcut (⌘Q Quit). Try another.");
    // For a refused default the same conflict gets a different opening and loses "Try another.",
    // as the user pressed no keys.
    s.from_default = true;
    EXPECT_EQ(status_message(s, false, std::nullopt)->text, "Can’t restore the default: ⌘Q: Conflicts with a standard app shortcut (⌘Q Quit)");
    hotkey::RegistrationState reg;
    reg.kind = hotkey::RegistrationState::Kind::Invalid;
    reg.text = "hyper-k";
    auto m = status_message({}, false, reg);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, StatusMessage::Kind::Registration);
    EXPECT_EQ(m->text, "The shortcut “hyper-k” in the config file is invalid and isn’t active");
    EXPECT_FALSE(status_message({}, true, reg));  // nothing while recording
    // Shortcuts in the messages as the keyboard labels them.
    reg.kind = hotkey::RegistrationState::Kind::Failed;
    reg.wanted = *hotkey::parse_shortcut("alt-space");
    // Here "cmd" is labelled Ctrl and "ctrl" is labelled Super, so ctrl-cmd-k reads Ctrl+Super+K.
    reg.kept = *hotkey::parse_shortcut("ctrl-cmd-k");
    m = status_message({}, false, reg);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->text.starts_with("Alt+Space: ")) << m->text;
    EXPECT_TRUE(m->text.ends_with(". Until then, Ctrl+Super+K still works")) << m->text;
    // Clears from_default and the earlier conflict, which would otherwise shape the next message.
    s = {};
    s.kind = SK::Conflict;
    s.conflict.kind = hotkey::conflict::ShortcutConflict::Kind::System;
    s.conflict.names = hotkey::conflict::Names{"切换窗口", "Switch windows"};
    s.display = "Alt+Tab";
    EXPECT_EQ(status_message(s, true, std::nullopt)->text, "Alt+Tab: Used by the desktop (Switch windows). Try another.");
    EXPECT_FALSE(status_message({}, false, std::nullopt));
}

// The three samples fit a sine with middle 0.65 and swing 0.35: 0.65 at the start, 1.0 a quarter
// in and 0.3 at three quarters.
TEST(SettingsTexts, PulseSwingsBetweenBounds) {
    EXPECT_NEAR(pulse_opacity(0), 0.65, 1e-9);
    EXPECT_NEAR(pulse_opacity(0.25), 1.0, 1e-9);
    EXPECT_NEAR(pulse_opacity(0.75), 0.3, 1e-9);
}
