/*
 * Holds the file contents from which new plugin folders are made, as compile-time views that are
 * written out rather than run here. The starter manifest refers to its two scripts by path,
 * bin/hello.sh and bin/list.sh, and passes them {{query}} as the first argument, so paths,
 * argument order and the GREETING variable must agree between manifest and scripts. The list
 * scripts have to print JSON whose item members, such as arg, are what a list action reads through
 * {{item.arg}}.
 */
#pragma once
// The fixed texts of the plugin templates: the starter's files and the
// scripts of the generated kinds.

#include <string_view>

namespace tovra::mcp::plugin_dev::templates {

// Address of the published JSON Schema of plugin.json.
inline constexpr std::string_view SCHEMA_URL = "https://tovra.dev/docs/plugin-schema.json";
// The host reserved for documentation that the quicklink and http templates use.
inline constexpr std::string_view EXAMPLE_HOST = "example.com";

// The form ${name:-default} covers an empty value as well as an unset one. With no name typed and
// GREETING empty, the script still prints "Hello, world!".
inline constexpr std::string_view STARTER_HELLO =
    "#!/bin/sh\n"
    "# Tovra 插件示例脚本：$1 是关键词后面输入的文字，GREETING 来自偏好设置。\n"
    "# Example script: $1 is the text typed after the keyword; GREETING comes from the plugin's preferences.\n"
    "echo \"${GREETING:-Hello}, ${1:-world}!\"\n";

// Backslashes must be doubled before quotes are escaped: a"b becomes a\"b, while the reverse order
// would give a\\"b and end the JSON string early. Case is changed after escaping, which is
// harmless because neither escape contains a letter. The heredoc delimiter is unquoted so that the
// shell expands the titles and args. The shebang follows the opening parenthesis directly because
// it has to be the first bytes of the file.
inline constexpr std::string_view STARTER_LIST = R"SH(#!/bin/sh
# 列表脚本：向 stdout 输出 Alfred Script Filter JSON。$1 是关键词后面输入的文字。
# List script: print Alfred Script Filter JSON to stdout. $1 is the text typed after the keyword.
q=$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')
cat <<EOF
{"items": [
  {"uid": "upper", "title": "Upper: $(printf '%s' "$q" | tr '[:lower:]' '[:upper:]')", "arg": "$(printf '%s' "$q" | tr '[:lower:]' '[:upper:]')"},
  {"uid": "lower", "title": "Lower: $(printf '%s' "$q" | tr '[:upper:]' '[:lower:]')", "arg": "$(printf '%s' "$q" | tr '[:upper:]' '[:lower:]')"}
]}
EOF
)SH";

// `__ID__` stands for the plugin id.
inline constexpr std::string_view STARTER_MANIFEST = R"JSON({
  "$comment": "Tovra plugin manifest. Full reference: https://tovra.dev/docs/plugins.md · 中文文档：docs/plugins.zh-CN.md. Check it with: tovra plugins validate <this folder>",
  "schemaVersion": 1,
  "id": "__ID__",
  "name": { "en": "My Plugin", "zh-Hans": "我的插件" },
  "description": { "en": "A starting point: a quicklink, a script and a script-driven list.", "zh-Hans": "起步模板：一个快捷链接、一个脚本、一个脚本驱动的列表。" },
  "version": "0.1.0",
  "author": "You",
  "icon": "puzzle",
  "tint": "indigo",
  "preferences": [
    {
      "$comment": "Preferences show up in Settings › Plugins. Use \"type\": \"secret\" for tokens: they are kept in the keyring only.",
      "id": "greeting",
      "type": "text",
      "title": { "en": "Greeting", "zh-Hans": "问候语" },
      "default": "Hello"
    }
  ],
  "commands": [
    {
      "$comment": "Select the command (type its keyword) and press Tab, then type: the text becomes {{query}}. Use the |url filter inside URLs.",
      "id": "search",
      "title": { "en": "Search Wikipedia", "zh-Hans": "搜索维基百科" },
      "keywords": ["wiki"],
      "icon": "globe",
      "argument": { "placeholder": { "en": "Search terms", "zh-Hans": "搜索内容" }, "required": true },
      "action": { "type": "open", "url": "https://en.wikipedia.org/w/index.php?search={{query|url}}" }
    },
    {
      "$comment": "Scripts get their inputs as separate argv entries (never through a shell) and environment variables.",
      "id": "hello",
      "title": { "en": "Say Hello", "zh-Hans": "打个招呼" },
      "keywords": ["hello"],
      "icon": "square-terminal",
      "argument": { "placeholder": { "en": "Name", "zh-Hans": "名字" } },
      "action": {
        "type": "script",
        "path": "bin/hello.sh",
        "args": ["{{query}}"],
        "env": { "GREETING": "{{pref.greeting}}" },
        "output": "message"
      }
    },
    {
      "$comment": "A list command runs its script while you type and shows the items it prints (Alfred Script Filter JSON).",
      "id": "list",
      "title": { "en": "Example List", "zh-Hans": "示例列表" },
      "keywords": ["mylist"],
      "icon": "list",
      "list": {
        "script": { "path": "bin/list.sh", "args": ["{{query}}"] },
        "action": { "type": "copy", "text": "{{item.arg}}" }
      }
    }
  ]
}
)JSON";

// Being an ordinary literal, it needs \" and \n where the raw scripts have plain characters.
inline constexpr std::string_view SCRIPT_RUN =
    "#!/bin/sh\n"
    "# $1 is the text typed after the keyword. Whatever this prints is shown in Tovra.\n"
    "echo \"You typed: ${1:-nothing}\"\n";

// Uses the same escaping order as STARTER_LIST, since $q is placed inside JSON strings twice.
// printf '%s' keeps a percent sign in the typed text from being read as a format.
inline constexpr std::string_view LIST_SCRIPT = R"SH(#!/bin/sh
# Print Alfred Script Filter JSON. $1 is the text typed after the keyword.
q=$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')
cat <<EOF
{"items": [
  {"uid": "echo", "title": "Echo: $q", "subtitle": "Return copies it", "arg": "$q"}
]}
EOF
)SH";

}  // namespace tovra::mcp::plugin_dev::templates
