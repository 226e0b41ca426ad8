#include "providers/clipboard/paste.hpp"

#include <cerrno>
#include <ctime>

#include <unistd.h>

#include "util/lang.hpp"

namespace tovra::providers::clipboard {

void sleep_fully(std::chrono::milliseconds d) {
    timespec rest{static_cast<time_t>(d.count() / 1000), static_cast<long>((d.count() % 1000) * 1000000)};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

Status post_key(platform::KeyEvents& keys, uint16_t key_code, uint64_t flags) {
    if (!keys.open_source()) return fail(tr("CGEventSourceCreate 失败", "CGEventSourceCreate failed"));
    bool ok = keys.post(key_code, flags, true) && keys.post(key_code, flags, false);
    keys.close_source();
    if (!ok) return fail(tr("CGEventCreateKeyboardEvent 失败", "CGEventCreateKeyboardEvent failed"));
    return {};
}

Status post_key(uint16_t key_code, uint64_t flags) {
    return post_key(*platform::default_key_events(), key_code, flags);
}

Status post_key_to_other_app(platform::KeyEvents& keys, platform::FrontmostApp& workspace, uint16_t key_code,
                             uint64_t flags, const Sleeper& sleep) {
    const int64_t self = ::getpid();
    for (int check = 0; check < 30; ++check) {
        auto front = workspace.frontmost_pid();
        if (!front || *front < 0 || *front != self) break;
        sleep(std::chrono::milliseconds(20));
    }
    return post_key(keys, key_code, flags);
}

Status post_key_to_other_app(uint16_t key_code, uint64_t flags) {
    return post_key_to_other_app(*platform::default_key_events(), *platform::default_frontmost_app(), key_code, flags);
}

}  // namespace tovra::providers::clipboard

#include "config/dry_run.hpp"

namespace tovra::providers::clipboard {

Result<Outcome> copy_text(platform::Pasteboard& pasteboard, std::string_view text) {
    if (auto dry = dry_run::guard("copy", text)) return Outcome::make_text(std::move(*dry));
    // The pasteboard's error already reads "写入剪贴板失败：…" / "Couldn't copy
    // to the clipboard: …"; it is passed on as it is.
    if (auto copied = pasteboard.copy_text(text); !copied) return fail(copied.error());
    return Outcome::done();
}

ItemHandler copy_text_handler(std::string text) {
    return ItemHandler([text = std::move(text)](const FormValues&) -> Result<Outcome> {
        return copy_text(platform::pasteboard(), text);
    });
}

}  // namespace tovra::providers::clipboard
