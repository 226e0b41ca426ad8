/*
 * Copies a text, opens a target or shows a file through the platform, but asks the dry-run guard
 * first: a text from the guard becomes the outcome and the platform is not called. A platform
 * error is passed on as the result's error. The handlers own their string, so they can run after
 * the call that made them has returned, and they ignore the form values.
 */
#include "engine/shared_actions.hpp"

#include "config/dry_run.hpp"
#include "platform/workspace.hpp"
#include "util/lang.hpp"

namespace tovra::actions {

Result<Outcome> copy_now(std::string_view text, platform::CopyMark mark) {
    if (auto dry = dry_run::guard("copy", text)) return Outcome::make_text(std::move(*dry));
    if (auto r = platform::pasteboard().copy_text(text, mark); !r) return fail(r.error());
    return Outcome::done();
}

Result<Outcome> reveal_now(std::string_view path) {
    if (auto dry = dry_run::guard("reveal", path)) return Outcome::make_text(std::move(*dry));
    if (auto r = platform::workspace().reveal(path); !r) return fail(r.error());
    return Outcome::done();
}

// Both strings are built once and live until the program exits, and the language is chosen anew on
// each call.
Label reveal_label() {
    static const std::string zh = "在文件管理器中显示", en = "Show in File Manager";
    return Label::kept(config::is_english() ? en : zh);
}

Label copy_path_label() {
    static const std::string zh = "复制路径", en = "Copy Path";
    return Label::kept(config::is_english() ? en : zh);
}

ItemHandler copy_text(std::string text, platform::CopyMark mark) {
    return ItemHandler([text = std::move(text), mark](const FormValues&) { return copy_now(text, mark); });
}

ItemHandler open_target(std::string target) {
    return ItemHandler([target = std::move(target)](const FormValues&) -> Result<Outcome> {
        if (auto dry = dry_run::guard("open", target)) return Outcome::make_text(std::move(*dry));
        if (auto r = platform::workspace().open(target); !r) return fail(r.error());
        return Outcome::done();
    });
}

ItemHandler reveal_in_finder(std::string path) {
    return ItemHandler([path = std::move(path)](const FormValues&) { return reveal_now(path); });
}

}  // namespace tovra::actions
