#include "engine/shared_actions.hpp"

#include "config/dry_run.hpp"
#include "platform/workspace.hpp"

namespace tovra::actions {

ItemHandler copy_text(std::string text, platform::CopyMark mark) {
    return ItemHandler([text = std::move(text), mark](const FormValues&) -> Result<Outcome> {
        if (auto dry = dry_run::guard("copy", text)) return Outcome::make_text(std::move(*dry));
        if (auto r = platform::pasteboard().copy_text(text, mark); !r) return fail(r.error());
        return Outcome::done();
    });
}

ItemHandler open_target(std::string target) {
    return ItemHandler([target = std::move(target)](const FormValues&) -> Result<Outcome> {
        if (auto dry = dry_run::guard("open", target)) return Outcome::make_text(std::move(*dry));
        if (auto r = platform::workspace().open(target); !r) return fail(r.error());
        return Outcome::done();
    });
}

ItemHandler reveal_in_finder(std::string path) {
    return ItemHandler([path = std::move(path)](const FormValues&) -> Result<Outcome> {
        if (auto dry = dry_run::guard("reveal", path)) return Outcome::make_text(std::move(*dry));
        if (auto r = platform::workspace().reveal(path); !r) return fail(r.error());
        return Outcome::done();
    });
}

}  // namespace tovra::actions
