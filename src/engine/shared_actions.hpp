#pragma once
// Handlers shared by most providers: copy a text, open a target, show a file
// in the file manager. Each honours the dry-run guard and blocks the calling
// thread until the platform's tool has finished.

#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "platform/pasteboard.hpp"

namespace tovra::actions {

// Copies the text. A concealed or transient mark keeps it out of clipboard history.
ItemHandler copy_text(std::string text, platform::CopyMark mark = platform::CopyMark::None);
// Opens a URL, a file or folder path, or an application path.
ItemHandler open_target(std::string target);
// Shows a file or folder in the file manager.
ItemHandler reveal_in_finder(std::string path);

// What those handlers run, for a caller that keeps the text itself.
Result<Outcome> copy_now(std::string_view text, platform::CopyMark mark = platform::CopyMark::None);
Result<Outcome> reveal_now(std::string_view path);

// The labels of a file's actions in the calling thread's language, kept
// while the program runs: the many rows of a search show them without a
// copy each.
Label reveal_label();     // "在文件管理器中显示" / "Show in File Manager"
Label copy_path_label();  // "复制路径" / "Copy Path"

}  // namespace tovra::actions
