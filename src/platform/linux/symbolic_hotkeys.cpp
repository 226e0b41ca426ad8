#include "platform/linux/symbolic_hotkeys.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "util/outside_file.hpp"
#include "util/fs.hpp"

namespace tovra::platform::linux_desktop {

namespace {

std::optional<int64_t> plist_int(plist_t node) {
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

bool plist_enabled(plist_t node) {
    if (!node) return false;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    auto v = plist_int(node);
    return v && *v != 0;
}

}  // namespace

SymbolicHotkeyPrefs PlistSymbolicHotkeys::read(const std::filesystem::path& home) {
    SymbolicHotkeyPrefs prefs;
    prefs.path = home / "Library/Preferences/com.apple.symbolichotkeys.plist";
    std::error_code ec;
    if (!std::filesystem::exists(prefs.path, ec)) return prefs;
    auto data = util::read_outside_file(prefs.path, util::outside_limit::SETTINGS);
    if (!data) {
        prefs.error = data.error().error.to_string();
        return prefs;
    }
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    if (!root) {
        prefs.error = "不是有效的属性列表";
        return prefs;
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        prefs.error = "根节点不是字典";
        plist_free(root);
        return prefs;
    }
    plist_t dict = plist_dict_get_item(root, "AppleSymbolicHotKeys");
    if (dict && plist_get_node_type(dict) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(dict, &it);
        while (true) {
            char* key = nullptr;
            plist_t entry = nullptr;
            plist_dict_next_item(dict, it, &key, &entry);
            if (!key) break;
            SymbolicHotkey h;
            h.key = key;
            std::free(key);
            if (entry && plist_get_node_type(entry) == PLIST_DICT) {
                h.is_entry = true;
                h.enabled = plist_enabled(plist_dict_get_item(entry, "enabled"));
                plist_t value = plist_dict_get_item(entry, "value");
                plist_t params = value && plist_get_node_type(value) == PLIST_DICT
                                     ? plist_dict_get_item(value, "parameters")
                                     : nullptr;
                if (params && plist_get_node_type(params) == PLIST_ARRAY) {
                    h.parameters.emplace();
                    const uint32_t n = plist_array_get_size(params);
                    for (uint32_t i = 0; i < n; ++i) h.parameters->push_back(plist_int(plist_array_get_item(params, i)));
                }
            }
            prefs.hotkeys.push_back(std::move(h));
        }
        std::free(it);
    }
    plist_free(root);
    return prefs;
}

SymbolicHotkeyReader& symbolic_hotkeys() {
    static PlistSymbolicHotkeys reader;
    return reader;
}

}  // namespace tovra::platform::linux_desktop
