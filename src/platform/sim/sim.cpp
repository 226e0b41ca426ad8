/*
 * Keeps the pasteboard and the workspace in memory, so that tests can script them and see what was
 * asked. The three clipboard copies build items and go through replace, which updates items, text,
 * mark and change count under one lock; the selection is stored apart and leaves that count alone.
 * The workspace logs each action before deciding its result. Both objects live for the whole
 * process, so state carries over between tests until reset().
 */
#include "platform/sim/sim.hpp"

#include <algorithm>
#include <utility>

namespace tovra::platform::sim {

namespace {

// A mark is an extra entry with empty bytes, appended after the content, so types() reports it
// like other types. CopyMark::None adds nothing.
void add_mark(SimPasteboard::Item& item, CopyMark mark) {
    if (mark == CopyMark::Transient) item.emplace_back(std::string(pbtype::TRANSIENT), "");
    if (mark == CopyMark::Concealed) item.emplace_back(std::string(pbtype::CONCEALED), "");
}

}  // namespace

Status SimPasteboard::replace(std::vector<Item> items, CopyMark mark) {
    std::lock_guard lock(mutex_);
    // Bumped before the failure check: a refused write still clears the contents, and a watcher
    // comparing counts must notice that.
    ++content_.change_count;
    if (fail_) {
        content_.items.clear();
        content_.text.clear();
        content_.mark = CopyMark::None;
        return fail("simulated pasteboard failure");
    }
    // front() needs an element, so copying an empty file list leaves one item, holding at most the
    // mark. With several files only the first item carries the mark.
    if (items.empty()) items.emplace_back();
    add_mark(items.front(), mark);
    content_.items = std::move(items);
    content_.mark = mark;
    content_.text.clear();
    // The first non-empty plain text becomes text; with none it stays empty.
    for (const auto& item : content_.items)
        for (const auto& [type, bytes] : item)
            if (type == pbtype::PLAIN_TEXT && content_.text.empty()) content_.text = bytes;
    return {};
}

Status SimPasteboard::copy_text(std::string_view text, CopyMark mark) {
    return replace({Item{{std::string(pbtype::PLAIN_TEXT), std::string(text)}}}, mark);
}

Status SimPasteboard::copy_image(std::string_view bytes, ImageEncoding encoding, CopyMark mark) {
    auto type = encoding == ImageEncoding::Png ? pbtype::PNG : pbtype::TIFF;
    return replace({Item{{std::string(type), std::string(bytes)}}}, mark);
}

Status SimPasteboard::copy_files(const std::vector<std::string>& paths, CopyMark mark) {
    std::vector<Item> items;
    for (const auto& p : paths) items.push_back(Item{{std::string(pbtype::FILE_URL), file_url_from_path(p)}});
    return replace(std::move(items), mark);
}

int64_t SimPasteboard::change_count() {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(content_.change_count);
}

std::vector<std::string> SimPasteboard::types() {
    std::function<void()> hook;
    {
        // The hook is taken out under the lock, which makes it run once, but is called after the
        // lock is released. It may itself call external_copy, which locks the same non-recursive
        // mutex and would otherwise deadlock. The items are read afterwards, so the result already
        // shows what the hook copied.
        std::lock_guard lock(mutex_);
        hook = std::exchange(types_hook_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Lists each type once, in order of first appearance: two copied files give a single FILE_URL.
    for (const auto& item : content_.items)
        for (const auto& entry : item)
            if (std::find(out.begin(), out.end(), entry.first) == out.end()) out.push_back(entry.first);
    return out;
}

// Takes no lock here because read_data does; locking twice would deadlock.
std::optional<std::string> SimPasteboard::read_string() { return read_data(pbtype::PLAIN_TEXT); }

std::optional<std::string> SimPasteboard::read_selection() {
    std::lock_guard lock(mutex_);
    return selection_;
}

Status SimPasteboard::copy_selection_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    // A failure keeps the old selection, unlike replace, which clears the contents. set_selection
    // ignores fail_ altogether.
    if (fail_) return fail(std::string("simulated pasteboard failure"));
    selection_ = std::string(text);
    return {};
}

void SimPasteboard::set_selection(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    selection_ = std::move(text);
}

std::vector<std::string> SimPasteboard::file_urls() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& item : content_.items)
        for (const auto& [type, bytes] : item)
            if (type == pbtype::FILE_URL) {
                out.push_back(bytes);
                // Leaves only the inner loop, so an item contributes at most one URL.
                break;
            }
    return out;
}

std::optional<std::string> SimPasteboard::read_data(std::string_view type) {
    std::lock_guard lock(mutex_);
    // The first match in item order wins. An entry with empty bytes, such as a mark, gives an
    // empty string rather than none.
    for (const auto& item : content_.items)
        for (const auto& [t, bytes] : item)
            if (t == type) return bytes;
    return std::nullopt;
}

SimPasteboard::Content SimPasteboard::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

// Works even while fail_writes is on, since that only refuses this program's own copies. The mark
// becomes None even if the items carry a mark type, and an empty list stays empty.
void SimPasteboard::external_copy(std::vector<Item> items) {
    std::lock_guard lock(mutex_);
    ++content_.change_count;
    content_.items = std::move(items);
    content_.mark = CopyMark::None;
    content_.text.clear();
    for (const auto& item : content_.items)
        for (const auto& [type, bytes] : item)
            if (type == pbtype::PLAIN_TEXT && content_.text.empty()) content_.text = bytes;
}

void SimPasteboard::fail_writes(bool f) {
    std::lock_guard lock(mutex_);
    fail_ = f;
}

void SimPasteboard::on_next_types(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    types_hook_ = std::move(hook);
}

void SimPasteboard::reset() {
    std::lock_guard lock(mutex_);
    // Also puts the change count back to 0, so a count remembered from before is no longer
    // comparable.
    content_ = {};
    fail_ = false;
    types_hook_ = nullptr;
    selection_.reset();
}

Status SimWorkspace::open(std::string_view target) {
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so calls() shows failed attempts as well.
    calls_.push_back({"open", std::string(target)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

Status SimWorkspace::reveal(std::string_view path) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"reveal", std::string(path)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

Status SimWorkspace::launch_application(std::string_view entry_path) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"launch", std::string(entry_path)});
    if (!failure_.empty()) return fail(failure_);
    return {};
}

std::vector<Workspace::RunningApp> SimWorkspace::running_applications() {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> out;
    for (const auto& a : running_) out.push_back(a.app);
    return out;
}

// Matches by pid alone and ignores fail_with; a refusal comes only from accepts_quit, and leaves
// the application listed.
bool SimWorkspace::terminate(const RunningApp& app) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"terminate", std::to_string(app.pid)});
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->app.pid != app.pid) continue;
        if (!it->accepts_quit) return false;
        // erase invalidates the iterator, so the loop must end here.
        running_.erase(it);
        return true;
    }
    return true;  // already gone: nothing left to refuse
}

void SimWorkspace::set_running(std::vector<SimApp> apps) {
    std::lock_guard lock(mutex_);
    running_ = std::move(apps);
}

std::vector<SimWorkspace::Call> SimWorkspace::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimWorkspace::fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    // Stays in force for later calls until replaced by an empty message or reset().
    failure_ = std::move(message);
}

void SimWorkspace::reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    failure_.clear();
    running_.clear();
}

SimPasteboard& pasteboard() {
    static SimPasteboard instance;
    return instance;
}

SimWorkspace& workspace() {
    static SimWorkspace instance;
    return instance;
}

}  // namespace tovra::platform::sim
