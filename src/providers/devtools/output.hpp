#pragma once
// One answer of a developer tool, the table of tools, and the one place
// where answers become result items.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/result.hpp"

namespace tovra::providers::devtools {

struct ToolOutput {
    std::string key;
    std::string subtitle;
    std::string value;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string_view tool;
    bool error = false;
    // Beyond the record: a secret value (its item stays out of the usage
    // history and its copy is concealed from clipboard history), or a value
    // derived from a token (kept out of the usage history).
    bool secret = false;
    bool no_history = false;

    ToolOutput(std::string_view tool_id, std::string key_text, std::string subtitle_text, std::string value_text)
        : key(std::move(key_text)), subtitle(std::move(subtitle_text)), value(std::move(value_text)), tool(tool_id) {}
    // key "error", subtitle "无法处理" / "Can’t process", the message as the value.
    static ToolOutput make_error(std::string_view tool, std::string message);
};

struct Bilingual {
    std::string_view zh;
    std::string_view en;
    std::string text() const;
};

struct Tool {
    std::string_view id;
    std::string_view trigger;
    Bilingual title;
    Bilingual hint;
    std::vector<std::string_view> keywords;
    std::string_view icon;
};

extern const std::vector<Tool> TOOLS;

// The icon symbol of a tool id ("wrench" for an unknown one).
std::string_view tool_icon(std::string_view tool);

std::vector<ResultItem> output_items(const std::vector<ToolOutput>& outputs, uint32_t base);

}  // namespace tovra::providers::devtools
