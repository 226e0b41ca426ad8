// The shipped Lucide set: the generated name table matches the files in
// resources/icons, and every symbol name the sources use has its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/lucide_names.hpp"

namespace fs = std::filesystem;
using namespace tovra;

namespace {

const fs::path kSource = TOVRA_SOURCE_DIR;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> files_in_resources() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(kSource / "resources" / "icons"))
        if (e.path().extension() == ".svg") names.insert(e.path().stem().string());
    return names;
}

// Where symbol names stand in the sources. `file` empty: every source file.
struct Rule {
    const char* file;
    const char* pattern;  // group 1 is the name
};
const Rule kRules[] = {
    {"", R"re(Icon::symbol\(\s*"([^"]+)")re"},
    {"", R"re(\bsymbol(?:_pixmap)?\(\s*"([^"]+)")re"},                  // helpers taking a literal
    {"", R"re("([^"]+)"\s*,\s*Tint::)re"},                               // tables: the name beside its tint
    {"src/providers/window/commands.cpp", R"re("([a-z0-9-]+)",\s*\d+\s*\})re"},  // name, layout index
    {"src/providers/devtools/output.cpp", R"re("([a-z0-9-]+)"\}\s*,?\s*\n)re"},  // last field of a tool row
    {"src/providers/processes/provider.cpp", R"re("([a-z0-9-]+)",\s*\*s,)re"},   // entry_item's symbol
    {"src/menubar/qt/tray_status_item.cpp", R"re(\{"[a-z.]+",\s*"([^"]+)"\})re"},  // menu symbol to Lucide
};

}  // namespace

TEST(LucideNames, TheTableIsTheFilesOfTheShippedSet) {
    auto names = shared::icons::lucide_names();
    EXPECT_EQ(shared::icons::lucide_version(), "1.94.0");
    ASSERT_GT(names.size(), 1000u);  // the whole set, not a subset
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const std::set<std::string> table(names.begin(), names.end());
    EXPECT_EQ(table, files_in_resources());
    EXPECT_TRUE(fs::is_regular_file(kSource / "resources" / "icons" / "LICENSE"));

    for (const char* n : {"github", "Search", "search ", "", "../search"}) EXPECT_FALSE(shared::icons::is_lucide_name(n)) << n;
    for (const char* n : {"search", "ruler", "lock", "log-out", "monitor", "moon", "power", "sun-moon", "trash",
                          "banknote", "octagon-x", "braces", "hash", "key-round", "shield-check"})
        EXPECT_TRUE(shared::icons::is_lucide_name(n)) << n;
    EXPECT_TRUE(shared::icons::is_lucide_name(shared::icons::FALLBACK_SYMBOL));
}

TEST(LucideNames, EverySymbolNameInTheSourcesHasItsFile) {
    std::vector<fs::path> sources;
    for (const auto& e : fs::recursive_directory_iterator(kSource / "src"))
        if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".hpp"))
            sources.push_back(e.path());
    ASSERT_FALSE(sources.empty());
    const auto files = files_in_resources();
    size_t total = 0;
    for (const auto& rule : kRules) {
        const std::regex re(rule.pattern);
        size_t found = 0;
        for (const auto& path : sources) {
            const std::string rel = fs::relative(path, kSource).generic_string();
            if (*rule.file && rel != rule.file) continue;
            const std::string text = slurp(path);
            if (text.starts_with("// Generated")) continue;  // the generated tables hold no icon names
            // Line by line (a row may wrap once: each line is joined with the next).
            std::vector<std::string> lines;
            for (size_t at = 0; at <= text.size();) {
                size_t nl = text.find('\n', at);
                if (nl == std::string::npos) nl = text.size();
                lines.push_back(text.substr(at, nl - at));
                at = nl + 1;
            }
            std::set<std::pair<size_t, std::string>> seen;  // (line, name): a match in two joins counts once
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string two = lines[i] + "\n" + (i + 1 < lines.size() ? lines[i + 1] : std::string());
                for (std::sregex_iterator it(two.begin(), two.end(), re), end; it != end; ++it) {
                    const size_t line = i + (static_cast<size_t>(it->position(1)) > lines[i].size() ? 1 : 0);
                    const std::string name = (*it)[1].str();
                    if (!seen.emplace(line, name).second) continue;
                    // A table of tint names ({"blue", Tint::Blue}) names colours, not symbols.
                    const std::string after = it->suffix().str();
                    std::string tint = std::string(it->str()).substr(it->str().rfind("Tint::") + 6);
                    for (size_t k = 0; k < after.size() && std::isalnum(static_cast<unsigned char>(after[k])); ++k)
                        tint += after[k];
                    for (char& ch : tint) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    if (it->str().find("Tint::") != std::string::npos && tint == name) continue;
                    ++found;
                    EXPECT_TRUE(files.contains(name) && shared::icons::is_lucide_name(name))
                        << rel << ":" << line + 1 << ": the symbol \"" << name << "\" has no resources/icons/" << name
                        << ".svg";
                }
            }
        }
        // A rule that no longer finds anything no longer checks anything.
        EXPECT_GT(found, 0u) << "no symbol names matched " << rule.pattern << " in " << (*rule.file ? rule.file : "src");
        total += found;
    }
    EXPECT_GT(total, 60u);
}
