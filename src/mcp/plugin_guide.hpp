#pragma once
// The stored texts of the plugin guide (UTF-8 Markdown).

#include <string_view>

namespace tovra::mcp::plugin_dev::guide {

// How agents build plugins with this server's tools (English only).
extern const std::string_view AGENT_GUIDE;
// The plugin documentation, the same structure in both languages.
extern const std::string_view DOCS_EN;
extern const std::string_view DOCS_ZH;

}  // namespace tovra::mcp::plugin_dev::guide
