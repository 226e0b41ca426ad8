/*
 * Turns entries of the in-memory clip index into result rows and carries out the actions those
 * rows offer. clip_actions takes one snapshot of the paste target and the clock, clip_detail
 * builds a row from it and ties its actions to the clip's id, and most action bodies read the full
 * clip from the store when they run. Pinning, deleting and pasting change the database first and
 * the index after it, so a failed statement leaves the index as it was. toggle_pin and delete_clip
 * take the index mutex while they hold the store lock; code that needs both has to keep that order
 * or risk a deadlock.
 */
#include "providers/clipboard/rows.hpp"

#include <ctime>

#include <fmt/format.h>

#include "config/dry_run.hpp"
#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "providers/clipboard/capture.hpp"
#include "providers/clipboard/index_cache.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"

namespace tovra::providers::clipboard {

// The name goes into the dry-run text of paste_clip. The return after the switch covers a value
// outside the enumerators.
std::string_view paste_mode_name(PasteMode m) {
    switch (m) {
        case PasteMode::Paste: return "Paste";
        case PasteMode::Copy: return "Copy";
        case PasteMode::PlainText: return "PlainText";
    }
    return "Paste";
}

// The label is picked in order: "Copy to Clipboard" when auto paste isn't allowed, the target's
// name when one is known, else the general wording. It is only a label: paste_clip checks the
// permission and the setting again when the action runs.
ClipRowContext clip_actions(ClipboardState& state) {
    ClipRowContext c;
    const auto& paste = state.services.paste;
    if (!auto_paste_allowed(*paste.accessibility, config::current()->clipboard.auto_paste)) {
        c.paste_label = tr("复制到剪贴板", "Copy to Clipboard");
    } else if (auto front = paste.frontmost->paste_target_identity(); front && !front->name.empty()) {
        // While the panel is in front this is the application it hands the
        // focus back to, which is the one the paste reaches.
        c.paste_label = trf("粘贴到{}", "Paste to {}", front->name);
    } else {
        c.paste_label = tr("粘贴到前台应用", "Paste to Frontmost App");
    }
    // Both times come from a single clock reading, so a row's age and its "Today" or "Yesterday"
    // can't disagree because midnight passed in between.
    c.now_ms = state.services.wall_ms();
    c.start_of_today_ms = start_of_today_ms(c.now_ms);
    return c;
}

// The divisions drop the remainder, so an age is rounded down: 5,400,000 ms (90 minutes) gives "1
// hr ago". A clip stamped later than `now`, as after the clock was set back, has a negative age
// and reads "Just now".
std::string age_text(int64_t now, int64_t copied_at) {
    int64_t d = now - copied_at;
    if (d < 60'000) return tr("刚刚", "Just now");
    if (d < 3'600'000) return trf("{} 分钟前", "{} min ago", d / 60'000);
    if (d < 86'400'000) return trf("{} 小时前", "{} hr ago", d / 3'600'000);
    // One day has a branch of its own for the singular; from 172,800,000 ms on the division gives
    // 2 or more.
    if (d < 172'800'000) return tr("1 天前", "1 day ago");
    return trf("{} 天前", "{} days ago", d / 86'400'000);
}

namespace {

// A carriage return before the newline is dropped too: "a\r\nb" gives "a". Text without a newline
// is returned whole, and empty text stays empty.
std::string first_line(std::string_view text) {
    auto nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::string characters_text(uint64_t n) {
    if (config::is_english()) return n == 1 ? std::string("1 character") : fmt::format("{} characters", group_thousands(n));
    return fmt::format("{} 字", group_thousands(n));
}

// The text for the "Content" row of the detail page. The size comes from the entry's count, which
// for a text is its number of characters and for files the number of files, so a shortened preview
// doesn't change it.
std::string content_description(const ClipIndexEntry& e) {
    switch (e.kind) {
        case ClipKind::Text: {
            std::string word = e.text_kind == TextKind::WebLink        ? tr("链接", "Link")
                               : e.text_kind == TextKind::ShellCommand ? tr("命令", "Command")
                                                                       : tr("纯文本", "Plain text");
            return fmt::format("{} · {}", word, characters_text(e.count));
        }
        case ClipKind::Image: {
            const auto& kind = e.image ? e.image->format : std::nullopt;
            std::string format = config::is_english()
                ? (kind ? fmt::format("{} image", *kind) : std::string("Image"))
                : fmt::format("{} 图片", kind.value_or(""));
            // A width or height of 0 stands for an unknown size (0 is the column default in the
            // database), so the dimensions are left out instead of shown as "0 × 0".
            if (e.image && e.image->width != 0 && e.image->height != 0)
                return fmt::format("{} · {} × {}", format, e.image->width, e.image->height);
            return format;
        }
        case ClipKind::Files: return file_count_label(e.count);
    }
    return {};
}

// An image clip shows its own picture when the entry knows the file's path, and a symbol
// otherwise.
Icon row_icon(const ClipIndexEntry& e) {
    switch (e.kind) {
        case ClipKind::Text:
            if (e.text_kind == TextKind::WebLink) return Icon::symbol("link", Tint::Gray);
            if (e.text_kind == TextKind::ShellCommand) return Icon::symbol("square-terminal", Tint::Gray);
            return Icon::symbol("text-align-start", Tint::Gray);
        case ClipKind::Image:
            if (e.image && e.image->path) return Icon::image(e.image->path->string());
            return Icon::symbol("image", Tint::Gray);
        case ClipKind::Files: return Icon::symbol(e.count > 1 ? "files" : "file", Tint::Gray);
    }
    return Icon::none();
}

using StatePtr = std::shared_ptr<ClipboardState>;

// The closure owns a share of the state, so the state outlives the provider if a row is still
// around to be activated. The form values are ignored, since these actions have no form.
ItemHandler handler(StatePtr state, bool keep_open, std::function<Result<Outcome>(ClipboardState&)> body) {
    return ItemHandler([state = std::move(state), body = std::move(body)](const FormValues&) { return body(*state); },
                       keep_open);
}

// Holds the store lock for the read alone and returns the clip by value, so the caller can do slow
// work on it unlocked. A database error and an id with no row are told apart: the first passes on
// the store's error, the second becomes no_item_error.
Result<Clip> read_clip(ClipboardState& state, int64_t id) {
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    auto clip = locked.slot->get(id);
    if (!clip) return fail(clip.error());
    if (!*clip) return fail(no_item_error(id));
    return std::move(**clip);
}

// The inverse of joining with '\n': "a\nb" gives {"a", "b"}. There is always at least one element,
// so empty content gives one empty string, and a trailing newline adds an empty last element.
std::vector<std::string> split_lines(std::string_view content) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t nl = content.find('\n', start);
        out.emplace_back(content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

// The entry carries just a preview of the clip, so the handlers capture the id and fetch the full
// content when activated. A row can therefore outlast its clip, in which case the action reports
// that the item doesn't exist.
ResultItem clip_detail(const std::shared_ptr<ClipboardState>& state, const ClipIndexEntry& e, uint32_t score,
                       std::string section, const ClipRowContext& context) {
    ResultItem item;
    item.id = fmt::format("{}:{}", "clipboard", e.id);
    item.title = display_title(e, config::is_english());
    std::string source = e.source_name().value_or(tr("未知来源", "Unknown source"));
    std::string age = age_text(context.now_ms, e.copied_at);
    item.subtitle = e.kind == ClipKind::Files ? fmt::format("{} · {} · {}", source, age, file_count_label(e.count))
                                              : fmt::format("{} · {}", source, age);
    item.section = std::move(section);
    item.score = score;
    item.action_label = context.paste_label;
    // Copied out because `e` is a reference into the caller's data and the handlers run after this
    // function has returned.
    const int64_t id = e.id;
    item.handler = handler(state, false, [id](ClipboardState& s) { return paste_clip(s, id, PasteMode::Paste); });

    item.actions.emplace_back(tr("复制", "Copy"), std::string("⌘C"),
                              handler(state, false, [id](ClipboardState& s) { return paste_clip(s, id, PasteMode::Copy); }));
    if (e.kind != ClipKind::Image)
        item.actions.emplace_back(
            tr("粘贴为纯文本", "Paste as Plain Text"), std::string("⌥↵"),
            handler(state, false, [id](ClipboardState& s) { return paste_clip(s, id, PasteMode::PlainText); }));
    // Two tests have to agree: the entry is classed as a web link, and text_link can make a URL of
    // the preview. The URL is worked out now and stored in the action.
    if (e.text_kind == TextKind::WebLink)
        if (auto link = text_link(e.preview()))
            item.actions.emplace_back(tr("在浏览器中打开", "Open in Browser"), std::string("⌘O"),
                                      actions::open_target(*link));
    // A files clip holds one path per line, and this action reveals the first of them. The path is
    // captured by value, so revealing needs no database read.
    if (e.kind == ClipKind::Files && !e.content.empty()) {
        std::string path = first_line(e.preview());
        item.actions.emplace_back(actions::reveal_label(), std::string("⌘↵"),
                                  handler(state, false, [path](ClipboardState& s) { return reveal_clip(s, path); }));
    }
    // The target value is fixed when the row is built. Running the action twice from the same
    // stale row sets the same state again instead of flipping it back.
    const bool pin_to = !e.pinned;
    item.actions.emplace_back(e.pinned ? tr("取消置顶", "Unpin") : tr("置顶", "Pin"), std::string("⌘P"),
                              handler(state, true, [id, pin_to](ClipboardState& s) { return toggle_pin(s, id, pin_to); }));
    // Images are left out because the sequence is joined as text, which an image doesn't have.
    if (e.kind != ClipKind::Image)
        item.actions.emplace_back(tr("按复制顺序合并粘贴到最新", "Paste Through Latest in Copy Order"), std::nullopt,
                                  handler(state, false, [id](ClipboardState& s) { return paste_sequence(s, id); }));
    item.actions.emplace_back(tr("删除", "Delete"), std::string("⌘⌫"),
                              handler(state, true, [id](ClipboardState& s) { return delete_clip(s, id); }));

    item.icon = row_icon(e);

    ItemDetail detail;
    if (e.kind == ClipKind::Text) {
        std::string preview = e.preview();
        detail.blocks.push_back(e.text_kind == TextKind::ShellCommand ? DetailBlock::code(std::move(preview))
                                                                       : DetailBlock::body(std::move(preview)));
        // The count is that of the whole text, not of the preview: 2,000 characters add no note,
        // 2,001 do.
        if (e.count > 2000)
            detail.blocks.push_back(DetailBlock::body(trf("……共 {} 字，这里只显示前 {} 字",
                                                          "…{} characters in total; showing the first {}",
                                                          group_thousands(e.count), 2000)));
    } else if (e.kind == ClipKind::Files) {
        detail.blocks.push_back(DetailBlock::code(e.preview()));
    } else if (e.image && e.image->path) {
        detail.blocks.push_back(DetailBlock::image(e.image->path->string()));
    }
    detail.rows.emplace_back(tr("来源", "Source"), e.source_name().value_or(tr("未知", "Unknown")));
    // Rounds down for times before 1970 as well, where plain division rounds towards zero: -1500
    // ms gives -1 - 1 = -2 seconds, not -1.
    std::time_t secs = static_cast<std::time_t>(e.copied_at / 1000 - (e.copied_at % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string day = day_label(context.now_ms, context.start_of_today_ms, e.copied_at);
    detail.rows.emplace_back(tr("复制于", "Copied"),
                             config::is_english() ? fmt::format("{} at {:02}:{:02}", day, tm.tm_hour, tm.tm_min)
                                                  : fmt::format("{} {:02}:{:02}", day, tm.tm_hour, tm.tm_min));
    detail.rows.emplace_back(tr("内容", "Content"), content_description(e));
    item.detail = std::move(detail);
    return item;
}

// The steps run in a fixed order: dry-run guard, read, write to the system clipboard, touch,
// keystroke. The guard comes first so that a dry run neither replaces the clipboard nor reorders
// the history. A failure at one step skips the ones after it, but what was done before stays done.
Result<Outcome> paste_clip(ClipboardState& state, int64_t id, PasteMode mode) {
    if (auto dry = dry_run::guard("paste", fmt::format("{} {}", id, paste_mode_name(mode))))
        return Outcome::make_text(std::move(*dry));
    auto clip = read_clip(state, id);
    if (!clip) return fail(clip.error());
    // The folder is copied under a short lock so that reading the image file, which may be large,
    // doesn't block other users of the store.
    std::filesystem::path images_dir;
    {
        auto locked = lock_store(state);
        if (locked.slot) images_dir = locked.slot->images_dir();
    }
    platform::Pasteboard& pb = *state.services.paste.pasteboard;
    const auto transient = platform::CopyMark::Transient;
    auto write_failed = [&](Error cause) {
        return fail(std::move(cause).context(
            trf("写入系统剪贴板失败（第 {} 条）", "Couldn’t write item #{} to the clipboard", id)));
    };
    // Checked before the kinds below, so a files clip is put on the clipboard as its
    // newline-separated paths in this mode, not as files.
    if (mode == PasteMode::PlainText) {
        if (clip->kind == ClipKind::Image) return fail(tr("图片没有纯文本形式", "Images have no plain-text form"));
        if (auto w = pb.copy_text(clip->content, transient); !w) return write_failed(w.error());
    } else if (clip->kind == ClipKind::Text) {
        if (auto w = pb.copy_text(clip->content, transient); !w) return write_failed(w.error());
    } else if (clip->kind == ClipKind::Image) {
        // The content column of an image clip is a file name inside the images folder, not the
        // image data.
        std::filesystem::path path = images_dir / clip->content;
        auto bytes = util::read_file(path);
        if (!bytes)
            return fail(std::move(bytes.error().error)
                            .context(trf("读取剪贴板图片 {}", "Couldn’t read clipboard image {}", path.string())));
        // The part after the last dot picks the encoding: "ab.png" gives "png". The comparison is
        // case-sensitive, and a name without a dot gives an empty extension and so the error
        // below.
        auto dot = clip->content.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : clip->content.substr(dot + 1);
        platform::ImageEncoding enc;
        if (ext == "png") enc = platform::ImageEncoding::Png;
        else if (ext == "tiff") enc = platform::ImageEncoding::Tiff;
        else
            return fail(trf("剪贴板图片 {} 扩展名不是 png/tiff", "Clipboard image {} isn’t a .png or .tiff file",
                            clip->content));
        if (auto w = pb.copy_image(*bytes, enc, transient); !w) return write_failed(w.error());
    } else {
        if (auto w = pb.copy_files(split_lines(clip->content), transient); !w) return write_failed(w.error());
    }
    {
        // The clip moves to the front only after the clipboard write has worked. Touch and index
        // update share one hold of the store lock, so another user of that lock can't change the
        // clip between them.
        auto locked = lock_store(state);
        if (!locked.slot) return fail(not_ready_error());
        auto touched = locked.slot->touch(id, state.services.wall_ms());
        if (!touched) return fail(touched.error());
        std::optional<std::filesystem::path> image_path;
        if (touched->kind == ClipKind::Image) image_path = locked.slot->images_dir() / touched->content;
        index_upsert(state, *touched, std::move(image_path));
    }
    // Copy ends here: the clip is on the clipboard and counts as recently used, but no key is
    // sent.
    if (mode == PasteMode::Copy) return Outcome::done();
    const auto& paste = state.services.paste;
    // When the keystroke is blocked the clip is still on the clipboard, so neither case is an
    // error. NoKeys returns a text for the user, Setting finishes quietly.
    switch (paste_block(*paste.accessibility, config::current()->clipboard.auto_paste)) {
        case PasteBlock::None:
            paste.sleep(std::chrono::milliseconds(80));
            if (auto k = post_paste_key(paste, std::nullopt); !k) return fail(k.error());
            break;
        case PasteBlock::NoKeys: return Outcome::make_text(no_key_posting_text());
        case PasteBlock::Setting: break;
    }
    return Outcome::done();
}

// Sets the given state and doesn't invert the current one. The row is read back after the update,
// and the value found in the database, not the argument, goes into the index.
Result<Outcome> toggle_pin(ClipboardState& state, int64_t id, bool pinned) {
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    auto changed = locked.slot->execute("UPDATE clips SET pinned = ?1 WHERE id = ?2", {int64_t{pinned ? 1 : 0}, id});
    if (!changed) return fail(changed.error());
    // An UPDATE that matches nothing is no error to SQLite; the count of changed rows is what
    // shows that the id is gone.
    if (*changed == 0) return fail(no_item_error(id));
    auto clip = locked.slot->get(id);
    if (!clip) return fail(clip.error());
    if (!*clip)
        return fail(trf("剪贴板第 {} 条更新后读不回来", "Clipboard item #{} couldn’t be read back after updating", id));
    // Taken while the store lock is still held, so database and index change in the same order for
    // callers that lock the store. An id the index lacks is passed over, and the call still
    // succeeds.
    std::unique_lock index_lock(state.index_mutex);
    for (auto& e : state.index.change())
        if (e.id == id) {
            e.pinned = (*clip)->pinned;
            break;
        }
    return Outcome::done();
}

// Joins the clips from `id` up to the front of the index, oldest first, and pastes them as one
// text. With an index of 9, 8 (image), 7 (pinned), 5 and an `id` of 5, the loop collects 9 and 5,
// and the reversal makes it 5, 9.
Result<Outcome> paste_sequence(ClipboardState& state, int64_t id) {
    std::vector<int64_t> ids;
    {
        // The index lock covers the choice of ids and ends before the store lock is taken. Holding
        // it longer would reverse the lock order of toggle_pin and delete_clip.
        std::shared_lock lock(state.index_mutex);
        auto it = std::find_if(state.index.begin(), state.index.end(), [&](const auto& e) { return e.id == id; });
        if (it == state.index.end()) return fail(no_item_error(id));
        // A pinned clip is left out of other clips' sequences, and chosen itself it is pasted
        // alone.
        if (it->pinned) {
            ids.push_back(id);
        } else {
            for (auto e = state.index.begin(); e != std::next(it); ++e)
                if (e->kind != ClipKind::Image && !e->pinned) ids.push_back(e->id);
            std::reverse(ids.begin(), ids.end());
        }
    }
    std::string listed;
    for (size_t i = 0; i < ids.size(); ++i) listed += (i ? " " : "") + std::to_string(ids[i]);
    if (auto dry = dry_run::guard("paste-sequence", listed)) return Outcome::make_text(std::move(*dry));
    // The index has previews, so the full contents come from the store. Everything is joined
    // before paste_text is called: if a clip was deleted since the ids were gathered, the whole
    // action fails and no partial text is pasted.
    std::string joined;
    {
        auto locked = lock_store(state);
        if (!locked.slot) return fail(not_ready_error());
        for (size_t i = 0; i < ids.size(); ++i) {
            auto clip = locked.slot->get(ids[i]);
            if (!clip) return fail(clip.error());
            if (!*clip) return fail(no_item_error(ids[i]));
            if (i) joined += '\n';
            joined += (*clip)->content;
        }
    }
    return paste_text(state.services.paste, joined);
}

// The clip is read before its row is deleted, because its kind and file name are needed afterwards
// to remove the image.
Result<Outcome> delete_clip(ClipboardState& state, int64_t id) {
    auto locked = lock_store(state);
    if (!locked.slot) return fail(not_ready_error());
    auto clip = locked.slot->get(id);
    if (!clip) return fail(clip.error());
    if (!*clip) return fail(no_item_error(id));
    if (auto d = locked.slot->execute("DELETE FROM clips WHERE id = ?1", {id}); !d) return fail(d.error());
    // images_dir() is a direct child of the data folder given to ClipStore::open, so its parent is
    // that folder.
    index_cache::discard(locked.slot->images_dir().parent_path());
    {
        // The row is gone: the index follows it even if the image file stays.
        std::unique_lock index_lock(state.index_mutex);
        std::erase_if(state.index.change(), [&](const ClipIndexEntry& e) { return e.id == id; });
    }
    // The file goes last. If removing it fails the caller gets the error, though the clip has
    // already left both database and index; a file that is already missing counts as removed.
    if ((*clip)->kind == ClipKind::Image)
        if (auto r = remove_image_file(locked.slot->images_dir() / (*clip)->content); !r) return fail(r.error());
    return Outcome::done();
}

// Works from the path alone and touches neither store nor index, so the history order stays as it
// is.
Result<Outcome> reveal_clip(ClipboardState& state, std::string_view path) {
    if (auto dry = dry_run::guard("reveal", path)) return Outcome::make_text(std::move(*dry));
    if (auto r = state.services.workspace->reveal(path); !r) return fail(r.error());
    return Outcome::done();
}

}  // namespace tovra::providers::clipboard
