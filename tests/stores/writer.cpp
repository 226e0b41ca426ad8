// A second process for the store tests: writes one store of the data folder
// (TOVRA_DATA_DIR) through the program's own writers, and prints each write's
// number on standard output once the write has returned.
//
//     tovra_store_writer config|history|snippets|clipboard|emoji|keychain <tag> <count>
//
// A count of 0 writes until the process is killed. Write i stores the key
// "<tag>-<i>": an extension entry of config.json, a history entry, a snippet
// (name and keyword), a clipboard text, a recent emoji, a secret of the test
// keychain (TOVRA_DRY_RUN=1). A history or emoji write that fails is reported
// on standard error by the store itself.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "config/data_dir.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "history/history.hpp"
#include "providers/clipboard/history.hpp"
#include "providers/emoji/provider.hpp"
#include "providers/snippets/provider.hpp"

using namespace tovra;

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tovra_store_writer: %s\n", what.c_str());
    std::exit(1);
}

void ack(long i) {
    std::printf("%ld\n", i);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: tovra_store_writer config|history|snippets|clipboard|emoji|keychain <tag> <count>");
    const std::string_view store = argv[1];
    const std::string tag = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    auto key = [&](long i) { return tag + "-" + std::to_string(i); };

    std::shared_ptr<providers::clipboard::ClipboardState> clip;
    if (store == "clipboard") {
        auto dir = config::data_dir();
        if (!dir) die(dir.error().to_string());
        auto opened = providers::clipboard::store::ClipStore::open(*dir);
        if (!opened) die(opened.error().to_string());
        clip = std::make_shared<providers::clipboard::ClipboardState>(providers::clipboard::ClipboardServices{});
        clip->store = std::move(*opened);
    }

    for (long i = 1; count == 0 || i <= count; ++i) {
        const std::string k = key(i);
        if (store == "config") {
            auto s = config::update([&](config::Config& c) { c.set_extension_enabled(k, false); });
            if (!s) die(s.error().to_string());
        } else if (store == "history") {
            history::record(ResultItem("w:" + k, k), "q", std::nullopt);
        } else if (store == "snippets") {
            auto r = providers::snippets::submit_create_form(
                {{"name", k}, {"keyword", k}, {"content", "text of " + k}, {"tags", tag}});
            if (!r) die(r.error().to_string());
        } else if (store == "clipboard") {
            auto s = providers::clipboard::save_capture(*clip, providers::clipboard::capture_kind::Text{k}, std::nullopt);
            if (!s) die(s.error().to_string());
        } else if (store == "emoji") {
            providers::emoji::remember_recent("😀");
        } else if (store == "keychain") {
            auto s = secrets::store_mcp_secret("srv", "env:" + k, "value of " + k);
            if (!s) die(s.error().to_string());
        } else {
            die("unknown store " + std::string(store));
        }
        ack(i);
    }
    return 0;
}
