/*
 * Tests the dictionary provider from two sides. The scope tests inject a lookup function with
 * fixed answers and watch the cache, the rows and their actions, while the define tests go through
 * the real client path with a stub `dict` command or an empty PATH. A typed word is trimmed,
 * looked up unless cached, and its definition becomes a short subtitle, a text to copy and a
 * laid-out detail. Handlers that would touch the desktop run with TOVRA_DRY_RUN set, so their
 * returned text can be compared.
 */
#include "providers/dictionary/provider.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovra_test/stubs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::dictionary {
namespace {

using test::EnvGuard;
using test::StubBin;
using test::TempDir;

// Runs `f` with language 1 and passes its result on, so a test can build items in English and
// check them after the call.
template <class F>
auto english(F&& f) { return config::with_ui_language(1, std::forward<F>(f)); }
template <class F>
auto chinese(F&& f) { return config::with_ui_language(0, std::forward<F>(f)); }

// A dictionary of fixed answers that counts its lookups.
struct Fixture {
    std::map<std::string, std::string> words;
    // One entry for each call of the lookup, misses included; its size shows what the cache saved.
    std::vector<std::string> asked;
    // The returned function keeps a pointer to this fixture, so the fixture must be declared
    // before the provider that uses it.
    DefineFn fn() {
        return [this](std::string_view w) -> std::optional<std::string> {
            asked.emplace_back(w);
            if (auto it = words.find(std::string(w)); it != words.end()) return it->second;
            return std::nullopt;
        };
    }
};

TEST(DictionaryEntry, KeywordsOfferTheEntryThatEntersTheScope) {
    DictionaryProvider p([](std::string_view) { return std::nullopt; });
    // The scope entry needs one of its keywords; blank input or an ordinary word brings nothing
    // into the global search.
    EXPECT_TRUE(p.query("  ").empty());
    EXPECT_TRUE(p.query("apple").empty());
    english([&] {
        auto items = p.query(" define ");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].id, "dictionary:open");
        EXPECT_EQ(items[0].title, "Dictionary");
        EXPECT_EQ(items[0].section, "Commands");
        EXPECT_EQ(items[0].score, 1000u);
        EXPECT_EQ(items[0].icon, Icon::symbol("book-a", Tint::Red));
        auto r = items[0].handler();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, Outcome::Kind::EnterScope);
        EXPECT_EQ(r->scope, "dictionary");
        EXPECT_FALSE(items[0].handler.keep_open);
    });
    chinese([&] {
        auto items = p.query("词典");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].subtitle, "用系统词典离线查词，如「define apple」");
        EXPECT_EQ(items[0].action_label, "进入");
    });
    auto s = p.scope();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "dictionary");
    // The trailing space is part of each keyword.
    EXPECT_EQ(s->keywords, (std::vector<std::string>{"define ", "dict ", "d ", "词典 ", "查 "}));
    EXPECT_EQ(s->tint, Tint::Red);
}

TEST(DictionaryScope, FoundWordGivesDefinitionRowWithActionsAndDetail) {
    Fixture f;
    // The text before the x's has 119 characters. The 40 added ones bring it to 159, over the
    // subtitle's limit of 120, so the cut becomes visible.
    std::string def = "apple | noun 1 the round fruit. 2 the tree. 31 never split • a bullet PHRASES the apple of "
                      "one's eye ORIGIN Old English" + std::string(40, 'x');
    f.words["apple"] = def;
    DictionaryProvider p(f.fn());
    english([&] {
        auto items = p.query_scope("  apple ", "");
        ASSERT_EQ(items.size(), 1u);
        const auto& it = items[0];
        // The lookup gets the trimmed word, and the same form goes into the id and the title.
        EXPECT_EQ(f.asked, std::vector<std::string>{"apple"});
        EXPECT_EQ(it.id, "dictionary:apple");
        EXPECT_EQ(it.title, "apple");
        EXPECT_EQ(it.subtitle, def.substr(0, 122));  // 120 characters: the bullet takes three bytes
        EXPECT_EQ(it.score, 1000u);
        EXPECT_EQ(it.action_label, "Copy Definition");
        ASSERT_EQ(it.actions.size(), 3u);
        EXPECT_EQ(it.actions[0].label, "Open in Dictionary");
        EXPECT_EQ(it.actions[0].key, "⌘↵");
        EXPECT_EQ(it.actions[1].label, "Copy Word");
        EXPECT_EQ(it.actions[1].key, "⌘C");
        EXPECT_EQ(it.actions[2].label, "Translate");
        EXPECT_EQ(it.actions[2].key, "⌘T");
        auto t = it.actions[2].handler();
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->kind, Outcome::Kind::EnterScopeWith);
        EXPECT_EQ(t->scope, "translate");
        EXPECT_EQ(t->text, "apple");
        ASSERT_TRUE(it.detail);
        EXPECT_EQ(it.detail->heading, "apple");
        ASSERT_EQ(it.detail->blocks.size(), 2u);
        // The detail shows the whole definition broken into lines, not the shortened subtitle.
        EXPECT_EQ(it.detail->blocks[0], DetailBlock::title(layout_definition(def), false));
        EXPECT_EQ(it.detail->blocks[1], DetailBlock::note("dictd dictionary · offline"));
        EXPECT_TRUE(it.detail->rows.empty());

        // Set before the copy and open handlers run; with it they describe the action instead of
        // touching the clipboard or opening the link. Translate above needs no such guard, since
        // it just returns an outcome.
        EnvGuard env;
        env.set("TOVRA_DRY_RUN", "1");
        auto copy = it.handler();
        ASSERT_TRUE(copy.has_value());
        // Copying takes the full definition as looked up, without the line breaks of the detail.
        EXPECT_EQ(copy->text, "[dry-run] copy " + def);
        EXPECT_EQ(it.actions[0].handler()->text, "[dry-run] open dict://apple");
        EXPECT_EQ(it.actions[1].handler()->text, "[dry-run] copy apple");
    });
}

TEST(DictionaryScope, MissingWordIsCachedAndOpensTheLink) {
    Fixture f;
    DictionaryProvider p(f.fn());
    // Blank input must stop before the lookup, otherwise the empty word would be asked for and
    // cached.
    EXPECT_TRUE(p.query_scope("   ", "").empty());
    EXPECT_TRUE(f.asked.empty());
    english([&] {
        auto items = p.query_scope("café", "");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].id, "dictionary:none:café");
        EXPECT_EQ(items[0].title, "No definition for “café”");
        // With nothing to copy, opening the link becomes the main action, and Translate is the one
        // action left in the list.
        EXPECT_EQ(items[0].action_label, "Open in Dictionary");
        EXPECT_FALSE(items[0].detail);
        ASSERT_EQ(items[0].actions.size(), 1u);
        EXPECT_EQ(items[0].actions[0].label, "Translate");
        EnvGuard env;
        env.set("TOVRA_DRY_RUN", "1");
        // "é" is the two bytes C3 A9 in UTF-8, and each is escaped on its own.
        EXPECT_EQ(items[0].handler()->text, "[dry-run] open dict://caf%C3%A9");
    });
    chinese([&] {
        auto items = p.query_scope(" café", "");
        // The cache holds the lookup's answer, not the finished row: the title follows the current
        // language although no second lookup takes place.
        EXPECT_EQ(items[0].title, "没有找到“café”的释义");
    });
    EXPECT_EQ(f.asked, std::vector<std::string>{"café"});  // the miss was cached
}

TEST(DictionaryScope, CacheIsEmptiedWhenANewWordArrivesAtTheLimit) {
    Fixture f;
    DictionaryProvider p(f.fn());
    for (int i = 0; i < 256; ++i) p.query_scope("w" + std::to_string(i), "");
    p.query_scope("w0", "");
    EXPECT_EQ(f.asked.size(), 256u);  // all cached
    p.query_scope("new", "");         // 257th word: cache emptied, then holds "new"
    p.query_scope("w0", "");
    // 256 first lookups, one for "new" and one more for "w0", which went with the rest of the
    // cache.
    EXPECT_EQ(f.asked.size(), 258u);
    p.query_scope("new", "");
    // "new" was stored after the emptying, so it's still there.
    EXPECT_EQ(f.asked.size(), 258u);
}

TEST(DictionaryLayout, BulletsSensesAndSectionsStartLines) {
    struct Case { std::string in, out; };
    // A sense number starts a line after a full stop, but not each number does: 2 and 30 break,
    // while 1 and 31 stay where they are. Section names get a blank line before them and a line of
    // their own, except at the very beginning, where there is nothing to separate.
    const Case cases[] = {
        {"for cooking. 2 a small pan", "for cooking.\n2 a small pan"},
        {"x. 1 one. 31 many. 30 last", "x. 1 one. 31 many.\n30 last"},
        {"sense • first • second", "sense\n• first\n• second"},
        {"eye PHRASES bad apple ORIGIN Old English", "eye\n\nPHRASES\nbad apple\n\nORIGIN\nOld English"},
        {"a PHRASAL VERBS b", "a\n\nPHRASAL VERBS\nb"},
        {"ORIGIN at start", "ORIGIN at start"},
    };
    for (const auto& c : cases) EXPECT_EQ(layout_definition(c.in), c.out) << c.in;
}

TEST(DictionaryDefine, AsksTheLocalServerOnlyWithTheWordAsOneArgument) {
    StubBin bin;
    // The word is the fourth argument, after -h, localhost and --. The three branches stand for a
    // hit, an answer of blanks only, and no match.
    bin.add("dict", "case \"$4\" in apple) printf 'apple\\n  n 1: fruit\\n';; blank) echo '   ';; *) exit 20;; esac");
    EXPECT_EQ(define("  apple "), "apple n 1 fruit.");
    // The stub logs one argument per line. "--" ends the options, so "-x pear" further down is
    // taken as a word, and its space doesn't split it.
    EXPECT_EQ(bin.args("dict"), "-h\nlocalhost\n--\napple\n");
    EXPECT_EQ(define("blank"), std::nullopt);
    EXPECT_EQ(define("-x pear"), std::nullopt);  // exit 20: no match
    EXPECT_EQ(define("   "), std::nullopt);
    // Three calls for four words: the blank one never reaches the client.
    EXPECT_EQ(bin.args("dict"), "-h\nlocalhost\n--\napple\n-h\nlocalhost\n--\nblank\n-h\nlocalhost\n--\n-x pear\n");
}

// What `dict -h localhost apple` prints with WordNet and GCIDE installed.
const char* DICT_APPLE =
    "2 definitions found\n"
    "\n"
    "From The Collaborative International Dictionary of English v.0.48 [gcide]:\n"
    "\n"
    "  Apple \\Ap\"ple\\, n. [OE. appel, eppel, AS. [ae]ppel;\n"
    "     akin to Fries. & D. appel.]\n"
    "     1. The fleshy pome or fruit of a rosaceous tree (Pyrus\n"
    "        malus) cultivated in numberless varieties.\n"
    "        [1913 Webster]\n"
    "\n"
    "     2. (Bot.) Any tree genus {Pyrus}.\n"
    "        [1913 Webster]\n"
    "\n"
    "From WordNet (r) 3.0 (2006) [wn]:\n"
    "\n"
    "  apple\n"
    "      n 1: fruit with red or yellow or green skin and sweet to tart\n"
    "           crisp whitish flesh\n"
    "      2: native Eurasian tree widely cultivated in many varieties for\n"
    "         its firm rounded edible fruits [syn: {orchard apple tree},\n"
    "         {Malus pumila}]\n";

TEST(DictionaryDefine, TheClientsOutputBecomesOneDefinitionLine) {
    // Banners and the bracketed source notes go, wrapped lines are joined, braces are removed and
    // "1." or "1:" becomes "1". A bullet separates the two dictionaries. Senses without a full
    // stop get one: "flesh" followed by "2: native" turns into "flesh. 2 native", the form that
    // the layout breaks into lines.
    const std::string expected =
        "Apple \\Ap\"ple\\, n. [OE. appel, eppel, AS. [ae]ppel; akin to Fries. & D. appel.] "
        "1 The fleshy pome or fruit of a rosaceous tree (Pyrus malus) cultivated in numberless varieties. "
        "2 (Bot.) Any tree genus Pyrus. \u2022 "
        "apple n 1 fruit with red or yellow or green skin and sweet to tart crisp whitish flesh. "
        "2 native Eurasian tree widely cultivated in many varieties for its firm rounded edible fruits "
        "[syn: orchard apple tree, Malus pumila].";
    EXPECT_EQ(parse_dict_output(DICT_APPLE), expected);
    // Banners only, and CR LF line ends.
    EXPECT_EQ(parse_dict_output("1 definition found\n\nFrom x [y]:\n\n"), "");
    EXPECT_EQ(parse_dict_output("1 definition found\r\n\r\nFrom x [y]:\r\n  word\r\n   1: a\r\n   2: b\r\n"),
              "word 1 a. 2 b.");

    // Through the client and the scope: a one-line subtitle, senses laid out on lines.
    StubBin bin;
    TempDir fixture("tovra-dict");
    // The sample holds quotes and backslashes, so the stub prints it from a file instead of
    // carrying it in its script. The temporary stream is closed at the end of this statement,
    // before the stub reads the file.
    std::ofstream(fixture / "apple.txt") << DICT_APPLE;
    bin.add("dict", "cat '" + (fixture / "apple.txt").string() + "'");
    // Without an argument the provider uses the real define(), which here finds the stub.
    DictionaryProvider p;
    auto items = english([&] { return p.query_scope("apple", ""); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "dictionary:apple");
    EXPECT_EQ(items[0].subtitle.find('\n'), std::string::npos) << items[0].subtitle;
    EXPECT_TRUE(items[0].subtitle.starts_with("Apple \\Ap\"ple\\, n.")) << items[0].subtitle;
    ASSERT_TRUE(items[0].detail);
    ASSERT_FALSE(items[0].detail->blocks.empty());
    const std::string& body = items[0].detail->blocks[0].text;
    EXPECT_EQ(body.find("definitions found"), std::string::npos);
    EXPECT_NE(body.find("varieties.\n2 (Bot.)"), std::string::npos) << body;
    EXPECT_NE(body.find("\n\u2022 apple n 1 fruit"), std::string::npos) << body;
    EXPECT_NE(body.find("flesh.\n2 native"), std::string::npos) << body;
}

TEST(DictionaryDefine, WithoutTheClientEveryWordIsNotFound) {
    TempDir empty("tovra-empty-path");
    EnvGuard env;
    // An empty directory as the whole PATH hides an installed `dict`, so the result doesn't depend
    // on the machine.
    env.set("PATH", empty.path().c_str());
    EXPECT_EQ(define("apple"), std::nullopt);
    DictionaryProvider p;
    auto items = p.query_scope("apple", "");
    ASSERT_EQ(items.size(), 1u);
    // A client that can't be run looks to the user like a word without an entry, not like an
    // error.
    EXPECT_EQ(items[0].id, "dictionary:none:apple");
}

}  // namespace
}  // namespace tovra::providers::dictionary
