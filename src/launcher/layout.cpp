/*
 * Turns the launcher's state into plain values for a view to paint, without changing the launcher.
 * The list model is built from the results and a scope flag, while the other functions read the
 * selection, the open page and the running flag. Nothing is kept between calls, so a view has to
 * ask again after the state changes.
 */
#include "launcher/layout.hpp"

#include <fmt/format.h>

#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::launcher {

ListModel build_list(const std::vector<ResultItem>& results, bool scope_active) {
    ListModel m;
    build_list(results, scope_active, m);
    return m;
}

// Example: two "recent:" rows in section Recent, then one row in Files, give the children heading,
// strip, heading, row, and result_rows {1, 1, 3}.
void build_list(const std::vector<ResultItem>& results, bool scope_active, ListModel& m) {
    m.result_rows.resize(results.size());
    size_t made = 0;  // children of m made so far; those after them are reused
    // The returned reference holds only until the next call, since emplace_back may move the
    // children; result_rows therefore stores indices.
    auto next_child = [&](ListChild::Kind kind) -> ListChild& {
        if (made == m.children.size()) m.children.emplace_back();
        ListChild& c = m.children[made++];
        c.kind = kind;
        c.heading.clear();
        c.results.clear();
        return c;
    };
    const std::string* prev_section = nullptr;
    static const std::string empty;
    size_t i = 0;
    while (i < results.size()) {
        const ResultItem& r = results[i];
        if (!r.section.empty() && (!prev_section || *prev_section != r.section)) {
            ListChild& h = next_child(ListChild::Kind::Heading);
            if (scope_active) {
                size_t count = 0;
                // Counts the section over all results, not just this run: for sections A, B, A
                // both A headings say 2.
                for (const auto& o : results)
                    if (o.section == r.section) ++count;
                h.heading = fmt::format("{} · {}", r.section, count);
            } else {
                h.heading = r.section;
            }
        }
        if (r.id.starts_with("recent:")) {
            ListChild& c = next_child(ListChild::Kind::RecentStrip);
            prev_section = &r.section;
            // The run is cut by id alone, so a section change inside it starts no new heading.
            while (i < results.size() && results[i].id.starts_with("recent:")) {
                c.results.push_back(i);
                m.result_rows[i] = made - 1;
                ++i;
            }
        } else {
            ListChild& c = next_child(ListChild::Kind::Row);
            c.results.push_back(i);
            m.result_rows[i] = made - 1;
            // A row without a section ends the current one, so a later row of the same section
            // gets its heading again.
            prev_section = r.section.empty() ? &empty : &r.section;
            ++i;
        }
    }
    m.children.resize(made);
}

std::optional<std::string> empty_text(const Launcher& l) {
    if (!l.results().empty()) return std::nullopt;
    if (!util::trim(l.query()).empty() || l.scope()) return tr("没有结果", "No results");
    return tr("输入以搜索", "Type to search");
}

BodyLayout body_layout(const Launcher& l) {
    if (const ResultItem* s = l.selected_item(); s && s->form) return BodyLayout::Form;
    if (l.detail()) return BodyLayout::Split;
    // One row with a detail is enough, so moving the selection to a row without one keeps the
    // split.
    for (const auto& r : l.results())
        if (r.detail) return BodyLayout::Split;
    return BodyLayout::List;
}

FooterHints footer_hints(const Launcher& l) {
    FooterHints f;
    if (l.running()) {
        f.running = true;
        return f;
    }
    const ResultItem* s = l.selected_item();
    if (!s) return f;
    // An open page speaks for the footer only while its own item is selected and it has actions,
    // which makes front() valid below.
    const bool own_detail = l.detail() && l.detail()->item_id == s->id && !l.detail()->detail.actions.empty();
    if (own_detail) f.primary_label = l.detail()->detail.actions.front().label;
    else if (!s->action_label.empty()) f.primary_label = s->action_label;
    else f.primary_label = tr("运行", "Run");
    f.actions = !s->actions.empty() || own_detail;
    return f;
}

PaneContent pane_content(const Launcher& l) {
    PaneContent p;
    const ResultItem* s = l.selected_item();
    if (!s) {
        if (l.detail()) {
            p.kind = PaneContent::Kind::Detail;
            p.detail = l.detail()->detail.clone();
        }
        return p;
    }
    // A page left open for another item falls through, and the selected item's own content is
    // shown.
    if (l.detail() && l.detail()->item_id == s->id) {
        p.kind = PaneContent::Kind::Detail;
        p.detail = l.detail()->detail.clone();
        return p;
    }
    if (s->form && (l.auto_run_pending() || l.running())) {
        p.kind = PaneContent::Kind::Running;
        p.icon = s->icon;
        p.running_text = trf("正在{}…", "{}…", s->action_label);
        return p;
    }
    p.kind = PaneContent::Kind::Detail;
    if (s->detail) {
        p.detail = s->detail->clone();
        return p;
    }
    // Without a detail of its own, the item is shown as its icon, title and, if not empty,
    // subtitle.
    p.detail.icon = s->icon;
    p.detail.heading = s->title;
    if (!s->subtitle.empty()) p.detail.blocks.push_back(DetailBlock::body(s->subtitle));
    return p;
}

}  // namespace tovra::launcher
