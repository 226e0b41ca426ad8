/*
 * Loads a property list file, lets libplist parse it and copies the root dictionary's string
 * entries into a map, so the result does not depend on the parsed tree, which is freed before
 * returning.
 */
#include "util/plist.hpp"

#include <cstdlib>
#include <limits>
#include <plist/plist.h>

#include "util/fs.hpp"
#include "util/outside_file.hpp"

namespace tovra::util {

Result<std::optional<std::map<std::string, std::string>>> read_plist_strings(const std::filesystem::path& file) {
    // Another program's file (an application's Info.plist).
    auto data = read_outside_file(file, outside_limit::SETTINGS);
    if (!data) return fail(data.error().error);
    // libplist takes the length as 32 bits, so the cast below would cut a larger size.
    if (data->size() > std::numeric_limits<uint32_t>::max()) return fail("not a property list");
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    if (!root) return fail("not a property list");
    std::optional<std::map<std::string, std::string>> out;
    if (plist_get_node_type(root) == PLIST_DICT) {
        // An empty dictionary thus gives an empty map, not none.
        out.emplace();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            // A null value marks the end of the iteration.
            if (!value) {
                std::free(key);
                break;
            }
            // Entries of other types are skipped, not reported.
            if (key && plist_get_node_type(value) == PLIST_STRING) {
                char* s = nullptr;
                plist_get_string_val(value, &s);
                if (s) out->emplace(key, s);
                std::free(s);
            }
            std::free(key);
        }
        std::free(it);
    }
    plist_free(root);
    return out;
}

}  // namespace tovra::util
