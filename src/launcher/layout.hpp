#pragma once
// What the view draws, decided from the launcher state without a toolkit:
// the children of the result list, the body layout, the footer hints and the
// content of the detail pane. The Qt view paints these.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher.hpp"

namespace tovra::launcher {

struct ListChild {
    enum class Kind { Heading, Row, RecentStrip };
    Kind kind = Kind::Row;
    std::string heading;           // Heading
    std::vector<size_t> results;   // Row: one index; RecentStrip: the run
};

struct ListModel {
    std::vector<ListChild> children;
    std::vector<size_t> result_rows;  // child index per result
};

// One walk over the results: headings where the section changes (with
// " · count" inside a scope), Recent strips for runs of "recent:" rows.
ListModel build_list(const std::vector<ResultItem>& results, bool scope_active);
// The same into `into`, whose children's storage it reuses.
void build_list(const std::vector<ResultItem>& results, bool scope_active, ListModel& into);

// The empty-state text, or none when there are results.
std::optional<std::string> empty_text(const Launcher& l);

enum class BodyLayout { Form, Split, List };
BodyLayout body_layout(const Launcher& l);

struct FooterHints {
    bool running = false;
    std::optional<std::string> primary_label;  // with "↵"
    bool actions = false;                      // "操作" / "Actions" with "⌘K"
};
FooterHints footer_hints(const Launcher& l);

struct PaneContent {
    enum class Kind { None, Detail, Running };
    Kind kind = Kind::None;
    ItemDetail detail;      // Detail
    std::string running_text;  // Running: "正在{}…" / "{}…"
    Icon icon;              // Running
};
PaneContent pane_content(const Launcher& l);

}  // namespace tovra::launcher
