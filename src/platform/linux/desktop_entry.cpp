/*
 * Parses a desktop entry with GLib's key file reader and works out from its values how to start
 * the program and whether to show it. Text goes through Entry::parse, which alone fills the shared
 * Impl that the accessors read from the one Desktop Entry group. The free functions below hold no
 * state and take plain strings, so they work without an Entry. Failures travel as Result, with
 * GLib's errors turned into text on the way.
 */
#include "platform/desktop_entry.hpp"

#include <glib.h>
#include <unistd.h>

#include "util/lang.hpp"
#include "util/outside_file.hpp"
#include "util/process.hpp"

namespace tovra::platform::desktop_entry {

namespace {

constexpr const char* GROUP = "Desktop Entry";

// Takes ownership of err and frees it, so the caller must not touch it afterwards. The message is
// copied into the Error first. Null is accepted and gives the fallback text.
Error gerror_text(GError* err) {
    Error e(err && err->message ? err->message : "unknown error");
    if (err) g_error_free(err);
    return e;
}

}  // namespace

// Owns the key file and frees it with the last shared_ptr to it, which also covers the early
// returns in parse.
struct Entry::Impl {
    GKeyFile* file = nullptr;
    ~Impl() {
        if (file) g_key_file_free(file);
    }
};

Result<Entry> Entry::parse(std::string_view text) {
    auto impl = std::make_shared<Impl>();
    impl->file = g_key_file_new();
    GError* err = nullptr;
    // The length is passed along, so text need not end in a null byte. The flag keeps translated
    // keys such as Name[de], which GLib would otherwise drop for other locales.
    if (!g_key_file_load_from_data(impl->file, text.data(), text.size(), G_KEY_FILE_KEEP_TRANSLATIONS, &err))
        return fail(gerror_text(err));
    if (!g_key_file_has_group(impl->file, GROUP)) return fail(std::string("没有 [Desktop Entry] 组"));
    Entry e;
    // Set only once both checks have passed. The accessors dereference impl_ unchecked, so they
    // need an Entry that came from here.
    e.impl_ = std::move(impl);
    return e;
}

Result<Entry> Entry::load(const std::filesystem::path& file) {
    // Read by the outside-file rules first: GKeyFile would open a pipe and
    // wait, or read a file of any size.
    auto text = util::read_outside_file(file, util::outside_limit::DESKTOP_ENTRY);
    if (!text) return fail(std::move(text.error().error));
    return parse(*text);
}

bool Entry::has(std::string_view key) const {
    // The copy supplies the terminating null that a string_view does not promise.
    return g_key_file_has_key(impl_->file, GROUP, std::string(key).c_str(), nullptr);
}

// Keeps two cases apart: a missing key is a success holding nullopt, a key whose value GLib cannot
// decode is an error. get folds both into nullopt.
Result<std::optional<std::string>> Entry::string(std::string_view key) const {
    if (!has(key)) return std::optional<std::string>{};
    GError* err = nullptr;
    gchar* v = g_key_file_get_string(impl_->file, GROUP, std::string(key).c_str(), &err);
    if (!v) return fail(gerror_text(err));
    std::string out(v);
    g_free(v);
    return std::optional<std::string>(std::move(out));
}

std::optional<std::string> Entry::get(std::string_view key) const {
    auto r = string(key);
    if (!r) return std::nullopt;
    return *r;
}

bool Entry::flag(std::string_view key) const {
    auto v = get(key);
    // Only the exact text true counts; a missing key, 1 or True gives false.
    return v && *v == "true";
}

std::vector<std::string> Entry::list(std::string_view key) const {
    std::vector<std::string> out;
    if (!has(key)) return out;
    gsize n = 0;
    gchar** items = g_key_file_get_string_list(impl_->file, GROUP, std::string(key).c_str(), &n, nullptr);
    if (!items) return out;
    // Empty items are dropped, so a;;b; gives a and b.
    for (gsize i = 0; i < n; ++i)
        if (items[i] && *items[i]) out.emplace_back(items[i]);
    g_strfreev(items);
    return out;
}

Result<std::vector<std::string>> exec_argv(std::string_view exec, std::string_view icon, std::string_view name,
                                           std::string_view entry_path) {
    std::vector<std::string> out;
    std::string cur;
    bool in_arg = false;      // characters seen for the current argument
    bool quoted_part = false; // the current argument had a quoted part
    bool expanded_empty = false;  // the argument was a lone field code that expands to nothing
    size_t i = 0;
    auto finish = [&] {
        // A lone %f leaves no argument, but a quoted empty string leaves an empty one, because
        // quoted_part is set.
        if (in_arg && !(expanded_empty && cur.empty() && !quoted_part)) out.push_back(std::move(cur));
        cur.clear();
        in_arg = quoted_part = expanded_empty = false;
    };
    while (i < exec.size()) {
        char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            ++i;
            continue;
        }
        // Quotes may open in mid-argument: a"b c"d becomes the single argument ab cd. Inside them
        // % is plain text and no field code is expanded.
        if (c == '"') {
            in_arg = quoted_part = true;
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                char q = exec[i];
                if (q == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash escapes just these four characters; before any other it is kept as
                // it stands.
                if (q == '\\' && i + 1 < exec.size() &&
                    (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
                    cur.push_back(exec[i + 1]);
                    i += 2;
                    continue;
                }
                cur.push_back(q);
                ++i;
            }
            if (!closed) return fail(tr("Exec 中的引号没有闭合", "Exec has an unclosed quote"));
            continue;
        }
        if (c == '%') {
            if (i + 1 >= exec.size())
                return fail(tr("Exec 以单独的 % 结尾", "Exec ends with a lone %"));
            char code = exec[i + 1];
            // Must be worked out before i moves past the code. In "app %i" it is true at i = 4,
            // giving --icon and the icon as two arguments; in "--x=%i" in_arg is already set, so
            // the icon is joined to the text.
            bool whole = !in_arg && (i + 2 >= exec.size() || exec[i + 2] == ' ' || exec[i + 2] == '\t');
            i += 2;
            switch (code) {
                case '%': cur.push_back('%'); in_arg = true; break;
                case 'f': case 'F': case 'u': case 'U':
                case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
                    // Marked only when the code starts the argument, so --file=%f still yields
                    // --file=.
                    if (!in_arg) expanded_empty = true;
                    in_arg = true;
                    break;
                case 'i':
                    if (whole) {
                        if (!icon.empty()) {
                            out.emplace_back("--icon");
                            out.emplace_back(icon);
                        }
                        // Leaves no argument open, so the next finish adds nothing after the pair.
                        cur.clear();
                        in_arg = false;
                    } else {
                        cur.append(icon);
                        in_arg = true;
                    }
                    break;
                // Inserted after splitting, so a name with spaces stays one argument.
                case 'c': cur.append(name); in_arg = true; break;
                case 'k': cur.append(entry_path); in_arg = true; break;
                default:
                    return fail(trf("Exec 含有无效的字段代码 %{}", "Exec has an invalid field code %{}",
                                    std::string(1, code)));
            }
            continue;
        }
        if (expanded_empty && cur.empty()) expanded_empty = false;
        cur.push_back(c);
        in_arg = true;
        ++i;
    }
    // The last argument has no blank after it to end it.
    finish();
    // The first argument is the program, so an empty one is refused even when others follow.
    if (out.empty() || out.front().empty()) return fail(tr("Exec 为空", "Exec is empty"));
    return out;
}

bool shown_in(std::string_view current_desktops, const std::vector<std::string>& only_show_in,
              const std::vector<std::string>& not_show_in) {
    std::vector<std::string> current;
    size_t start = 0;
    // A trailing or doubled colon yields an empty piece, which is skipped: A::B gives A and B.
    // After the last piece start becomes size + 1, which ends the loop.
    while (start <= current_desktops.size()) {
        size_t colon = current_desktops.find(':', start);
        if (colon == std::string_view::npos) colon = current_desktops.size();
        if (colon > start) current.emplace_back(current_desktops.substr(start, colon - start));
        start = colon + 1;
    }
    auto listed = [&](const std::vector<std::string>& list) {
        for (const auto& d : current)
            for (const auto& l : list)
                if (d == l) return true;
        return false;
    };
    // Checked first, so a desktop named in both lists hides the entry.
    if (listed(not_show_in)) return false;
    // An empty list sets no limit, but a filled one hides the entry when current_desktops is
    // empty.
    if (!only_show_in.empty() && !listed(only_show_in)) return false;
    return true;
}

// An empty value sets no condition. One with a slash is tested as a path, a relative one against
// the working directory; a bare name is looked up by find_program.
bool try_exec_found(std::string_view try_exec) {
    if (try_exec.empty()) return true;
    if (try_exec.find('/') != std::string_view::npos)
        return ::access(std::string(try_exec).c_str(), X_OK) == 0;
    return util::find_program(try_exec).has_value();
}

}  // namespace tovra::platform::desktop_entry
