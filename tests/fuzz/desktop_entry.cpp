// XDG desktop entries: the key file reader, the keys the apps index reads and
// the Exec= argument vector.
#include <cstdint>
#include <string_view>

#include "platform/desktop_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace de = tovra::platform::desktop_entry;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto e = de::Entry::parse(text);
    if (!e) return 0;
    for (const char* key : {"Type", "Name", "Name[zh_CN]", "GenericName", "Icon", "TryExec", "Exec", "StartupWMClass"})
        (void)e->get(key);
    (void)e->flag("Hidden");
    (void)e->flag("NoDisplay");
    auto only = e->list("OnlyShowIn"), not_in = e->list("NotShowIn");
    (void)de::shown_in("GNOME:Unity", only, not_in);
    (void)e->list("Keywords");
    if (auto exec = e->get("Exec")) (void)de::exec_argv(*exec, e->get("Icon").value_or(""), "Name", "/x.desktop");
    return 0;
}
