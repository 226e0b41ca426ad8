#pragma once
// Dangerous commands ask before they run: the setting, and the row and page
// that ask (the system commands and the toggles).

#include <string>

#include "shared/result.hpp"

namespace tovra::shared::confirmation {

// system_commands.confirm_dangerous of the current settings.
bool confirm_dangerous_setting();

// "{} · 回车后需确认" / "{} · Asks for confirmation" with the orange
// "需确认" / "Confirm" badge, and a keep-open handler returning the page.
void ask_for_confirmation(ResultItem& item, std::string title, std::string message);

}  // namespace tovra::shared::confirmation

namespace tovra::providers::system {
using shared::confirmation::ask_for_confirmation;
using shared::confirmation::confirm_dangerous_setting;
}  // namespace tovra::providers::system
