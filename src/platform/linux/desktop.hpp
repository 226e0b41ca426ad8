#pragma once
// Linux backends of the pasteboard and the workspace, through the desktop's
// command-line tools (xclip or wl-copy, xdg-open), found on PATH.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace tovra::platform::linux_desktop {

class LinuxPasteboard final : public Pasteboard {
public:
    Status copy_text(std::string_view text, CopyMark mark = CopyMark::None) override;
    Status copy_image(std::string_view bytes, ImageEncoding encoding, CopyMark mark = CopyMark::None) override;
    Status copy_files(const std::vector<std::string>& paths, CopyMark mark = CopyMark::None) override;
    // The mark of this process's last copy when the clipboard still holds its
    // text, so the program's own clipboard watcher can leave it out.
    CopyMark own_mark_for(std::string_view text) const;

    // On X11 the count of clipboard owner changes (XFixes); on Wayland a
    // count moved whenever the offered types or the text differ from the last read.
    int64_t change_count() override;
    // The offered formats: UTF8_STRING / text/plain as the plain-text type,
    // image/png, image/tiff, text/uri-list as the file-URL type,
    // x-kde-passwordManagerHint as the concealed type; others by their own
    // names; the mark of this process's own last copy added.
    std::vector<std::string> types() override;
    std::optional<std::string> read_string() override;
    std::vector<std::string> file_urls() override;
    std::optional<std::string> read_data(std::string_view type) override;
    std::optional<std::string> read_selection() override;
    // Through xclip (wl-copy --primary on Wayland), which stays behind to
    // serve it; back once the selection reads as the text (at most 2 s).
    Status copy_selection_text(std::string_view text) override;

private:
    Status copy_bytes(std::string_view bytes, std::string_view mime, CopyMark mark, std::string_view own_text);
    mutable std::mutex mutex_;
    size_t last_hash_ = 0;
    CopyMark last_mark_ = CopyMark::None;
    size_t wayland_fingerprint_ = 0;
    int64_t wayland_count_ = 0;
};

// Maps X11 targets / MIME types to pasteboard type identifiers, in order,
// each once; selection bookkeeping targets (TARGETS, TIMESTAMP ...) are left out.
std::vector<std::string> pasteboard_types_from_targets(const std::vector<std::string>& targets);

class LinuxWorkspace final : public Workspace {
public:
    Status open(std::string_view target) override;
    Status reveal(std::string_view path) override;
    // Through `gio launch` when it is installed, else by running the entry's
    // Exec= line as an argument vector (never through a shell).
    Status launch_application(std::string_view entry_path) override;
    // The processes of this user whose environment names the desktop entry
    // they were started from (GIO_LAUNCHED_DESKTOP_FILE), in pid order.
    std::vector<RunningApp> running_applications() override;
    // That list kept, and made again in the background once it is a second old.
    std::vector<RunningApp> running_applications_recent() override;
    // SIGTERM; false when the signal could not be sent.
    bool terminate(const RunningApp& app) override;
};

// Starts the entry's Exec= command directly: field codes expanded, Path= as
// the working folder, Terminal=true through x-terminal-emulator, the child in
// its own process group with GIO_LAUNCHED_DESKTOP_FILE naming the entry.
Status spawn_desktop_entry(std::string_view entry_path);

// The running applications found under a /proc-like folder.
std::vector<Workspace::RunningApp> running_applications_in(const std::filesystem::path& proc);

// A target that begins with "-" would be read as an option by a program
// that takes no "--" (xdg-open): it is refused.
Status check_target_argument(std::string_view target);

LinuxPasteboard& pasteboard();
LinuxWorkspace& workspace();

}  // namespace tovra::platform::linux_desktop
