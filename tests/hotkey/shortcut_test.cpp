/*
 * Checks how shortcut text such as "cmd-shift-v" is parsed into modifier bits and a key, and how
 * that result is written back. Stored text goes through parse_shortcut, and its result feeds the
 * formatter, the canonical text and the Linux labels; display strings are also split by keycaps
 * and relabelled by linux_keycaps. Most tests walk a table of inputs and exact expected strings,
 * so a change of wording, symbol or order fails here. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <set>

#include "hotkey/keycaps.hpp"
#include "hotkey/shortcut.hpp"

using namespace tovra::hotkey;

TEST(Shortcut, ParsesAndDisplays) {
    struct Case { const char* text; uint32_t mods; const char* display; };
    // Outer spaces and letter case are ignored. A dash is both separator and key: "cmd--" is cmd
    // with the "-" key, while in "cmd--a" the empty part between the dashes is skipped. Function
    // keys such as "f5" parse without a modifier.
    const Case cases[] = {
        {"  Alt-Space ", MOD_ALT, "⌥Space"},
        {"cmd-shift-v", MOD_CMD | MOD_SHIFT, "⇧⌘V"},
        {"ctrl-alt-a", MOD_CTRL | MOD_ALT, "⌃⌥A"},
        {"cmd-,", MOD_CMD, "⌘,"},
        {"f5", 0, "F5"},
        {"F20", 0, "F20"},
        {"cmd--", MOD_CMD, "⌘-"},
        {"cmd-shift--", MOD_CMD | MOD_SHIFT, "⇧⌘-"},
        {"cmd--a", MOD_CMD, "⌘A"},
        {"option-meta-enter", MOD_ALT | MOD_CMD, "⌥⌘↵"},
    };
    for (const Case& c : cases) {
        auto s = parse_shortcut(c.text);
        // Stops the test before s is dereferenced; error() is read only when the parse failed, as
        // the message is streamed only then.
        ASSERT_TRUE(s) << c.text << ": " << s.error().to_string();
        EXPECT_EQ(s->mods, c.mods) << c.text;
        // The shift binds tighter than the or, so the modifiers sit above bit 15 and the key code
        // below.
        EXPECT_EQ(s->id, s->mods << 16 | s->key);
        EXPECT_EQ(format_shortcut(*s), c.display) << c.text;
    }
    // Aliases and typing order fold into one canonical text. Its order differs from the display's:
    // cmd is written before shift here, but ⇧ comes before ⌘ there.
    EXPECT_EQ(shortcut_text(*parse_shortcut("Shift-Command-V")), "cmd-shift-v");
    EXPECT_EQ(shortcut_text(*parse_shortcut("cmd-control-space")), "ctrl-cmd-space");
}

TEST(Shortcut, ErrorsInReadingOrder) {
    struct Case { const char* text; const char* error; };
    // The first problem from the left wins: "foo-bar" complains of "foo" and never reaches "bar".
    // Messages quote the lowercased input, an alias counts as a repeat of its modifier
    // ("cmd-command-k"), and "f21" is an unsupported key rather than a missing modifier.
    const Case cases[] = {
        {"", "快捷键为空"},
        {"   ", "快捷键为空"},
        {"-", "「-」没有修饰键，全局快捷键至少要带一个 cmd / ctrl / alt / shift"},
        {"--", "「--」没有修饰键，全局快捷键至少要带一个 cmd / ctrl / alt / shift"},
        {"a", "「a」没有修饰键，全局快捷键至少要带一个 cmd / ctrl / alt / shift"},
        {"space", "「space」没有修饰键，全局快捷键至少要带一个 cmd / ctrl / alt / shift"},
        {"f21", "「f21」里的「f21」不是支持的按键"},
        {"cmd-command-k", "「cmd-command-k」里重复写了修饰键「command」"},
        {"Hyper-K", "「hyper-k」里的「hyper」不是修饰键（可用 cmd、ctrl、alt、shift）"},
        {"cmd-return", "「cmd-return」里的「return」不是支持的按键"},
        {"foo-bar", "「foo-bar」里的「foo」不是修饰键（可用 cmd、ctrl、alt、shift）"},
        {"cmd-", "「cmd-」里的「」不是支持的按键"},
    };
    for (const Case& c : cases) {
        auto s = parse_shortcut(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().to_string(), c.error) << c.text;
    }
}

TEST(Shortcut, KeyTableIsConsistent) {
    std::set<std::string_view> names;
    std::set<uint32_t> codes;
    std::set<uint16_t> vks;
    for (const KeyRow& r : KEY_TABLE) {
        names.insert(r.parse_name);
        codes.insert(r.code);
        vks.insert(r.virtual_key);
        // Compares addresses: if two rows shared a name or virtual key, the lookup could return
        // just one of them and the other row would fail.
        EXPECT_EQ(row_by_name(r.parse_name), &r);
        EXPECT_EQ(row_by_virtual_key(r.virtual_key), &r);
    }
    EXPECT_EQ(names.size(), 81u);
    EXPECT_EQ(codes.size(), 81u);
    EXPECT_EQ(vks.size(), 81u);
    EXPECT_EQ(row_by_name("v")->virtual_key, 0x09);
    EXPECT_EQ(row_by_name("space")->virtual_key, 0x31);
    // The function keys' characters are consecutive, so F20 is U+F704 plus 19, which is U+F717.
    EXPECT_EQ(row_by_name("f1")->character, U'\uF704');
    EXPECT_EQ(row_by_name("f20")->character, U'\uF717');
    EXPECT_EQ(row_by_name("delete")->display_name, "⌦");
    // The parse name of this key is "enter"; "return" gives a null row, so callers must check
    // before dereferencing.
    EXPECT_EQ(row_by_name("return"), nullptr);
    EXPECT_TRUE(is_function_key(row_by_name("f12")->code));
    EXPECT_FALSE(is_function_key(row_by_name("f")->code));
    EXPECT_TRUE(is_modifier_name("fn"));
    EXPECT_FALSE(is_modifier_name("opt"));
}

TEST(Shortcut, Keycaps) {
    using V = std::vector<std::string>;
    EXPECT_EQ(keycaps("⇧⌘V"), (V{"⇧", "⌘", "V"}));
    EXPECT_EQ(keycaps("⌃⌥Space"), (V{"⌃", "⌥", "Space"}));
    EXPECT_EQ(keycaps("⌘↵"), (V{"⌘", "↵"}));
    EXPECT_EQ(keycaps("⌘⎋"), (V{"⌘", "⎋"}));
    // Only leading modifier symbols are split off; what remains is one cap, however many
    // characters it has.
    EXPECT_EQ(keycaps("F1↑"), (V{"F1↑"}));
    EXPECT_EQ(keycaps(""), V{});
}

// Keycaps and key texts as the keyboard labels them on Linux ("cmd" is Ctrl,
// "ctrl" is Super), modifiers in the tray menu's order, whatever the order of
// the symbols; the stored shortcut texts are untouched.
TEST(Shortcut, LinuxKeyNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(linux_keycaps(keycaps("⇧⌘V")), (V{"Ctrl", "Shift", "V"}));
    // ⌃ comes first in the symbols, yet its Super goes last.
    EXPECT_EQ(linux_keycaps(keycaps("⌃⌥⇧⌘Space")), (V{"Ctrl", "Alt", "Shift", "Super", "Space"}));
    EXPECT_EQ(linux_keycaps(keycaps("⌘↵")), (V{"Ctrl", "↵"}));
    EXPECT_EQ(linux_keycaps(keycaps("⌘↵"), KeyStyle::Text), (V{"Ctrl", "Enter"}));
    EXPECT_EQ(linux_keycaps({"Esc"}), (V{"Esc"}));
    const struct {
        const char* key_text;
        const char* caps;
        const char* text;
    } cases[] = {
        {"⌘K", "Ctrl K", "Ctrl+K"},
        {"⇧⌘C", "Ctrl Shift C", "Ctrl+Shift+C"},
        {"⌥↵", "Alt ↵", "Alt+Enter"},
        {"⌘⌫", "Ctrl ⌫", "Ctrl+Backspace"},
        {"⌃⌘F", "Ctrl Super F", "Ctrl+Super+F"},
        {"↵", "↵", "Enter"},
        {"Esc", "Esc", "Esc"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_key_text(c.key_text, " ", KeyStyle::Caps), c.caps) << c.key_text;
        // The defaults join with "+" and spell symbols out, so ↵ becomes Enter.
        EXPECT_EQ(linux_key_text(c.key_text), c.text) << c.key_text;
    }
    // The shortcut's own text and display stay as stored and parsed.
    auto s = parse_shortcut("cmd-shift-v");
    ASSERT_TRUE(s);
    EXPECT_EQ(format_shortcut(*s), "⇧⌘V");
    EXPECT_EQ(linux_key_text(format_shortcut(*s)), "Ctrl+Shift+V");
}

// Every place that shows a stored shortcut: one cap per key as the panel
// draws them, and the text of sentences and diagnostics.
TEST(Shortcut, LabelsAndCapsOfStoredShortcuts) {
    using V = std::vector<std::string>;
    // Caps keep key symbols where the label uses words: "alt-up" gives the cap ↑ but the text Up.
    // With "cmd--" the label ends in "+-", the separator followed by the key itself.
    const struct {
        const char* stored;
        V caps;
        const char* label;
    } cases[] = {
        {"alt-space", {"Alt", "Space"}, "Alt+Space"},
        {"cmd-shift-v", {"Ctrl", "Shift", "V"}, "Ctrl+Shift+V"},
        {"ctrl-alt-k", {"Alt", "Super", "K"}, "Alt+Super+K"},
        {"ctrl-cmd-space", {"Ctrl", "Super", "Space"}, "Ctrl+Super+Space"},
        {"cmd-,", {"Ctrl", ","}, "Ctrl+,"},
        {"cmd--", {"Ctrl", "-"}, "Ctrl+-"},
        {"alt-up", {"Alt", "↑"}, "Alt+Up"},
        {"cmd-enter", {"Ctrl", "↵"}, "Ctrl+Enter"},
        {"ctrl-alt-pageup", {"Alt", "Super", "PgUp"}, "Alt+Super+PgUp"},
        {"cmd-home", {"Ctrl", "Home"}, "Ctrl+Home"},
        {"alt-escape", {"Alt", "Esc"}, "Alt+Esc"},
        {"cmd-delete", {"Ctrl", "⌦"}, "Ctrl+Delete"},
        {"f5", {"F5"}, "F5"},
    };
    for (const auto& c : cases) {
        auto s = parse_shortcut(c.stored);
        ASSERT_TRUE(s) << c.stored;
        EXPECT_EQ(shortcut_caps(*s), c.caps) << c.stored;
        EXPECT_EQ(shortcut_label(*s), c.label) << c.stored;
    }
}
