/*
 * Reads the confirmation setting and turns a result row into one that opens a confirmation page
 * instead of running.
 */
#include "shared/confirmation.hpp"

#include "config/store.hpp"
#include "util/lang.hpp"

namespace tovra::shared::confirmation {

bool confirm_dangerous_setting() { return config::current()->system_commands.confirm_dangerous; }

void ask_for_confirmation(ResultItem& item, std::string title, std::string message) {
    item.subtitle = trf("{} · 回车后需确认", "{} · Asks for confirmation", item.subtitle);
    item.accessories.push_back(Accessory::badge(tr("需确认", "Confirm"), BadgeStyle::Warning));
    // Takes item.handler before it is replaced below; taken afterwards, the page would get the
    // page-opening handler instead of the command's own.
    ItemDetail page = irreversible_detail(item.icon, std::move(title), std::move(message), item.title, item.handler);
    item.handler = ItemHandler(
        [page = std::move(page)](const FormValues&) -> Result<Outcome> { return Outcome::make_detail(page); },
        /*keep_open=*/true);
}

}  // namespace tovra::shared::confirmation
