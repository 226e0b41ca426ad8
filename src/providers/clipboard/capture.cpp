/*
 * Polls the pasteboard and turns each change into a clip or a reason for skipping it. watch_loop
 * wakes watch_tick, which prunes when due, compares the change count with the last one dealt with,
 * and passes a new copy through capture to save_capture. The stored change count links the ticks:
 * once it is set, that copy isn't looked at again, even if saving it fails.
 */
#include "providers/clipboard/capture.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "config/store.hpp"
#include "util/error.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::clipboard {

CaptureSettings CaptureSettings::from(const config::Config& config) {
    CaptureSettings s;
    const auto& c = config.clipboard;
    // A config without an entry for the extension counts as enabled.
    bool extension_on = true;
    if (auto it = config.extensions.find("clipboard"); it != config.extensions.end()) extension_on = it->second.enabled;
    s.enabled = c.enabled && extension_on;
    s.retention_days = c.retention_days;
    s.record_images = c.record_images;
    s.skip_concealed = c.skip_concealed;
    s.ignore_apps = c.ignore_apps;
    s.auto_paste = c.auto_paste;
    return s;
}

std::optional<FrontApp> frontmost_app(platform::FrontmostApp& frontmost) {
    auto id = frontmost.frontmost_identity();
    if (!id || id->name.empty()) return std::nullopt;
    return FrontApp{id->name, id->bundle_id};
}

std::vector<std::string> file_paths(platform::Pasteboard& pasteboard) {
    std::vector<std::string> out;
    for (const auto& url : pasteboard.file_urls())
        if (auto p = platform::path_from_file_url(url)) out.push_back(std::move(*p));
    return out;
}

namespace {

// The caller must make sure that four bytes are there. Each goes through uint8_t first, so that a
// negative char doesn't spread its sign over the higher bits.
uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// Builds the number from its highest byte down, taking the bytes from the end when the order is
// little-endian: 2A 00 reads as 42.
uint32_t read_u(std::string_view b, size_t at, size_t n, bool little) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t byte = uint8_t(b[at + (little ? n - 1 - i : i)]);
        v = (v << 8) | byte;
    }
    return v;
}

bool is_marker(std::string_view t, bool skip_concealed) {
    if (t == platform::pbtype::TRANSIENT || t == platform::pbtype::AUTO_GENERATED || t == OUTSIDE_TRANSIENT_TYPE)
        return true;
    return skip_concealed && (t == platform::pbtype::CONCEALED || t == ONE_PASSWORD_TYPE);
}

}  // namespace

std::pair<uint32_t, uint32_t> image_size(std::string_view b) {
    static constexpr std::string_view PNG_SIG = "\x89PNG\r\n\x1a\n";
    if (b.size() >= 24 && b.substr(0, 8) == PNG_SIG && b.substr(12, 4) == "IHDR") return {be32(b, 16), be32(b, 20)};
    // The explicit length of 4 is needed because the signatures contain a zero byte, where a plain
    // literal would end.
    if (b.size() >= 8 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4))) {
        bool little = b[0] == 'I';
        uint32_t ifd = read_u(b, 4, 4, little);
        // The sum is made in 64 bits, so an offset near the 32-bit limit can't wrap round and pass
        // the test.
        if (uint64_t(ifd) + 2 > b.size()) return {0, 0};
        uint32_t n = read_u(b, ifd, 2, little);
        uint32_t w = 0, h = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Entries are 12 bytes each and follow the two-byte count. The count comes from the
            // data, so each entry is checked against the real size and a cut-off table ends the
            // loop with what was found.
            size_t at = size_t(ifd) + 2 + size_t(i) * 12;
            if (at + 12 > b.size()) break;
            uint32_t tag = read_u(b, at, 2, little);
            uint32_t type = read_u(b, at + 2, 2, little);
            // A type 3 value fills only the first two bytes of its field; reading four in
            // big-endian order would shift it up by 16 bits.
            uint32_t value = type == 3 ? read_u(b, at + 8, 2, little) : type == 4 ? read_u(b, at + 8, 4, little) : 0;
            if (tag == 256) w = value;
            if (tag == 257) h = value;
        }
        return {w, h};
    }
    return {0, 0};
}

ClipCapture capture(platform::Pasteboard& pb, std::optional<int64_t>& last_change, const CaptureSettings& settings,
                    const std::optional<FrontApp>& source) {
    using namespace capture_kind;
    const int64_t count = pb.change_count();
    if (last_change && *last_change == count) return Unchanged{};
    // Marks the count read at the start, not a fresh one, so a copy made in the meantime is still
    // seen as new.
    auto mark = [&] { last_change = count; };
    if (!settings.enabled) {
        mark();
        return Skipped{SkipCause::HistoryOff};
    }
    if (source && source->bundle_id && !settings.ignore_apps.empty()) {
        for (const auto& app : settings.ignore_apps)
            if (util::ascii_iequals(app, *source->bundle_id)) {
                mark();
                return Skipped{SkipCause::IgnoredApp};
            }
    }
    ClipCapture result = Skipped{SkipCause::NothingReadable};
    bool marked_type = false;
    for (const auto& t : pb.types())
        if (is_marker(t, settings.skip_concealed)) marked_type = true;
    // Markers are tested before any content is read. After that, files win over text and text over
    // an image when a copy offers several forms.
    if (marked_type) {
        result = Skipped{SkipCause::Marker};
    } else if (auto paths = file_paths(pb); !paths.empty()) {
        result = Files{std::move(paths)};
    } else if (auto text = pb.read_string(); text && !text->empty()) {
        result = Text{std::move(*text)};
    } else {
        auto png = pb.read_data(platform::pbtype::PNG);
        auto enc = platform::ImageEncoding::Png;
        if (!png) {
            png = pb.read_data(platform::pbtype::TIFF);
            enc = platform::ImageEncoding::Tiff;
        }
        if (png) {
            auto [w, h] = image_size(*png);
            result = Image{std::move(*png), w, h, enc};
        }
    }
    // The image setting covers copied files as well.
    if ((std::holds_alternative<Files>(result) || std::holds_alternative<Image>(result)) && !settings.record_images)
        result = Skipped{SkipCause::ImagesOff};
    // The pasteboard changed while it was read, so the result may mix two copies. It is dropped
    // without marking, and the next tick reads again.
    if (pb.change_count() != count) return Unchanged{};
    mark();
    return result;
}

void watch_tick(WatcherState& w, const config::Config& config, SteadyTime now) {
    auto settings = CaptureSettings::from(config);
    // A changed retention setting prunes at once; otherwise an hour must pass. The time is noted
    // even after a failure, so a failing prune isn't repeated every tick.
    bool prune = settings.retention_days != w.last_retention || now - w.last_prune >= std::chrono::seconds(3600);
    if (prune) {
        if (auto r = prune_expired(*w.state, settings.retention_days); !r)
            util::warn("清理过期剪贴板历史失败：" + r.error().to_string());
        w.last_retention = settings.retention_days;
        w.last_prune = now;
    }
    auto& services = w.state->services.paste;
    const int64_t count = services.pasteboard->change_count();
    if (w.last_change && *w.last_change == count) return;
    if (capture_paused(now)) {
        // Marking here means that what was copied during the pause isn't recorded once it ends.
        w.last_change = count;
        return;
    }
    auto source = frontmost_app(*services.frontmost);
    auto result = capture(*services.pasteboard, w.last_change, settings, source);
    if (auto r = save_capture(*w.state, result, source); !r)
        util::warn("剪贴板采集失败：" + r.error().to_string());
}

void watch_loop(WatcherState w) {
    for (;;) {
        sleep_fully(std::chrono::milliseconds(300));
        // An exception leaving the thread body would end the program, so it is logged and the next
        // tick goes on.
        try {
            watch_tick(w, *config::current(), std::chrono::steady_clock::now());
        } catch (const std::exception& e) {
            util::warn(std::string("剪贴板采集失败：") + e.what());
        } catch (...) {
            util::warn("剪贴板采集失败");
        }
    }
}

}  // namespace tovra::providers::clipboard
