/*
 * Builds a throwaway desktop environment on disk for benchmarks, and supplies in-memory search
 * lines, sample queries and two measuring helpers. make_load creates a root folder, passes one
 * seeded generator through make_apps, make_clips and make_files in that order, then calls
 * use_load, which points the process's environment variables at that root. use_load can also
 * attach to a root built earlier, so the two functions must agree on the folder names. Failed file
 * writes and store calls end the process through die, while remove_load deletes the whole root
 * afterwards.
 */
#include "bench/keystroke/load.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "providers/clipboard/store.hpp"

namespace tovra::bench {

namespace fs = std::filesystem;

namespace {

// Order matters here: make_files takes folder names by index from 0–19, 20–29 and 40–49, so
// inserting or moving words renames the tree and changes what each random draw yields. A word
// listed twice, such as "studio", is drawn twice as often.
constexpr const char* WORDS[] = {
    "app",     "studio",   "visual",   "code",     "terminal", "office",   "writer",  "calc",    "image",
    "viewer",  "editor",   "music",    "player",   "video",    "photo",    "manager", "file",    "browser",
    "mail",    "chat",     "notes",    "report",   "budget",   "plan",     "draft",   "design",  "system",
    "monitor", "network",  "settings", "disk",     "backup",   "archive",  "font",    "color",   "picker",
    "screen",  "record",   "capture",  "game",     "chess",    "puzzle",   "map",     "weather", "clock",
    "timer",   "server",   "client",   "shell",    "python",   "rust",     "qt",      "core",    "widget",
    "lib",     "library",  "kernel",   "driver",   "config",   "data",     "store",   "cloud",   "sync",
    "share",   "paint",    "draw",     "sketch",   "print",    "scan",     "reader",  "book",    "comic",
    "news",    "feed",     "radio",    "podcast",  "stream",   "torrent",  "download", "upload", "key",
    "vault",   "secure",   "password", "token",    "git",      "merge",    "diff",    "review",  "build",
    "test",    "debug",    "profile",  "trace",    "log",      "journal",  "diary",   "todo",    "task",
    "project", "team",     "meeting",  "calendar", "contact",  "phone",    "voice",   "sound",   "mixer",
    "studio",  "gimp",     "inkscape", "blender",  "krita",    "firefox",  "thunder", "bird",    "signal",
    "element", "matrix",   "zoom",     "slack",    "discord",  "steam",    "wine",    "proton",  "docker",
    "podman",  "virtual",  "machine",  "box",      "remote",   "desktop",  "viewer",  "office",  "sheet",
    "slide",   "present",  "account",  "finance",  "invoice",  "receipt",  "tax",     "bank",    "money",
};
constexpr const char* CHINESE[] = {
    "微信", "文件", "管理器", "音乐", "播放器", "视频", "设置", "系统", "浏览器", "邮件", "日历", "计算器",
    "终端", "笔记", "图片", "查看器", "下载", "网络", "输入法", "办公", "文档", "表格", "演示", "地图",
};
constexpr const char* EXTENSIONS[] = {".txt", ".md", ".pdf", ".png", ".jpg", ".cpp", ".hpp", ".py", ".json", ".csv"};

// N is deduced from the array, so a table can grow without touching the callers. The distribution
// includes both ends, hence N - 1.
template <size_t N>
const char* pick(std::mt19937& rng, const char* const (&list)[N]) {
    return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Changes a leading ASCII letter only ("qt" becomes "Qt"); an empty string or one starting with a
// UTF-8 byte comes back unchanged.
std::string capitalised(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// One to three words; about one in twenty is Chinese.
std::string title(std::mt19937& rng, bool capital) {
    // The Chinese branch ignores capital and joins its one or two words without a space.
    if (std::uniform_int_distribution<int>(0, 19)(rng) == 0) {
        std::string t = pick(rng, CHINESE);
        if (rng() % 2) t += pick(rng, CHINESE);
        return t;
    }
    const int words = std::uniform_int_distribution<int>(1, 3)(rng);
    std::string t;
    for (int i = 0; i < words; ++i) {
        if (i) t += ' ';
        t += capital ? capitalised(pick(rng, WORDS)) : std::string(pick(rng, WORDS));
    }
    return t;
}

// Exits with status 1 instead of returning, so callers carry on after a check as if the step had
// succeeded.
void die(const std::string& what) {
    std::fprintf(stderr, "bench load: %s\n", what.c_str());
    std::exit(1);
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) die("cannot write " + p.string());
}

void make_apps(const fs::path& folder, const fs::path& icons, size_t count, std::mt19937& rng) {
    // Also creates the parent data_home folder, which make_load does not create itself.
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) {
        std::string name = title(rng, true);
        if (rng() % 4 == 0) name += fmt::format(" {}", i % 100);
        // Entries share ICON_FILES icon paths in rotation through i % ICON_FILES. Only the path
        // text is written here, not an image.
        std::string text = fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec=true\nIcon={}\n", name,
                                       (icons / fmt::format("bench-{}.png", i % ICON_FILES)).string());
        if (rng() % 10 == 0) text += fmt::format("Name[zh_CN]={}{}\n", pick(rng, CHINESE), pick(rng, CHINESE));
        if (rng() % 3 == 0) text += "Comment=A generated application\nCategories=Utility;\n";
        // File names as packages make them: a reverse domain and the name's words.
        std::string stem;
        for (char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            // Bytes of multi-byte characters are dropped, so a purely Chinese name leaves an empty
            // stem and falls back to "app". The cast to unsigned char also keeps std::tolower
            // within its valid range.
            if (c >= 0x80) continue;
            stem += ch == ' ' ? '-' : static_cast<char>(std::tolower(c));
        }
        if (stem.empty()) stem = "app";
        // The index keeps file names unique when titles repeat: "Music Player" at i = 3 becomes
        // org.example.music-player-3.desktop.
        write_file(folder / fmt::format("org.example.{}-{}.desktop", stem, i), text);
    }
}

// max_chars must be at least 1, because the length is drawn from 1 to max_chars. It counts bytes
// before the " #i" suffix, so a stored text can be slightly longer.
void make_clips(const fs::path& data_dir, size_t count, size_t max_chars, std::mt19937& rng) {
    auto store = providers::clipboard::store::ClipStore::open(data_dir);
    if (!store) die("clipboard store: " + store.error().to_string());
    // One transaction spans all the inserts, avoiding a commit per row. A failed insert exits
    // before COMMIT.
    if (auto r = store->execute("BEGIN", {}); !r) die(r.error().to_string());
    // A fixed time instead of the clock keeps the copied_at values the same on every run.
    const int64_t now_ms = 1'760'000'000'000;
    for (size_t i = 0; i < count; ++i) {
        const size_t want = std::uniform_int_distribution<size_t>(1, max_chars)(rng);
        std::string text;
        while (text.size() < want) {
            if (!text.empty()) text += ' ';
            text += pick(rng, WORDS);
        }
        text.resize(want);
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
        // The suffix makes each text distinct even when the random words coincide.
        text += fmt::format(" #{}", i);
        using V = providers::clipboard::store::ClipStore::Value;
        // The hash is a unique label made from the index, not computed from the content: row 255
        // gets bench-00000000000000ff. Times and seq rise together, one second per row; with count
        // = 3 the rows lie 3000, 2000 and 1000 ms before now_ms, with seq 1, 2 and 3.
        auto r = store->execute(
            "INSERT INTO clips (kind, content, hash, width, height, source_name, source_bundle, copied_at, seq) "
            "VALUES ('text', ?1, ?2, 0, 0, NULL, NULL, ?3, ?4)",
            {V(text), V(fmt::format("bench-{:016x}", i)), V(now_ms - static_cast<int64_t>(count - i) * 1000),
             V(static_cast<int64_t>(i + 1))});
        if (!r) die("clip insert: " + r.error().to_string());
    }
    if (auto r = store->execute("COMMIT", {}); !r) die(r.error().to_string());
}

void make_files(const fs::path& home, size_t count, std::mt19937& rng) {
    // 20 top folders of 10 sub-folders of 10 leaf folders; files spread over the leaves.
    std::vector<fs::path> leaves;
    // The innermost loop varies fastest, so leaf 0 is app-0/notes0/chess-0 and leaf 12 is
    // app-0/report1/map-2.
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                leaves.push_back(home / fmt::format("{}-{}", WORDS[a], a) / fmt::format("{}{}", WORDS[20 + b], b) /
                                 fmt::format("{}-{}", WORDS[40 + c], c));
    for (const auto& l : leaves) fs::create_directories(l);
    for (size_t i = 0; i < count; ++i) {
        std::string name = title(rng, false);
        for (char& ch : name)
            if (ch == ' ') ch = rng() % 2 ? '-' : '_';
        name += fmt::format("-{}{}", i, pick(rng, EXTENSIONS));
        // Files go round the 2000 leaves in turn, so file 2000 lands beside file 0. The index in
        // the name keeps them apart.
        const fs::path p = leaves[i % leaves.size()] / name;
        // Opening for writing and closing at once leaves an empty file; only names and paths carry
        // data.
        std::FILE* f = std::fopen(p.c_str(), "w");
        if (!f) die("cannot create " + p.string());
        std::fclose(f);
    }
}

void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

Load make_load(const LoadSize& size) {
    std::string pattern = (fs::temp_directory_path() / "tovra-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real path afterwards.
    if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
    Load load;
    load.root = pattern;
    load.home = load.root / "home";
    load.data_dir = load.root / "data";
    load.data_home = load.root / "share";
    fs::create_directories(load.home);
    fs::create_directories(load.data_dir);
    fs::create_directories(load.root / "config");
    fs::create_directories(load.root / "system-share");
    // The fixed seed makes the generated names and texts repeatable with the same standard
    // library. The three makers share this generator, so changing size.apps, or adding a draw in
    // make_apps, also changes the clips and files that follow.
    std::mt19937 rng(20261227);
    load.icons = load.root / "icons";
    fs::create_directories(load.icons);
    make_apps(load.data_home / "applications", load.icons, size.apps, rng);
    make_clips(load.data_dir, size.clips, size.clip_max_chars, rng);
    make_files(load.home, size.files, rng);

    use_load(load.root);
    return load;
}

// Only sets paths and environment variables; it neither creates nor checks folders. Existing
// values are overwritten for this process and for children started later, so call it before
// running code that reads them.
Load use_load(const fs::path& root) {
    Load load;
    load.root = root;
    load.home = root / "home";
    load.data_dir = root / "data";
    load.data_home = root / "share";
    load.icons = root / "icons";
    set("HOME", load.home);
    set("XDG_DATA_HOME", load.data_home);
    set("XDG_DATA_DIRS", root / "system-share");
    set("XDG_CONFIG_HOME", root / "config");
    set("TOVRA_DATA_DIR", load.data_dir);
    set("TOVRA_FILES_ROOTS", load.home);
    ::setenv("TOVRA_FILES_BACKEND", "walk", 1);
    return load;
}

// Deletes everything below load.root, so pass only a root that is wholly disposable. The
// error_code overload keeps a failed removal from throwing, and the result is ignored. Environment
// variables keep pointing at the removed folders.
void remove_load(const Load& load) {
    std::error_code ec;
    fs::remove_all(load.root, ec);
}

// Uses its own seed, so the lines do not depend on make_load, and a smaller count gives a prefix
// of a larger one. About six in ten lines are paths with two to six parts below /home/user; the
// rest are one title or two joined by " - ". No files are created.
std::vector<std::string> matcher_corpus(size_t count) {
    std::mt19937 rng(1227);
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 10);
        std::string line;
        if (kind < 6) {  // a path
            const int depth = std::uniform_int_distribution<int>(2, 6)(rng);
            line = "/home/user";
            for (int d = 0; d < depth; ++d) {
                line += '/';
                std::string part = title(rng, rng() % 3 == 0);
                for (char& ch : part)
                    if (ch == ' ') ch = '_';
                line += part;
            }
            line += pick(rng, EXTENSIONS);
        } else {  // a title
            line = title(rng, true);
            if (rng() % 2) line += " - " + title(rng, true);
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Entries such as "weixin", "wenjian" and "yinyue" are pinyin for 微信, 文件 and 音乐 in
// CHINESE; keep them in step if that table changes.
const std::vector<std::string>& typed_queries() {
    static const std::vector<std::string> q = {
        "s",           "te",          "term",        "visual studio", "vsc",        "code",       "calc",
        "firefox",     "report",      "budget plan", "weixin",        "wx",         "wenjian",    "yinyue",
        "music pl",    "photo",       "git",         "docker",        "zoom",       "qtcore",     "lib core",
        "settings",    "wifi",        "dark mode",   "smile",         "heart",      "rocket",     "12*7+3",
        "sqrt 2",      "red",         "#ff8800",     "time tokyo",    "uuid",       "base64 hi",  "kill",
        "window",      "emoji cat",   "f report",    "f notes",       "f budget",   "f draft md", "password",
        "backup disk", "a",           "b",           "xyz",           "zzzz",       "translate",  "snippet",
        "quit",
    };
    return q;
}

size_t rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // Linux reports this value in kB: stoull skips the leading blanks and stops before the unit,
    // so "VmRSS: 2048 kB" gives 2097152 bytes. An unreadable file or an absent line yields 0.
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
    return 0;
}

// p is a fraction from 0 to 1, not a percentage. The vector is taken by value so that sorting
// leaves the caller's order alone; an empty one gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest index and returns a real sample, without interpolation. For ten values
    // and p = 0.95, 0.95 * 9 + 0.5 = 9.05, so index 9, the largest, is chosen.
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace tovra::bench
