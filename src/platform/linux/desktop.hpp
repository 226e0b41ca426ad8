#pragma once
// Linux backends of the pasteboard and the workspace, through the desktop's
// command-line tools (xclip or wl-copy, xdg-open), found on PATH.

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace tovra::platform::linux_desktop {

class LinuxPasteboard final : public Pasteboard {
public:
    Status copy_text(std::string_view text, CopyMark mark = CopyMark::None) override;
    // Through wl-paste or xclip; nothing when neither runs or the clipboard holds no text.
    std::optional<std::string> read_text() override;
    // The mark of this process's last copy when the clipboard still holds its
    // text, so the program's own clipboard watcher can leave it out.
    CopyMark own_mark_for(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    size_t last_hash_ = 0;
    CopyMark last_mark_ = CopyMark::None;
};

class LinuxWorkspace final : public Workspace {
public:
    Status open(std::string_view target) override;
    Status reveal(std::string_view path) override;
};

// The argument for a target: one that begins with "-" would be read as an
// option, so it becomes "./-…" (it can only be a relative path).
std::string safe_target_argument(std::string_view target);

LinuxPasteboard& pasteboard();
LinuxWorkspace& workspace();

}  // namespace tovra::platform::linux_desktop
