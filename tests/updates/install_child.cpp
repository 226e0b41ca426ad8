// Installs the feed's update over the given bundle with relaunch on, as the
// app's install worker does, trusting the given public key, in English or,
// given "zh", in Chinese; prints the helper's log path and exits so that the
// helper can swap the bundles.

#include <cstdio>

#include <cstring>

#include "updates/install.hpp"
#include "updates/sign.hpp"
#include "util/lang.hpp"

int main(int argc, char** argv) {
    namespace updates = tovra::updates;
    if (argc != 3 && argc != 4) return 2;
    tovra::config::store_ui_is_english(argc == 3 || std::strcmp(argv[3], "zh") != 0);
    auto key = updates::sign::parse_public_key(argv[2]);
    if (!key) return 2;
    updates::sign::trust_key_for_tests(*key);
    auto found = updates::check();
    if (!found) {
        std::fprintf(stderr, "%s\n", found.error().to_string().c_str());
        return 1;
    }
    auto r = updates::install(*found->info, updates::InstallTarget{std::filesystem::path(argv[1]), {}}, true, {});
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
        return 1;
    }
    auto* staged = std::get_if<updates::Staged>(&*r);
    if (!staged) return 1;
    std::printf("%s\n", staged->log.c_str());
    return 0;
}
